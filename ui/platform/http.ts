/**
 * `fetch` carried out by the host (outside the page's content-security policy), with the body
 * streamed back in pieces. Request bodies travel as base64.
 */
import { invoke } from './core';
import { fromHost, toBase64 } from './bytes';

export interface ClientOptions {
  /** Time allowed to connect, in milliseconds. */
  connectTimeout?: number;
  /** How many redirects to follow (0: none). */
  maxRedirections?: number;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

const NULL_BODY_STATUS = [101, 103, 204, 205, 304];

const release = (rid: number) => void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
// A response dropped without reading its body would keep the transfer waiting in the host. Once
// reading starts the stream's own ends release it: the engine may read a response's body without
// any script reference to its stream object, and a finalizer firing mid-read would cut it off.
const unreadBodies =
  typeof FinalizationRegistry === 'undefined' ? undefined : new FinalizationRegistry<number>(release);

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

export async function fetch(input: URL | Request | string, init?: RequestInit & ClientOptions): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError(signal);

  const url = input instanceof Request ? input.url : input.toString();
  const method = (init?.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase();
  const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
  let data: string | null = null;
  const body = init?.body ?? (input instanceof Request && input.body ? await input.clone().arrayBuffer() : null);
  if (body !== null && body !== undefined) {
    // Response serialises every kind of body (text, bytes, blobs, forms) and names its type.
    const encoded = new Response(body as BodyInit);
    const type = encoded.headers.get('content-type');
    if (type && !headers.has('content-type')) headers.set('content-type', type);
    data = toBase64(await encoded.arrayBuffer());
  }

  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method,
      url,
      headers: [...headers.entries()],
      data,
      connectTimeout: init?.connectTimeout,
      maxRedirections: init?.maxRedirections,
    },
  });
  const onAbort = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  signal?.addEventListener('abort', onAbort, { once: true });

  let head: ResponseHead;
  try {
    head = await invoke<ResponseHead>('plugin:http|fetch_send', { rid });
  } catch (e) {
    release(rid);
    if (signal?.aborted) throw abortError(signal);
    throw e;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }

  const nullBody = method === 'HEAD' || NULL_BODY_STATUS.includes(head.status);
  const unreadToken = {};
  if (nullBody) release(rid);
  const stream = nullBody
    ? null
    : new ReadableStream<Uint8Array>(
        {
          async pull(controller) {
            unreadBodies?.unregister(unreadToken);
            if (signal?.aborted) {
              controller.error(abortError(signal));
              release(rid);
              return;
            }
            const piece = fromHost(await invoke('plugin:http|fetch_read_body', { rid }));
            if (piece.byteLength === 0) controller.close();
            else controller.enqueue(piece);
          },
          cancel() {
            release(rid);
          },
          // Pulled only for a reader, so that the first pull marks the body as being read.
        },
        { highWaterMark: 0 },
      );

  const response = new Response(stream, { status: head.status, statusText: head.statusText, headers: head.headers });
  Object.defineProperty(response, 'url', { value: head.url });
  if (stream) unreadBodies?.register(stream, rid, unreadToken);
  return response;
}
