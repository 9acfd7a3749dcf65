// A page's WebGL draw calls, counted so that a test can wait for its 3D views to come to rest instead
// of pausing for a while. `installDrawProbe` is self-contained: it runs in the page before the views
// make their contexts (as an init script, or first in the viewer test page).

/** Counts the page's draw calls in `window.__draws`, whose `settled()` resolves once the page has
 * drawn and then two animation frames passed without a draw. */
export function installDrawProbe() {
  if (window.__draws) return;
  const draws = { count: 0 };
  window.__draws = draws;
  const names = ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced', 'drawRangeElements'];
  for (const Context of [window.WebGLRenderingContext, window.WebGL2RenderingContext]) {
    for (const name of names) {
      const draw = Context?.prototype[name];
      if (!draw) continue;
      Context.prototype[name] = function (...args) {
        draws.count++;
        return draw.apply(this, args);
      };
    }
  }
  draws.settled = () =>
    new Promise((resolve) => {
      let seen = -1;
      let quiet = 0;
      const look = () => {
        quiet = draws.count > 0 && draws.count === seen ? quiet + 1 : 0;
        seen = draws.count;
        if (quiet >= 2) resolve();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
}

/** Waits in `page` (with the probe installed) until its views have drawn and come to rest. */
export const viewsSettled = (page) => page.evaluate(() => window.__draws.settled());

/**
 * Waits until the page (with the probe installed) has drawn more than `since` times: a 3D view that a
 * step built afresh has drawn its first frame. Here the views draw in software, and Chromium reads
 * each WebGL frame back for its software compositor on the page's main thread: until a new view's
 * first frame is done (seconds on two busy cores) the page answers nothing, and a step that expects an
 * answer within its usual limit runs out. This waits up to `timeoutMs` (a navigation's time), asking
 * from the test's side, so a page whose clock the test holds is waited on all the same.
 */
export async function drawnSince(page, since, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let count;
  while ((count = await drawCount(page)) <= since) {
    if (Date.now() > deadline)
      throw new Error(`no 3D view drew within ${timeoutMs} ms (${count} draws, ${since} before)`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** How many draw calls the page has made so far. */
export const drawCount = (page) => page.evaluate(() => window.__draws.count);
