// "Idempotency-Key" of the paid routes: a key is claimed per user the moment its request arrives.
// A repeat while the first is still at work waits for it, a later one gets the first answer again:
// whatever the client resends, the work is done and charged once.

export function createKeyClaims() {
  const claimed = new Map(); // userId + "|" + key -> the first request's answer (a promise)
  return {
    /** The answer of `work()` for this user's key; without a key, simply `work()`. */
    once(user, key, work) {
      if (!key) return work();
      const id = `${user.userId}|${key}`;
      if (!claimed.has(id)) claimed.set(id, Promise.resolve().then(work));
      return claimed.get(id);
    },
    reset() {
      claimed.clear();
    },
  };
}
