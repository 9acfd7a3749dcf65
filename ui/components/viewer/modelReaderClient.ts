/**
 * The page's side of the reading worker: one worker, started at the first read and ended after a
 * while without work, reads one file at a time. Where no worker can start (a policy that refuses
 * workers from object addresses, a test document), `readOffThread` says so and the page reads.
 */
import type { ReadAnswer, ReadRequest } from './modelReaderMessages';
import ReaderWorker from './modelReader.worker?worker&inline';

/** A worker with nothing to read is ended after this long. */
export const IDLE_MS = 20_000;

/**
 * Bytes copied in one go when the page has to copy a file for the worker. A model of fifty
 * megabytes copied at once holds the page's thread for hundreds of milliseconds (the fresh memory
 * is touched page by page); in slices, frames are drawn between them.
 */
export const COPY_SLICE_BYTES = 4 << 20;

let started: Promise<Worker | null> | null = null;
let nextId = 1;
let idleTimer: ReturnType<typeof setTimeout> | null = null;
const waiting = new Map<number, (answer: ReadAnswer) => void>();

function start(): Promise<Worker | null> {
  if (typeof Worker === 'undefined') return Promise.resolve(null);
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new ReaderWorker();
    } catch {
      resolve(null);
      return;
    }
    // Bytes are sent only once the worker has answered: a worker that never starts takes nothing.
    worker.onmessage = (e: MessageEvent<ReadAnswer | 'ready'>) => {
      if (e.data === 'ready') {
        resolve(worker);
        return;
      }
      const settle = waiting.get(e.data.id);
      waiting.delete(e.data.id);
      settle?.(e.data);
      if (waiting.size === 0) idleTimer = setTimeout(stop, IDLE_MS);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      resolve(null);
      stop();
    };
    worker.postMessage('hello');
  });
}

function stop() {
  const running = started;
  started = null;
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  void running?.then((worker) => worker?.terminate());
  // A worker that died mid-read took the bytes with it: its reads fail.
  for (const [id, settle] of waiting) settle({ id, failure: 'the reading worker stopped' });
  waiting.clear();
}

/**
 * Reads in the worker. Resolves with its answer, or null when no worker could take the read (the
 * bytes are then untouched and the page reads them). Lent bytes come back in the answer's `bytes`.
 */
export async function readOffThread(request: Omit<ReadRequest, 'id'>): Promise<ReadAnswer | null> {
  started ??= start();
  const worker = await started;
  if (!worker) {
    started = null;
    return null;
  }
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  const id = nextId++;
  const answer = new Promise<ReadAnswer>((resolve) => waiting.set(id, resolve));
  try {
    worker.postMessage({ ...request, id }, [request.bytes]);
  } catch {
    // Bytes the host made cannot move to another thread: the worker reads a copy, and the
    // page keeps them.
    const copy = await copyInSlices(request.bytes);
    // A worker stopped meanwhile has already failed the read.
    if (waiting.has(id)) worker.postMessage({ ...request, id, bytes: copy, lent: false }, [copy]);
  }
  return answer;
}

/** A copy of the bytes made a slice per task, so that the page goes on drawing meanwhile. */
async function copyInSlices(bytes: ArrayBuffer): Promise<ArrayBuffer> {
  const copy = new ArrayBuffer(bytes.byteLength);
  const from = new Uint8Array(bytes);
  const to = new Uint8Array(copy);
  for (let at = 0; at < from.length; at += COPY_SLICE_BYTES) {
    if (at > 0) await new Promise((next) => setTimeout(next, 0));
    to.set(from.subarray(at, at + COPY_SLICE_BYTES), at);
  }
  return copy;
}
