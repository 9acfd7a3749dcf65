// "Idempotency-Key" of the paid routes: a key is claimed per user the moment its request arrives,
// bound to that request's route and body. A repeat while the first is still at work waits for it, a
// later one gets the first answer again: whatever the client resends, the work is done and charged
// once. The same key with another route or body is refused and nothing is made or charged.
import { httpError } from './envelope.mjs';

export const KEY_REUSED = 'Idempotency-Key 已用于其他请求';

/** JSON text of a value with object keys sorted, so that key order does not tell two bodies apart. */
export function canonicalJson(value) {
  return JSON.stringify(value, (_key, v) =>
    v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]])) : v,
  );
}

export function createKeyClaims() {
  const claimed = new Map(); // userId + "|" + key -> {request, answer}
  return {
    /** The answer of `work()` for this user's key on this route and body; without a key, simply `work()`. */
    once(user, key, route, body, work) {
      if (!key) return work();
      const id = `${user.userId}|${key}`;
      const request = route + ' ' + canonicalJson(body ?? null);
      const claim = claimed.get(id);
      if (claim) return claim.request === request ? claim.answer : Promise.resolve(httpError(422, KEY_REUSED));
      const answer = Promise.resolve().then(work);
      claimed.set(id, { request, answer });
      return answer;
    },
    reset() {
      claimed.clear();
    },
  };
}
