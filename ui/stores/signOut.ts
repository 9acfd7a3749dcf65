/**
 * Stores that hold the signed-in user's cloud data register their reset here; sign-out runs them all,
 * so the next user never sees the previous user's orders, account or coins.
 */
const resets = new Set<() => void>();

export function registerSignOutReset(reset: () => void): () => void {
  resets.add(reset);
  return () => resets.delete(reset);
}

export function runSignOutResets() {
  for (const reset of resets) {
    try {
      reset();
    } catch {
      // One store's failure must not keep the others holding the old user's data.
    }
  }
}
