/** The failures the services raise, and the readable text of anything thrown or rejected. */

/**
 * A failed cloud call; `code` is "UNAUTHORIZED", "NETWORK_ERROR", … or the service's own code.
 * `status` is the HTTP status of the answer the failure came from (200 for a refusal inside the
 * envelope); none when no answer came at all.
 */
export class ApiError extends Error {
  readonly code: string;
  readonly status: number | undefined;
  constructor(code: string, message: string, status?: number) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.status = status;
  }
}

/** A failed bridge task; `code` is the error event's code, "SPAWN_FAILED" or "CANCELLED". */
export class SidecarError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = 'SidecarError';
    this.code = code;
  }
}

/**
 * The text a thrown value carries, "" when it carries none: an error's message, a text itself, a
 * record's `message` or `msg`, else the record as JSON. Never throws.
 */
export function errorDetail(value: unknown): string {
  try {
    if (value instanceof Error) return value.message ?? '';
    if (typeof value === 'string') return value;
    if (value !== null && typeof value === 'object') {
      const { message, msg } = value as { message?: unknown; msg?: unknown };
      if (typeof message === 'string' && message) return message;
      if (typeof msg === 'string' && msg) return msg;
      return JSON.stringify(value) ?? '';
    }
  } catch {
    // Not serialisable: no detail.
  }
  return '';
}

/**
 * The message of an error (empty when it has none), else the text the value carries, else the
 * value written as text: what a log line or a failure field shows for any rejection.
 */
export function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  return errorDetail(value) || String(value);
}

/**
 * The text an error or a rejection text carries, else `fallback`: for a caller that shows its own
 * words when the failure brings none (a record or a number brings none).
 */
export function messageOr(value: unknown, fallback: string): string {
  const text = value instanceof Error ? value.message : typeof value === 'string' ? value : '';
  return text.trim() ? text : fallback;
}

/**
 * The code a failure carries (`ApiError`'s, `SidecarError`'s, or a rejected record's `code` text),
 * else null: the one reader of codes, so that a caller never casts a thrown value to reach one.
 */
export function codeOf(value: unknown): string | null {
  if (value === null || typeof value !== 'object') return null;
  const { code } = value as { code?: unknown };
  return typeof code === 'string' && code ? code : null;
}

/** The value itself when it is an error, else an error with the text it carries. */
export function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(messageOf(value));
}
