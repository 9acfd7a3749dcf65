// The page's side of the reading worker: how the file's bytes get to the worker.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReadRequest } from './modelReaderMessages';

/** Buffers that cannot move to another thread, as the host's are in the desktop's web view. */
let pinned: WeakSet<ArrayBuffer>;
/** Tasks the page ran so far (a timer that re-arms itself, standing in for the page's frames). */
let tasks: number;
let ticking: boolean;
let posts: Array<{ request: ReadRequest; tasksSinceRefusal: number | null }>;
let stopDuringCopy: boolean;

class FakeWorker {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { preventDefault(): void }) => void) | null = null;
  private refusedAt: number | null = null;

  postMessage(data: ReadRequest | 'hello', transfer: Transferable[] = []) {
    if (data === 'hello') {
      setTimeout(() => this.onmessage?.({ data: 'ready' }), 0);
      return;
    }
    if (transfer.some((t) => pinned.has(t as ArrayBuffer))) {
      this.refusedAt = tasks;
      if (stopDuringCopy) setTimeout(() => this.onerror?.({ preventDefault() {} }), 0);
      throw new DOMException('Cannot transfer an ArrayBuffer whose backing store is pinned', 'DataCloneError');
    }
    const request = structuredClone(data, { transfer });
    posts.push({ request, tasksSinceRefusal: this.refusedAt === null ? null : tasks - this.refusedAt });
    setTimeout(() => this.onmessage?.({ data: { id: request.id, failure: 'not read in this test' } }), 0);
  }

  terminate() {}
}

/** Bytes 0, 1, 2 … (mod 251) over `size` bytes. */
function numbered(size: number): ArrayBuffer {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = i % 251;
  return bytes.buffer;
}

/** Whether the buffer holds `numbered(size)` (compared here: a deep compare of megabytes is slow). */
function isNumbered(buffer: ArrayBuffer, size: number): boolean {
  const bytes = new Uint8Array(buffer);
  if (bytes.length !== size) return false;
  for (let i = 0; i < size; i++) if (bytes[i] !== i % 251) return false;
  return true;
}

beforeEach(() => {
  pinned = new WeakSet();
  posts = [];
  tasks = 0;
  ticking = true;
  stopDuringCopy = false;
  const tick = () => {
    tasks++;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  vi.stubGlobal('Worker', FakeWorker);
  // Each case starts with no worker running.
  vi.resetModules();
});

afterEach(() => {
  ticking = false;
  vi.unstubAllGlobals();
});

describe('bytes handed to the reading worker', () => {
  it('bytes that can move go to the worker as they are, without a copy', async () => {
    const { readOffThread } = await import('./modelReaderClient');
    const bytes = numbered(1000);
    const answer = await readOffThread({ kind: 'stl', bytes, folder: '', lent: true });
    expect(answer).toMatchObject({ failure: 'not read in this test' });
    expect(posts).toHaveLength(1);
    expect(posts[0].tasksSinceRefusal).toBeNull();
    expect(posts[0].request.lent).toBe(true);
    expect(bytes.byteLength).toBe(0); // moved away from the page
  });

  it.each([
    ['smaller than one slice', 0.5, 0],
    ['of exactly two slices', 2, 1],
    ['of two slices and a half', 2.5, 2],
  ])(
    'bytes that cannot move (%s): the worker gets an equal copy, made while the page goes on',
    async (_, slices, pauses) => {
      const { readOffThread, COPY_SLICE_BYTES } = await import('./modelReaderClient');
      const bytes = numbered(Math.round(slices * COPY_SLICE_BYTES));
      pinned.add(bytes);
      await readOffThread({ kind: 'stl', bytes, folder: '', lent: true });
      expect(posts).toHaveLength(1);
      const { request, tasksSinceRefusal } = posts[0];
      expect(request.lent).toBe(false);
      expect(isNumbered(request.bytes, bytes.byteLength)).toBe(true);
      // The page keeps its own bytes, untouched.
      expect(isNumbered(bytes, bytes.byteLength)).toBe(true);
      // The page's other tasks ran between the slices.
      expect(tasksSinceRefusal).toBeGreaterThanOrEqual(pauses);
    },
  );

  it('a worker that stops while the bytes are copied fails the read and is sent nothing', async () => {
    const { readOffThread, COPY_SLICE_BYTES } = await import('./modelReaderClient');
    const bytes = numbered(3 * COPY_SLICE_BYTES);
    pinned.add(bytes);
    stopDuringCopy = true;
    const answer = await readOffThread({ kind: 'stl', bytes, folder: '', lent: true });
    expect(answer).toEqual({ id: expect.any(Number), failure: 'the reading worker stopped' });
    expect(posts).toHaveLength(0);
  });
});
