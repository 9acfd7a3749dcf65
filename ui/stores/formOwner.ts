/**
 * Whose data a store holds: the one rule every store follows, declared where the store is made.
 *
 * - `ownedByUser(store, forget, { atSignOut })`: the store holds what a user made (files, paths,
 *   results, logs, figures measured on a model, cloud data). Its owner is kept with it: as
 *   `ownerId` in its stored record when the store persists a user's data (the state has an
 *   `ownerId` field), in memory otherwise. Whenever a user is signed in (at start, at sign-in) and
 *   the owner is another, `forget` empties that user's data, keeps the settings and supersedes the
 *   store's runs, so late answers write nothing. The same user's return keeps everything; data
 *   filled while nobody was signed in goes to the first user who signs in. With `atSignOut` the
 *   store forgets at sign-out as well (the session's own cloud data: account, orders, open
 *   requests).
 * - `keptPerMachine(store, why)`: the store is the installation's, whoever signs in (settings, the
 *   sign-in itself, updates, prompt templates, the libraries, which keep their rows per user).
 *
 * Every exported store is declared one way or the other; a test fails on one that is not.
 */
import type { StoreApi } from 'zustand';
import { useAuthStore } from './useAuthStore';

/** The stored mark of whom a persisted store's data was filled for (none: nobody signed in yet). */
export interface OwnedFields {
  ownerId: string | null;
}

export interface OwnedOptions {
  /** Forget at sign-out too, not only when another user signs in. */
  atSignOut?: boolean;
}

/** What a store is declared as. */
export type StoreDeclaration =
  { kind: 'owned'; atSignOut: boolean; ownerStored: boolean } | { kind: 'perMachine'; why: string };

// Any store: the registry holds stores of every state type.
type AnyStore = StoreApi<any>; // eslint-disable-line @typescript-eslint/no-explicit-any

interface Owned {
  store: AnyStore;
  forget(): void;
  atSignOut: boolean;
  /** The owner of a store whose stored record does not hold it. */
  memoryOwner: string | null;
  ownerStored: boolean;
}

const idOf = (user: { userId: number | string } | null) => (user ? String(user.userId) : null);

const owned = new Map<AnyStore, Owned>();
const declared = new Map<AnyStore, StoreDeclaration>();
let signedIn = idOf(useAuthStore.getState().user);
// The last user signed in during this run of the app: the epoch moves when another one follows.
let lastUser = signedIn;
let epoch = 0;

function ownerIn(entry: Owned): string | null {
  return entry.ownerStored ? ((entry.store.getState() as OwnedFields).ownerId ?? null) : entry.memoryOwner;
}

function setOwner(entry: Owned, id: string | null) {
  if (entry.ownerStored) {
    if ((entry.store.getState() as OwnedFields).ownerId !== id) entry.store.setState({ ownerId: id });
  } else entry.memoryOwner = id;
}

function forgetIn(entry: Owned) {
  try {
    entry.forget();
  } catch {
    // One store's failure must not keep the others holding the previous user's data.
  }
}

/** Hands the store to `id`, forgetting what another user left in it. */
function follow(entry: Owned, id: string) {
  const owner = ownerIn(entry);
  if (owner === id) return;
  if (owner !== null) forgetIn(entry);
  setOwner(entry, id);
}

useAuthStore.subscribe((state) => {
  const id = idOf(state.user);
  if (id === signedIn) return;
  signedIn = id;
  if (id === null) {
    for (const entry of owned.values()) {
      if (!entry.atSignOut) continue;
      forgetIn(entry);
      setOwner(entry, null);
    }
    return;
  }
  if (lastUser !== null && lastUser !== id) epoch += 1;
  lastUser = id;
  for (const entry of owned.values()) follow(entry, id);
});

/**
 * Declares `store` as holding what a user made; `forget` empties it for the next user (see above).
 * A store with an `ownerId` field keeps its owner in its stored record, any other in memory.
 */
export function ownedByUser<S>(
  store: StoreApi<S>,
  forget: (state: S, store: StoreApi<S>) => void,
  { atSignOut = false }: OwnedOptions = {},
) {
  const ownerStored = 'ownerId' in (store.getState() as object);
  const entry: Owned = {
    store,
    forget: () => forget(store.getState(), store),
    atSignOut,
    // A store made now holds nothing yet: it is the signed-in user's from the start.
    memoryOwner: signedIn,
    ownerStored,
  };
  owned.set(store, entry);
  declared.set(store, { kind: 'owned', atSignOut, ownerStored });
  if (signedIn !== null) follow(entry, signedIn);
}

/** Declares `store` as the installation's: no sign-in or change of user touches it. */
export function keptPerMachine(store: AnyStore, why: string) {
  declared.set(store, { kind: 'perMachine', why });
}

/** How `store` is declared; undefined for a store declared neither way. */
export function declarationOf(store: object): StoreDeclaration | undefined {
  return declared.get(store as AnyStore);
}

/** The user whose data an owned store holds; null when nobody's (or the store is not owned). */
export function ownerOf(store: object): string | null {
  const entry = owned.get(store as AnyStore);
  return entry ? ownerIn(entry) : null;
}

/**
 * The current epoch: it moves on whenever a user other than the last one signs in. An answer is
 * applied only while it is still the epoch its call started in.
 */
export function formEpoch(): number {
  return epoch;
}

/**
 * The usual `forget` of a store with a `reset` that supersedes its runs: reset, then put back the
 * fields named, which are the user's settings rather than their work.
 */
export function resetKeeping<S extends { reset(): void }>(...kept: (keyof S)[]) {
  return (state: S, store: StoreApi<S>) => {
    const settings = Object.fromEntries(kept.map((key) => [key, state[key]])) as Partial<S>;
    state.reset();
    store.setState(settings);
  };
}

keptPerMachine(useAuthStore, 'who is signed in: the sign-in itself decides the owner of the others');
