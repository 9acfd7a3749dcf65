// The service answers every endpoint with the JSON envelope {code, message, data}; code 200 is success.

export function ok(data = null, message = 'success') {
  return { status: 200, body: { code: 200, message, data } };
}

/** A refusal inside a 200 answer: the client reads it from the envelope's code. */
export function fail(code, message, data = null) {
  return { status: 200, body: { code, message, data } };
}

/** A refusal by HTTP status, with an envelope body so the client can show the service's text. */
export function httpError(status, message) {
  return { status, body: { code: status, message, data: null } };
}
