/**
 * A page that drew many rows asks, as it closes, for their memory to go back to the system: the
 * host's web-process extension then has the engine drop the page's garbage, the code compiled for it
 * and its caches, once the page has settled.
 * Without it (a plain browser) the engine's own collector decides.
 */

declare global {
  interface Window {
    __CORVELA_GIVE_BACK_MEMORY__?: () => void;
  }
}

export function giveMemoryBack(): void {
  if (typeof window === 'undefined') return;
  const giveBack = window.__CORVELA_GIVE_BACK_MEMORY__;
  if (typeof giveBack === 'function') giveBack();
}
