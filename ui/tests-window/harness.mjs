// Drives the real app (the built `corvela` executable) through WebKitWebDriver under the X display
// of the caller (make test runs this folder under xvfb-run).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';
import { startCloud } from '../../testing/cloud/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.CORVELA_BUILD_DIR ?? path.join(repoRoot, 'build');
export const appBinary = path.join(buildDir, 'corvela');

/** The port of a cloud origin the build was made for (`make build CLOUD_PORT=...`), so that the
 * double listens where the app calls; 8787 and 8788 when the build does not say. */
function builtPort(variable, fallback) {
  const cache = path.join(buildDir, 'CMakeCache.txt');
  const line = existsSync(cache) && new RegExp(`^${variable}:STRING=(.*)$`, 'm').exec(readFileSync(cache, 'utf8'));
  const port = line ? Number(new URL(line[1] || 'http://x').port) : 0;
  return port || fallback;
}
export const CLOUD_PORT = builtPort('CORVELA_BASE_URL', 8787);
export const FILES_PORT = builtPort('CORVELA_FILES_URL', 8788);

/**
 * The port on 127.0.0.1 where `child` listens, once it does. A server told to take port 0 is given a
 * free one by the kernel and holds it from then on; a port found free, closed and handed to a server
 * that binds it later can be taken by any connection in between. Read from the process's own sockets
 * (its descriptors and the TCP table of its network namespace). Rejects if it ends first.
 */
export async function listeningPort(child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null)
      throw new Error(`${child.spawnfile} ended before it listened`);
    const port = listeningPortOf(child.pid);
    if (port) return port;
    if (Date.now() > deadline) throw new Error(`${child.spawnfile} did not listen within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function listeningPortOf(pid) {
  try {
    const sockets = new Set();
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        if (target.startsWith('socket:[')) sockets.add(target.slice(8, -1));
      } catch {
        // closed meanwhile
      }
    }
    const LISTEN = '0A';
    const LOOPBACK = '0100007F';
    for (const line of readFileSync(`/proc/${pid}/net/tcp`, 'utf8').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      const [address, port] = (fields[1] ?? '').split(':');
      if (fields[3] === LISTEN && address === LOOPBACK && sockets.has(fields[9])) return parseInt(port, 16);
    }
  } catch {
    // the process has just started or ended
  }
  return 0;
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

// Mesa's compiled shaders, shared by every app the tests start: each profile's cache starts empty,
// and a software renderer takes seconds to compile a first frame's shaders again. The cache holds
// nothing of the app's own.
const shaderCache = path.join(os.tmpdir(), 'corvela-tests-shader-cache');

/**
 * Starts WebKitWebDriver and the app with --automation. Returns {driver, quit}. The app's
 * environment is the driver's: pass the profile's XDG folders and any extra variables. `binary`
 * starts another copy of the program (an installed one). `launcher`, a command line the driver is
 * started through (one that execs it, such as nsenter into a mount namespace), is put before it.
 */
export async function startApp({ profile, env = {}, binary = appBinary, launcher = [] } = {}) {
  const command = [...launcher, '/usr/bin/WebKitWebDriver', '--port=0'];
  const driverProcess = spawn(command[0], command.slice(1), {
    env: { MESA_SHADER_CACHE_DIR: shaderCache, ...process.env, ...(profile?.env ?? {}), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driverProcess.stderr.on('data', (d) => (driverLog += d));
  try {
    const port = await listeningPort(driverProcess, 15000);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'Corvela',
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      })
      .build();
    await driver.manage().setTimeouts({ script: 120000, pageLoad: 60000 });
    return {
      driver,
      /** What the driver and the app it started wrote to standard error so far. */
      log: () => driverLog,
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
    throw new Error(`${e.message}\n${driverLog}`, { cause: e });
  }
}

/** The value of `key` in the page's local storage as written to the profile's disk, null when it is not. */
function localStorageOnDisk(profile, key) {
  const file = path.join(
    profile.env.XDG_DATA_HOME,
    'com.corvela.halvard',
    'webview',
    'localstorage',
    'corvela_localhost_0.localstorage',
  );
  if (!existsSync(file)) return null;
  try {
    const hex = execFileSync(
      'sqlite3',
      ['-readonly', file, `SELECT hex(value) FROM ItemTable WHERE key = '${key.replaceAll("'", "''")}'`],
      { encoding: 'utf8' },
    ).trim();
    return hex ? Buffer.from(hex, 'hex').toString('utf16le') : null;
  } catch {
    // the web engine holds the file in a write just now
    return null;
  }
}

/**
 * Waits until the page's local storage items `keys` are on the profile's disk as the page has them.
 * The web engine writes local storage a while after the page sets it, and an app that quits before
 * then starts again without the items: a test that restarts the app waits for this, not for a time.
 */
export async function localStorageWritten(driver, profile, keys) {
  const inPage = await driver.executeScript('return arguments[0].map((k) => localStorage.getItem(k))', keys);
  let onDisk;
  await driver
    .wait(async () => {
      onDisk = keys.map((k) => localStorageOnDisk(profile, k));
      return onDisk.every((v, i) => v === inPage[i]);
    }, 60000)
    .catch(() => {
      throw new Error(`local storage not on disk: ${JSON.stringify(onDisk)}, the page has ${JSON.stringify(inPage)}`);
    });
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
  await driver.wait(
    async () => driver.executeScript('return !!window.__CORVELA_INTERNALS__ && document.readyState === "complete"'),
    60000,
  );
}

/**
 * Runs `script` in the page (with `args`), then reloads it, and waits until the new document is
 * ready: the old one is marked first, so that it is never taken for the new one however late the
 * reload begins.
 */
export async function reloadPage(driver, script = '', ...args) {
  await driver.executeScript(`${script};\nwindow.__corvelaReloading = true; location.reload();`, ...args);
  await driver.wait(
    () =>
      driver
        .executeScript(
          'return !window.__corvelaReloading && !!window.__CORVELA_INTERNALS__ && document.readyState === "complete"',
        )
        // A document on its way out may refuse the script.
        .catch(() => false),
    60000,
    'the page did not load again',
  );
}

/** The real app on `profile`, its page ready. */
async function startRealApp(profile, env) {
  const running = await startApp({ profile, env });
  await waitForHost(running.driver);
  return running;
}

let fileCloud;

/**
 * The cloud double of the calling file, on the port the app was built for (`port`, CLOUD_PORT unless
 * given; the other options go to startCloud: `smsCode`, `filesPort`, `updateKeyDir`). Call it once, at
 * the top level of the file, and hand it to each suite's app (appForTests' `cloud`): the first such
 * suite starts it, each later one finds it as a new double would be (reset, unless another app holds
 * it still), and it closes once the file's tests have ended and the last app holding it has quit.
 * While it runs, `url`, `port`, `filesUrl`, `state`, `faults`, `files`, `ledger` and `tasks` are the
 * running double's.
 *
 * One double serves the whole file because Node's fetch keeps its connections to an origin open from
 * one suite to the next: a double closed and another started on the same port leaves the next
 * suite's first request on a connection the closed one ended, which fails ("fetch failed") whenever
 * the client has not yet read that end.
 */
export function cloudForTests({ port = CLOUD_PORT, ...options } = {}) {
  if (fileCloud) throw new Error('a test file has one cloud double: hand the same one to each suite');
  let running;
  let holders = 0;
  let fileEnded = false;
  const closeWhenDone = async () => {
    if (!fileEnded || holders > 0 || !running) return;
    const closing = running;
    running = undefined;
    await closing.close();
  };
  const current = () => {
    if (!running) throw new Error("the file's cloud double runs only while an app that holds it does");
    return running;
  };
  fileCloud = {
    /**
     * Holds the double for an app (appForTests does it around a suite's; a test that starts its apps
     * itself holds it around them): started for the first, reset for a later one that has it alone.
     */
    async hold() {
      if (!running) running = await startCloud({ port, quiet: true, ...options });
      else if (holders === 0) running.reset();
      holders += 1;
    },
    async release() {
      holders -= 1;
      await closeWhenDone();
    },
  };
  for (const key of ['url', 'port', 'filesUrl', 'state', 'faults', 'files', 'ledger', 'tasks'])
    Object.defineProperty(fileCloud, key, { get: () => current()[key] });
  // The file's own `after` hooks run once every suite's have, in the order they were registered; an
  // app at the top level of the file may quit after this one, so the last holder closes the double.
  after(async () => {
    fileEnded = true;
    await closeWhenDone();
  });
  return fileCloud;
}

/**
 * The app on `profile` for the tests of the calling file or suite, with everything it needs around
 * it, in one start sequence registered as the suite's one `before` and one `after`: `setup(profile)`
 * is awaited (a window manager, a cloud double, a sign-in...), then the app starts with `env` (an
 * object, or a function of what `setup` returned), its page ready, then `ready(driver, made)` runs
 * with what `setup` returned. After the suite's tests the app quits, then `teardown(made)` runs (also
 * when `setup` or the start failed, so it must expect what was never made), then the profile is
 * removed. With `cloud` (the file's cloudForTests()), the app holds the double from before `setup`
 * until after `teardown`. Node starts a file's top-level `before` hooks without awaiting one another,
 * so nothing a test file needs may start in a hook of its own beside this one.
 *
 * `driver` is the running app's, `made` what `setup` returned; `quit()` and `start()` restart the app
 * on the same profile. `launch(profile, env)` starts the app another way: a stand-in in the harness's
 * own test, or the real app through `startApp`'s `launcher` (into a mount namespace of its own).
 */
export function appForTests({
  profile = makeProfile(),
  env = {},
  cloud,
  setup,
  ready,
  teardown,
  launch = startRealApp,
} = {}) {
  let running;
  let made;
  let holdsCloud = false;
  const app = {
    profile,
    get driver() {
      return running?.driver;
    },
    get made() {
      return made;
    },
    /** The running app's standard error so far ("" when none runs). */
    log: () => running?.log?.() ?? '',
    async start() {
      running = await launch(profile, typeof env === 'function' ? env(made) : env);
      if (ready) await ready(running.driver, made);
    },
    async quit() {
      const stopping = running;
      running = undefined;
      await stopping?.quit();
    },
  };
  before(async () => {
    if (cloud) {
      await cloud.hold();
      holdsCloud = true;
    }
    if (setup) made = await setup(profile);
    await app.start();
  });
  after(async () => {
    try {
      await app.quit();
    } finally {
      try {
        if (teardown) await teardown(made);
      } finally {
        profile.remove();
        if (holdsCloud) await cloud.release();
      }
    }
  });
  return app;
}

/**
 * Subscribes the page to `event`, then invokes `command` with `args`, and collects the payloads of
 * `event` until the task the command started has ended (the last event of its `task_id` is
 * "complete", "error" or "cancelled"); with `settleMs`, until that long after the command answered.
 * Resolves with {answer, taskId, payloads, events} (`events`: the task's own events), with {error}
 * when the command is rejected, or with {timeout: true, ...} after `timeoutMs`.
 */
export async function collectEvents(driver, { event, command, args = {}, settleMs = null, timeoutMs = 60000 }) {
  const r = await driver.executeAsyncScript(
    `const [event, command, args, settleMs, timeoutMs, done] = arguments;
     const host = window.__CORVELA_INTERNALS__;
     const payloads = [];
     let answered = false;
     let answer;
     const finishTask = () => {
       const mine = payloads.filter((p) => p.task_id === answer);
       const last = mine.length ? mine[mine.length - 1].event : undefined;
       if (last && ['complete', 'error', 'cancelled'].includes(last.type)) done({ answer, payloads });
     };
     const id = host.registerListener(event, (e) => {
       payloads.push(e.payload);
       if (answered && settleMs === null) finishTask();
     });
     host.invoke('plugin:event|listen', { event, handler: id })
       .then(() => host.invoke(command, args))
       .then((value) => {
         answered = true;
         answer = value;
         if (settleMs === null) finishTask();
         else setTimeout(() => done({ answer, payloads }), settleMs);
       }, (e) => done({ error: String(e) }));
     setTimeout(() => done({ timeout: true, answer, payloads }), timeoutMs);`,
    event,
    command,
    args,
    settleMs,
    timeoutMs,
  );
  if (r.error !== undefined) return r;
  const events = r.payloads.filter((p) => p.task_id === r.answer).map((p) => p.event);
  return { ...r, taskId: r.answer, events };
}
