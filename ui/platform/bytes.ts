/** Binary payloads for the host: base64 inside the JSON message (not lists of numbers). */

export type BinaryInput = Uint8Array | ArrayBuffer | ArrayBufferView;

export function toBytes(data: BinaryInput): Uint8Array {
  if (data instanceof Uint8Array) return data;
  if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') return new Uint8Array(data as ArrayBuffer);
  const view = data as ArrayBufferView;
  return new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
}

type NativeBase64 = { toBase64?: () => string };

export function toBase64(data: BinaryInput): string {
  const bytes = toBytes(data);
  const native = (bytes as unknown as NativeBase64).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  let text = '';
  // String.fromCharCode takes its arguments on the stack; go in slices.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000) as unknown as number[]);
  }
  return btoa(text);
}

function fromBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: (t: string) => Uint8Array }).fromBase64;
  if (typeof native === 'function') return native(text);
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

/**
 * The host answers file contents and body pieces with an ArrayBuffer; base64 text and a list of
 * numbers are accepted too.
 */
export function fromHost(value: unknown): Uint8Array {
  // Empty contents can arrive as null instead of an empty buffer.
  if (value === null || value === undefined) return new Uint8Array(0);
  // Compared by tag: a buffer made in another realm (a frame, a test environment) fails instanceof.
  if (Object.prototype.toString.call(value) === '[object ArrayBuffer]') return new Uint8Array(value as ArrayBuffer);
  if (ArrayBuffer.isView(value)) return toBytes(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  if (typeof value === 'string') return fromBase64(value);
  throw new Error('unexpected binary answer from the host');
}
