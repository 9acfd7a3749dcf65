// The double's time. Paid tasks run on `now()`, which tests move on with POST /__control/clock, and
// every time the service writes ("YYYY-MM-DD HH:mm:ss") is its own local time, UTC+8.

const SERVICE_OFFSET_MS = 8 * 3600_000;

/** A date and time as the service writes it: its local time, UTC+8, without a zone. */
export function serviceTime(date = new Date()) {
  return new Date(date.getTime() + SERVICE_OFFSET_MS).toISOString().replace('T', ' ').slice(0, 19);
}

/** The service's local date as YYYYMMDD (order numbers). */
export const serviceDay = (date = new Date()) => serviceTime(date).slice(0, 10).replaceAll('-', '');

export function createClock() {
  let offsetMs = 0;
  return {
    now: () => Date.now() + offsetMs,
    advance(ms) {
      offsetMs += Math.max(0, Number(ms) || 0);
    },
    reset() {
      offsetMs = 0;
    },
  };
}
