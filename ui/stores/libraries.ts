/**
 * The local libraries keep their rows per user; sign-in, sign-out and the route gate point them at the
 * current user. Each library store is registered as a loader (in main.tsx, e.g.
 * `registerLibrary(() => import('./stores/assets/useImageLibraryStore').then((m) => m.useImageLibraryStore))`),
 * so its module is fetched only when a switch needs it.
 */
export interface UserScopedLibrary {
  currentUserId: string | null;
  switchUser(userId: string | null): Promise<void> | void;
}

type LibraryLoader = () => Promise<{ getState(): UserScopedLibrary }>;

const loaders: LibraryLoader[] = [];

/** Adds a library store to the ones that follow the signed-in user. */
export function registerLibrary(loader: LibraryLoader) {
  loaders.push(loader);
}

/** Switches every library to `userId` (skipping those already there when `onlyIfDifferent`); failures are ignored. */
export function switchLibraries(userId: string | null, onlyIfDifferent = false) {
  for (const load of loaders) {
    load()
      .then((store) => {
        const lib = store.getState();
        if (onlyIfDifferent && lib.currentUserId === userId) return;
        return lib.switchUser(userId);
      })
      .catch(() => {});
  }
}
