// Drives the real app (the built `corvela` executable) through WebKitWebDriver under the X display
// of the caller (make test runs this folder under xvfb-run).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.CORVELA_BUILD_DIR ?? path.join(repoRoot, 'build');
export const appBinary = path.join(buildDir, 'corvela');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`nothing listens on ${port} after ${timeoutMs} ms`);
}

/** A fresh per-user folder set (data, config, cache) that survives restarts within one test. */
export function makeProfile() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvela-app-'));
  return {
    dir,
    env: {
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
    },
    remove() {
      // The app's web processes may still be writing caches for a moment after it quit.
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {
        // a straggling web process still writes its shader cache; the folder is in the temp area
      }
    },
  };
}

/**
 * Starts WebKitWebDriver and the app with --automation. Returns {driver, quit}. The app's
 * environment is the driver's: pass the profile's XDG folders and any extra variables.
 */
export async function startApp({ profile, env = {} } = {}) {
  const port = await freePort();
  const driverProcess = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...(profile?.env ?? {}), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driverProcess.stderr.on('data', (d) => (driverLog += d));
  try {
    await waitForPort(port, 15000);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'Corvela',
        'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation'] },
      })
      .build();
    await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
    return {
      driver,
      async quit() {
        try {
          await driver.quit();
        } catch {
          // the app may already have closed its window
        }
        const exited = new Promise((resolve) => driverProcess.once('exit', resolve));
        driverProcess.kill('SIGTERM');
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      },
    };
  } catch (e) {
    driverProcess.kill('SIGKILL');
    throw new Error(`${e.message}\n${driverLog}`);
  }
}

/** Runs `invoke` in the page; resolves with {ok, value} or {ok: false, error}. */
export function invokeInPage(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__CORVELA_INTERNALS__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error) }));`,
    cmd,
    args,
  );
}

export async function waitForHost(driver) {
  await driver.wait(async () => driver.executeScript('return !!window.__CORVELA_INTERNALS__ && document.readyState === "complete"'), 20000);
}
