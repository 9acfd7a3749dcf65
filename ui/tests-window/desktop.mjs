// The real window's native parts under a window manager: openbox gives dialogs the focus, xdotool
// tells which window has it and presses keys there.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';

export const hasTool = (name) => ['/usr/bin', '/usr/local/bin'].some((dir) => existsSync(path.join(dir, name)));

/** Whether this machine has a GPU render node, as the host looks for one: without one the window is drawn on the CPU. */
export function hasRenderNode() {
  try {
    return readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  } catch {
    return false;
  }
}

export function xdotool(...args) {
  return execFileSync('xdotool', args, { timeout: 5000 }).toString().trim();
}

/** Whether a window manager has announced itself on the display (its check window is alive). */
function windowManagerRuns() {
  try {
    const check = /window id # (0x[0-9a-f]+)/.exec(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));
    return !!check && execFileSync('xprop', ['-id', check[1], '_NET_SUPPORTING_WM_CHECK']).includes(check[1]);
  } catch {
    return false;
  }
}

/**
 * Starts openbox on the current display and resolves once a window manager runs there (another one
 * already running, as under make test, does as well); kill the returned process when done.
 */
export async function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const deadline = Date.now() + 15000;
  while (!windowManagerRuns()) {
    if (Date.now() > deadline) throw new Error('no window manager runs on the display after 15 s');
    await new Promise((r) => setTimeout(r, 50));
  }
  return wm;
}

/** Waits until the app's window shows its controls; resolves with its window id (it has the focus). */
export async function mainWindowOf(driver) {
  await driver.wait(
    async () => (await driver.findElements(By.css('[data-testid=window-controls] button'))).length === 3,
    60000,
  );
  return xdotool('getactivewindow');
}

/** Waits until a dialog over the main window has the keyboard focus. */
export async function waitForDialog(driver, mainWindowId) {
  await driver.wait(
    async () => {
      try {
        return xdotool('getactivewindow') !== mainWindowId;
      } catch {
        return false;
      }
    },
    10000,
    'no dialog took the focus',
  );
  await driver.sleep(300); // let the dialog finish mapping before keys arrive
}

/** Waits until the main window has the focus again (the dialog closed). */
export const waitForMainWindow = (driver, mainWindowId, timeoutMs = 15000) =>
  driver.wait(async () => xdotool('getactivewindow') === mainWindowId, timeoutMs, 'the dialog stayed open');

/**
 * Answers the file chooser that has the focus with `file`, given whole in its location field (the
 * file need not exist: the chooser passes a typed name on as it is).
 */
export async function answerFileChooser(driver, file) {
  // Typed Chinese letters can go missing on the way through the X keymap; the clipboard carries the
  // path whole.
  execFileSync('xclip', ['-selection', 'clipboard'], { input: file, stdio: ['pipe', 'ignore', 'ignore'] });
  xdotool('key', 'ctrl+l');
  xdotool('key', 'ctrl+v');
  // The location field completes names as they come in; let it settle before the answer.
  await driver.sleep(800);
  xdotool('key', 'Return');
}
