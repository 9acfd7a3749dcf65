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
