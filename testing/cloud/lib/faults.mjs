// Switches that make an endpoint misbehave, so tests can reach every error path of the client.
//
// A fault is {path, method?, times?, status?, body?, contentType?, stall?, hold?, cut?, cutAfterWork?,
// statusAfterWork?}:
//   status + body   answer with that status; an object body is sent as JSON, a text body as it is
//                   (a non-JSON body: {status: 200, body: "<html>…"}; an envelope code other than 200:
//                   {status: 200, body: {code: 500, message: "…"}})
//   stall: true     never answer (the connection stays open until the client gives up or the server stops)
//   stall: <ms>     answer normally after that many milliseconds
//   hold: true      answer normally once the test releases the path (POST /__control/faults/release),
//                   however long the page takes to do what the test wants done meanwhile
//   cut: true       drop the connection without an answer (the client sees a network failure)
//   cutAfterWork: true  do the work (a paid task is made, its coins taken), then drop the connection:
//                   the answer is lost on the way back
//   statusAfterWork + body  do the work, then answer with that status and body instead of the route's
//                   (a gateway's 504 with its own JSON text after the service did the work)
//   times           how many requests it applies to (default: until cleared)

export function createFaults() {
  const list = [];
  const held = [];
  return {
    add(fault) {
      if (typeof fault?.path !== 'string') throw new Error('a fault needs a path');
      list.push({ ...fault, method: fault.method?.toUpperCase(), left: fault.times ?? Infinity });
    },
    clear() {
      list.length = 0;
    },
    /** Resolves once `release(path)` is called for this path (or `releaseAll()`). */
    hold(path) {
      return new Promise((resolve) => held.push({ path, resolve }));
    },
    /** Lets the held requests of `path` go on; resolves with how many there were. */
    release(path) {
      const mine = held.filter((h) => h.path === path);
      for (const h of mine) {
        held.splice(held.indexOf(h), 1);
        h.resolve();
      }
      return mine.length;
    },
    releaseAll() {
      for (const h of held.splice(0)) h.resolve();
    },
    heldCount: (path) => held.filter((h) => h.path === path).length,
    /** Takes the first fault that matches this request, counting it down. */
    take(method, path) {
      const i = list.findIndex((f) => f.path === path && (!f.method || f.method === method) && f.left > 0);
      if (i < 0) return null;
      const fault = list[i];
      fault.left -= 1;
      if (fault.left <= 0) list.splice(i, 1);
      return fault;
    },
    list: () => list.map(({ left, ...f }) => ({ ...f, left: left === Infinity ? null : left })),
  };
}
