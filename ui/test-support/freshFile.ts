/**
 * Test files share their worker's jsdom window and module cache (`isolate: false`: loading jsdom,
 * React and the test libraries once per worker instead of once per file saves most of the suite's
 * time). `startFreshFile` puts back, before each file, what a file run on its own starts from: the
 * app's modules not yet loaded, real timers and none left running by the file before, empty storage,
 * the first address, an empty document, and the globals as they were before any file ran.
 */
import { vi } from 'vitest';

interface Property {
  descriptor: PropertyDescriptor;
  value: unknown;
}

interface WindowAtStart {
  /** Timers started and not yet run out; a file's are stopped when the next file starts. */
  timers: Set<ReturnType<typeof setTimeout>>;
  href: string;
  globals: Map<string, Property>;
  urlStatics: Map<string, Property>;
  rootAttributes: Map<string, string>;
}

const START = Symbol.for('corvela.tests.windowAtStart');
type Holder = { [START]?: WindowAtStart };

/** Vitest sets these for each file itself. */
const ownedByRunner = (key: string) => key.startsWith('__vitest') || key === 'console';

function read(target: object, key: string): unknown {
  try {
    return Reflect.get(target, key);
  } catch {
    return undefined;
  }
}

function properties(target: object): Map<string, Property> {
  return new Map(
    Object.getOwnPropertyNames(target).map((key) => [
      key,
      { descriptor: Object.getOwnPropertyDescriptor(target, key)!, value: read(target, key) },
    ]),
  );
}

/**
 * Removes what was added to `target` since `start` and puts back what was replaced. The window's own
 * members are accessors whose setter keeps an assigned value aside, so their values are compared too.
 */
function restoreProperties(target: object, start: Map<string, Property>) {
  for (const key of Object.getOwnPropertyNames(target)) {
    if (ownedByRunner(key)) continue;
    const now = Object.getOwnPropertyDescriptor(target, key)!;
    const before = start.get(key);
    if (!before) {
      if (now.configurable) Reflect.deleteProperty(target, key);
    } else if (
      now.value !== before.descriptor.value ||
      now.get !== before.descriptor.get ||
      now.set !== before.descriptor.set
    ) {
      if (now.configurable) Object.defineProperty(target, key, before.descriptor);
      else if (now.writable) Reflect.set(target, key, before.value);
    } else if (now.set && read(target, key) !== before.value) {
      Reflect.set(target, key, before.value);
    }
  }
  for (const [key, before] of start) {
    if (!ownedByRunner(key) && !Object.prototype.hasOwnProperty.call(target, key)) {
      Object.defineProperty(target, key, before.descriptor);
    }
  }
}

/** Records the window's timers, as a file run on its own has them all stopped when it ends. */
function trackTimers(): Set<ReturnType<typeof setTimeout>> {
  const live = new Set<ReturnType<typeof setTimeout>>();
  const { setTimeout: later, setInterval: every } = globalThis;
  globalThis.setTimeout = ((handler: (...args: unknown[]) => void, ms?: number, ...args: unknown[]) => {
    const id = later(
      (...passed: unknown[]) => {
        live.delete(id);
        handler(...passed);
      },
      ms,
      ...args,
    );
    live.add(id);
    return id;
  }) as typeof setTimeout;
  globalThis.setInterval = ((handler: (...args: unknown[]) => void, ms?: number, ...args: unknown[]) => {
    const id = every(handler, ms, ...args);
    live.add(id);
    return id;
  }) as typeof setInterval;
  return live;
}

function rootAttributes(): Map<string, string> {
  return new Map([...document.documentElement.attributes].map((a) => [a.name, a.value]));
}

export function startFreshFile() {
  if (typeof document === 'undefined') {
    vi.resetModules();
    return;
  }
  const holder = globalThis as Holder;
  const start = holder[START];
  if (!start) {
    holder[START] = {
      timers: trackTimers(),
      href: window.location.href,
      globals: properties(globalThis),
      urlStatics: properties(URL),
      rootAttributes: rootAttributes(),
    };
    return;
  }
  vi.resetModules();
  vi.useRealTimers();
  for (const id of start.timers) clearTimeout(id);
  start.timers.clear();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  restoreProperties(globalThis, start.globals);
  restoreProperties(URL, start.urlStatics);
  localStorage.clear();
  sessionStorage.clear();
  window.history.replaceState(null, '', start.href);
  document.title = '';
  document.head.replaceChildren();
  document.body.replaceChildren();
  for (const name of rootAttributes().keys()) {
    if (!start.rootAttributes.has(name)) document.documentElement.removeAttribute(name);
  }
  for (const [name, value] of start.rootAttributes) document.documentElement.setAttribute(name, value);
}
