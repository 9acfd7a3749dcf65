/**
 * Whether the window is drawn on the CPU: the host found no GPU, and every frame that changes
 * anything on screen is composited in software, window-wide. The host says so at document start;
 * a plain browser never does.
 */

declare global {
  interface Window {
    __CORVELA_CPU_PAINTING__?: boolean;
  }
}

export function paintsOnCpu(): boolean {
  return typeof window !== 'undefined' && window.__CORVELA_CPU_PAINTING__ === true;
}

/**
 * Marks the document's root with `data-painting="cpu"` where the window is drawn on the CPU, for the
 * style sheet's rules that spare such a window's frames.
 */
export function markPainting(root: HTMLElement = document.documentElement): void {
  if (paintsOnCpu()) root.dataset.painting = 'cpu';
}
