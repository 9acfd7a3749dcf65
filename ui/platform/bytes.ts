/** Binary payloads for the host: base64 inside the JSON message (not lists of numbers). */

export type BinaryInput = Uint8Array | ArrayBuffer | ArrayBufferView;

export function toBytes(data: BinaryInput): Uint8Array {
  if (data instanceof Uint8Array) return data;
  if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') return new Uint8Array(data as ArrayBuffer);
  const view = data as ArrayBufferView;
  return new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
}

export function toBase64(data: BinaryInput): string {
  const bytes = toBytes(data);
  let text = '';
  // String.fromCharCode takes its arguments on the stack; go in slices.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000) as unknown as number[]);
  }
  return btoa(text);
}

/** The host answers file contents with an ArrayBuffer; a list of numbers is accepted too. */
export function fromHost(value: unknown): Uint8Array {
  // Compared by tag: a buffer made in another realm (a frame, a test environment) fails instanceof.
  if (Object.prototype.toString.call(value) === '[object ArrayBuffer]') return new Uint8Array(value as ArrayBuffer);
  if (ArrayBuffer.isView(value)) return toBytes(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error('unexpected binary answer from the host');
}
