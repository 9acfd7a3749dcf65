/**
 * Who the AI forms were filled for. A sign-out alone keeps them, so a user who signs in again after
 * an expired session finds prompts, references and results as left; when a different user signs
 * in, every registered form is reset and the epoch moves on, so answers to calls of the previous
 * user are dropped on arrival.
 */
import type { StoreApi } from 'zustand';
import { useAuthStore } from './useAuthStore';

const resets = new Set<() => void>();
const idOf = (user: { userId: number | string } | null) => (user ? String(user.userId) : null);
let owner = idOf(useAuthStore.getState().user);
let epoch = 0;

useAuthStore.subscribe((state) => {
  const id = idOf(state.user);
  if (id === null || id === owner) return;
  const hadOwner = owner !== null;
  owner = id;
  if (!hadOwner) return;
  epoch += 1;
  for (const reset of resets) reset();
});

/** Registers a form store's reset for the change of user. */
export function resetOnUserChange(reset: () => void) {
  resets.add(reset);
}

/** The current epoch: an answer is applied only while it is still the one the call started in. */
export function formEpoch(): number {
  return epoch;
}

/** The stored mark of whom a persisted store's data was filled for (none: nobody signed in yet). */
export interface OwnedFields {
  ownerId: string | null;
}

/**
 * Keeps a persisted store's data for the user it was filled for, across restarts too: the store
 * keeps `ownerId` with its stored state. Whenever a user is signed in (at start, or on signing in)
 * and the data was filled for another, `forget` empties what belonged to that user and the store
 * passes to the one signed in; the same user's return keeps everything, and data filled for nobody
 * is claimed by the first user who signs in.
 */
export function keepForOwner<S extends OwnedFields>(store: StoreApi<S>, forget: (state: S) => void) {
  const follow = (id: string | null) => {
    if (id === null) return;
    const state = store.getState();
    if (state.ownerId === id) return;
    if (state.ownerId) forget(state);
    store.setState({ ownerId: id } as Partial<S>);
  };
  follow(idOf(useAuthStore.getState().user));
  useAuthStore.subscribe((state) => follow(idOf(state.user)));
}
