/**
 * Who the AI forms were filled for. A sign-out alone keeps them, so a user who signs in again after
 * an expired session finds prompts, references and results as left; when a different user signs
 * in, every registered form is reset and the epoch moves on, so answers to calls of the previous
 * user are dropped on arrival.
 */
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
