// The main window's geometry: opens centred at 1280 x 800 without system decorations and cannot
// be made smaller than 1024 x 640; the monitor queries answer with the display's one monitor.
// Needs a window manager on the display (make test runs openbox).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, test } from 'node:test';
import { appForTests, invokeInPage } from './harness.mjs';

const hasXdotool = (() => {
  try {
    execFileSync('which', ['xdotool']);
    return true;
  } catch {
    return false;
  }
})();
const xdotool = (...args) => execFileSync('xdotool', args, { timeout: 5000 }).toString().trim();

describe('main window geometry', { skip: !hasXdotool && 'needs xdotool' }, () => {
  const app = appForTests();
  const windowId = () => xdotool('search', '--onlyvisible', '--name', '^Corvela$').split('\n')[0];
  const geometry = () =>
    Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', windowId())
        .split('\n')
        .map((l) => l.split('='))
        .map(([k, v]) => [k, Number(v)]),
    );
  const screen = () => xdotool('getdisplaygeometry').split(' ').map(Number);

  test('opens centred at 1280 x 800', async () => {
    const g = geometry();
    const [sw, sh] = screen();
    assert.equal(g.WIDTH, 1280);
    assert.equal(g.HEIGHT, 800);
    assert.ok(Math.abs(g.X - (sw - 1280) / 2) <= 2, `x ${g.X}`);
    assert.ok(Math.abs(g.Y - (sh - 800) / 2) <= 2, `y ${g.Y}`);
    assert.equal(await app.driver.executeScript('return window.innerWidth'), 1280, 'no system frame takes room');
  });

  test('the monitor queries answer with the display, in device pixels', async () => {
    const [sw, sh] = screen();
    const ask = async (command, args = {}) => {
      const answer = await invokeInPage(app.driver, 'plugin:window|' + command, args);
      assert.ok(answer.ok, `${command}: ${answer.error}`);
      return answer.value;
    };
    const current = await ask('current_monitor');
    assert.deepEqual(
      { position: current.position, size: current.size, scaleFactor: current.scaleFactor },
      { position: { x: 0, y: 0 }, size: { width: sw, height: sh }, scaleFactor: 1 },
    );
    assert.equal(typeof current.name, 'string');
    assert.deepEqual(await ask('primary_monitor'), current);
    assert.deepEqual(await ask('available_monitors'), [current]);
    assert.deepEqual(await ask('monitor_from_point', { x: 10, y: 10 }), current);
    assert.equal(await ask('monitor_from_point', { x: sw + 10, y: 10 }), null);
  });

  test('cannot be made smaller than 1024 x 640', async () => {
    xdotool('windowsize', windowId(), '600', '400');
    // Looked at once the window has taken the request and shrunk as far as it goes, not after a while.
    let g;
    await app.driver.wait(
      async () => {
        g = geometry();
        return g.WIDTH <= 1024 || g.HEIGHT <= 640;
      },
      10000,
      'the window did not answer the smaller size',
    );
    assert.ok(g.WIDTH >= 1024 && g.HEIGHT >= 640, `${g.WIDTH} x ${g.HEIGHT}`);
  });
});
