// A desktop host for pages in headless Chromium, injected before the app's scripts: commands are
// answered by this test process. `run_sidecar_task` runs the scripted test bridge and relays its
// lines as "sidecar-progress" the way the host does, and `start_model_convert` runs it through a queue
// of one on "convert-progress" (cancelled by `cancel_model_convert`); dialogs answer what the test queued; files
// are read and written on the real disk inside one sandbox folder; `http_request` and the HTTP
// plug-in really send (to the cloud double and its file host); SQL runs in an in-memory SQLite.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { Database: Sqlite } = require('node-sqlite3-wasm');

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const testBridgePath = path.join(
  process.env.CORVELA_BUILD_DIR ?? path.join(REPO, 'build'),
  'testing',
  'test_bridge',
  'test_bridge',
);
export const SCENARIO_VARIABLE = 'CORVELA_TEST_BRIDGE_SCENARIO';

// The host's commands that have nothing to do in a headless page: the window's buttons and dragging,
// and the update check (nothing is offered). Any other command this host does not answer is refused
// with the host's own text, so that a page calling a command the host lacks fails here as well.
export const DO_NOTHING = new Set([
  'plugin:window|minimize',
  'plugin:window|maximize',
  'plugin:window|unmaximize',
  'plugin:window|close',
  'plugin:window|start_dragging',
  'plugin:updater|check',
]);

// The page side: the host link the app expects, forwarding every command to the test process.
const PAGE_SCRIPT = `(() => {
  const listeners = new Map();
  let next = 1;
  window.__CORVELA_INTERNALS__ = {
    async invoke(cmd, args) {
      const answer = await window.__corvelaScriptedInvoke(cmd, args ?? {});
      if (answer && 'error' in answer) throw answer.error;
      return answer ? answer.value : null;
    },
    registerListener(event, handler) {
      const id = next++;
      listeners.set(id, { event, handler });
      return id;
    },
    unregisterListener(_event, id) {
      listeners.delete(id);
    },
  };
  window.__corvelaScriptedEmit = (event, payload) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, id: 0, payload });
  };
})();`;

/** The JSON text of a value with every object's keys in ascending order, as the host writes it. */
function sortedJson(value) {
  const sort = (v) =>
    Array.isArray(v)
      ? v.map(sort)
      : v && typeof v === 'object'
        ? Object.fromEntries(
            Object.keys(v)
              .sort()
              .map((k) => [k, sort(v[k])]),
          )
        : v;
  return JSON.stringify(sort(value));
}

// Numbered placeholders ($1, $2, …) bound by number, as the shell's SQL plug-in binds them.
function bindNumbered(sql, values) {
  const bound = {};
  for (const m of sql.matchAll(/\$(\d+)/g)) {
    const v = values[Number(m[1]) - 1];
    bound[`$${m[1]}`] = typeof v === 'boolean' ? Number(v) : (v ?? null);
  }
  return bound;
}

const BASE_DIRECTORY_APP_DATA = 14;
const BASE_DIRECTORY_APP_LOCAL_DATA = 15;

/**
 * Installs the host on a browser context (before its pages load). Resolves with controls:
 * `root` (the sandbox folder), `appData`, `scenario(object)` (what the test bridge plays per action),
 * `answerOpen(path | null)` and `answerSave(path | null)` (queued dialog answers),
 * `refuseNextStart(text)`, `sidecarRuns`, `cancelledSidecarTasks`, `convertRuns`
 * (the parameters each bridge run got), `saveDialogs`, `commands` (every command seen), and `stop()`.
 */
export async function installScriptedHost(context, { bridge = testBridgePath } = {}) {
  const root = await mkdtemp(path.join(tmpdir(), 'corvela-scripted-host-'));
  const appData = path.join(root, 'appdata', 'com.corvela.halvard');
  const scenarioFile = path.join(root, 'scenario.json');
  await writeFile(scenarioFile, '{}');
  const openAnswers = [];
  const saveAnswers = [];
  const sidecarRuns = [];
  const convertRuns = [];
  const conversions = new Map();
  const sidecarTasks = new Map();
  const cancelledSidecarTasks = [];
  const saveDialogs = [];
  const commands = [];
  const children = new Set();
  // Every bridge run's relay of events to the page, settled once the run has ended and the page had them all.
  const relays = new Set();
  const refusals = [];
  // The host's access code keep: serial -> code.
  const printerCodes = new Map();
  // What the engine detection answers; null as when it fails.
  let converterStatus = null;
  const databases = new Map();
  const fetches = new Map();
  let nextRid = 1;

  const inside = (p) => {
    const full = path.resolve(String(p));
    if (full !== root && !full.startsWith(root + path.sep)) throw `path outside the test sandbox: ${p}`;
    return full;
  };

  const emitTo = (page, event, payload) =>
    page.evaluate(([e, p]) => window.__corvelaScriptedEmit?.(e, p), [event, payload]).catch(() => {});

  function runSidecar(page, { action, params }) {
    const all = { ...(params && typeof params === 'object' ? params : {}), action };
    sidecarRuns.push(all);
    const { taskId, child } = runBridge(page, all, 'sidecar-progress', () => sidecarTasks.delete(taskId));
    sidecarTasks.set(taskId, child);
    return taskId;
  }

  // As the host ends a bridge task: asked to close, killed 3 s later.
  function cancelSidecar({ taskId }) {
    const child = sidecarTasks.get(taskId);
    if (!child) throw `未找到运行中的 sidecar 任务: ${taskId}`;
    sidecarTasks.delete(taskId);
    cancelledSidecarTasks.push(taskId);
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
    return null;
  }

  // The conversion queue: one conversion at a time, parameters unchanged, "convert-progress".
  function startConvert(page, { params }) {
    if (conversions.size >= 1) {
      throw '已有 1 个转换任务运行中，请等待完成后再试';
    }
    convertRuns.push(params);
    const { taskId, child } = runBridge(page, params, 'convert-progress', () => conversions.delete(taskId));
    conversions.set(taskId, child);
    return taskId;
  }

  function cancelConvert({ taskId }) {
    const child = conversions.get(taskId);
    if (!child) throw `未找到运行中的转换任务: ${taskId}`;
    conversions.delete(taskId);
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
    return null;
  }

  function runBridge(page, params, eventName, onExit = () => {}) {
    const taskId = randomUUID();
    const child = spawn(bridge, ['--json-params', sortedJson(params)], {
      env: { ...process.env, [SCENARIO_VARIABLE]: scenarioFile },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    children.add(child);
    const send = (event) => emitTo(page, eventName, { event, task_id: taskId });
    // Events go out in order; a slow page never reorders them.
    let queue = Promise.resolve();
    const relay = (event) => (queue = queue.then(() => send(event)));
    let pending = [];
    const flush = () => {
      if (pending.length) relay({ messages: pending, type: 'log_batch' });
      pending = [];
    };
    let buffer = '';
    let stderr = '';
    // As the host does: a run ends once, with the bridge's own end, or the exit report of a bridge
    // that died without one.
    let ended = false;
    const endsTheRun = (value) =>
      value && typeof value === 'object' && ['complete', 'error', 'cancelled'].includes(value.type);
    const line = (text) => {
      if (!text.trim()) return;
      let value;
      try {
        value = JSON.parse(text);
      } catch {
        pending.push(text);
        return;
      }
      if (value && typeof value === 'object' && !Array.isArray(value) && value.type === 'log') {
        pending.push(typeof value.message === 'string' ? value.message : '');
        return;
      }
      flush();
      if (endsTheRun(value)) {
        if (ended) return;
        ended = true;
      }
      relay(value);
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      let at;
      while ((at = buffer.indexOf('\n')) >= 0) {
        line(buffer.slice(0, at).replace(/\r$/, ''));
        buffer = buffer.slice(at + 1);
      }
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => (stderr += d));
    let relaysDone;
    const relayed = new Promise((resolve) => (relaysDone = resolve));
    relays.add(relayed);
    child.on('close', (code, signal) => {
      children.delete(child);
      onExit();
      if (buffer) line(buffer);
      flush();
      if (code !== 0 && !ended)
        relay({
          code: 'PROCESS_FAILED',
          message: `进程异常退出 (code: ${code ?? (signal ? -1 : 0)}): ${stderr.trim()}`,
          type: 'error',
        });
      queue.then(() => {
        relays.delete(relayed);
        relaysDone();
      });
    });
    return { taskId, child };
  }

  function database(name) {
    if (!databases.has(name)) databases.set(name, new Sqlite(':memory:'));
    return databases.get(name);
  }

  async function httpSend(rid) {
    const entry = fetches.get(rid);
    const { method, url, headers, data } = entry.config;
    const res = await fetch(url, {
      method,
      headers: Object.fromEntries(headers ?? []),
      body: data ? Buffer.from(data, 'base64') : undefined,
    });
    entry.body = Buffer.from(await res.arrayBuffer());
    return { status: res.status, statusText: res.statusText, url, headers: [...res.headers.entries()] };
  }

  async function answer(page, cmd, args) {
    switch (cmd) {
      case 'plugin:event|listen':
      case 'plugin:event|unlisten':
        return null;
      case 'run_sidecar_task':
        if (refusals.length) throw refusals.shift();
        return runSidecar(page, args);
      case 'cancel_sidecar_task':
        return cancelSidecar(args);
      case 'start_model_convert':
        return startConvert(page, args);
      case 'cancel_model_convert':
        return cancelConvert(args);
      case 'plugin:dialog|open':
        return openAnswers.length ? openAnswers.shift() : null;
      case 'plugin:dialog|save':
        saveDialogs.push(args.options);
        return saveAnswers.length ? saveAnswers.shift() : null;
      case 'plugin:path|resolve_directory': {
        const base = [BASE_DIRECTORY_APP_DATA, BASE_DIRECTORY_APP_LOCAL_DATA].includes(args.directory)
          ? appData
          : path.join(root, 'dir-' + args.directory);
        return args.path ? path.join(base, String(args.path)) : base;
      }
      case 'plugin:fs|exists':
        return existsSync(inside(args.path));
      case 'plugin:fs|mkdir':
        await mkdir(inside(args.path), { recursive: Boolean(args.options?.recursive) });
        return null;
      case 'plugin:fs|read_file':
      case 'plugin:fs|read_text_file':
        return (await readFile(inside(args.path))).toString('base64');
      case 'plugin:fs|write_file':
        await writeFile(inside(args.path), Buffer.from(String(args.data), 'base64'));
        return null;
      case 'plugin:fs|write_text_file':
        await writeFile(inside(args.path), String(args.data));
        return null;
      case 'http_request': {
        const res = await fetch(String(args.url), {
          method: String(args.method),
          headers: args.headers ?? {},
          body: args.body ?? undefined,
        });
        return { status: res.status, headers: Object.fromEntries(res.headers.entries()), body: await res.text() };
      }
      case 'plugin:http|fetch': {
        const rid = nextRid++;
        fetches.set(rid, { config: args.clientConfig });
        return rid;
      }
      case 'plugin:http|fetch_send':
        return httpSend(Number(args.rid));
      case 'plugin:http|fetch_read_body': {
        const entry = fetches.get(Number(args.rid));
        if (!entry || entry.read) {
          fetches.delete(Number(args.rid));
          return '';
        }
        entry.read = true;
        return entry.body.toString('base64');
      }
      case 'plugin:http|fetch_cancel_body':
      case 'plugin:http|fetch_cancel':
        fetches.delete(Number(args.rid));
        return null;
      case 'plugin:sql|load':
        database(args.db);
        return args.db;
      case 'plugin:sql|execute': {
        const info = database(args.db).run(args.query, bindNumbered(args.query, args.values ?? []));
        return { rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) };
      }
      case 'plugin:sql|select': {
        // A statement that returns no rows is run all the same and answers an empty list.
        return database(args.db).all(args.query, bindNumbered(args.query, args.values ?? []));
      }
      case 'plugin:sql|close':
        return true;
      case 'plugin:window|is_maximized':
        return false;
      case 'save_printer_access_code':
        printerCodes.set(String(args.serial), String(args.code));
        return null;
      case 'confirm_printer_address':
        return null;
      case 'forget_printer_access_code':
        printerCodes.delete(String(args.serial));
        return null;
      case 'has_printer_access_code':
        return printerCodes.has(String(args.serial));
      case 'get_converter_status':
        return converterStatus;
      default:
        if (DO_NOTHING.has(cmd)) return null;
        // As the host answers a command it does not have: a page calling one fails here too.
        throw `Command ${cmd} not found`;
    }
  }

  // Commands being answered: a command's own effects (a request to the double) are done once it is.
  const answering = new Set();
  await context.exposeBinding('__corvelaScriptedInvoke', async ({ page }, cmd, args) => {
    commands.push(cmd);
    const answered = answer(page, cmd, args);
    answering.add(answered);
    try {
      return { value: await answered };
    } catch (e) {
      return { error: typeof e === 'string' ? e : e instanceof Error ? e.message : String(e) };
    } finally {
      answering.delete(answered);
    }
  });
  await context.addInitScript(PAGE_SCRIPT);

  return {
    root,
    appData,
    sidecarRuns,
    /** The ids of the bridge tasks the page cancelled, in order. */
    cancelledSidecarTasks,
    /** The parameters of each conversion, as the page sent them. */
    convertRuns,
    saveDialogs,
    commands,
    printerCodes,
    /** What the test bridge plays, keyed by action (lists of steps; "{{key}}" takes the parameter). */
    async scenario(byAction) {
      await writeFile(scenarioFile, JSON.stringify(byAction));
    },
    /**
     * A gate for a scenario: `step` holds the bridge there until `open()` is called, so a test can
     * look at a running step for as long as a busy machine needs.
     */
    gate(name) {
      const file = path.join(root, `gate-${name}`);
      return { step: { until_file: file }, open: () => writeFile(file, '') };
    },
    /**
     * Resolves once every bridge run has ended, the page has had all their events, and what the page
     * did with them has come to rest: every command answered and no new one over two of its frames. A
     * test that checks for something that must not happen (after a run ends, after the page's clock
     * passed an interval) checks it here, not after a pause.
     */
    async settled(page) {
      const twoFrames = () =>
        page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      for (;;) {
        while (relays.size || answering.size) await Promise.allSettled([...relays, ...answering]);
        const seen = commands.length;
        await twoFrames();
        if (commands.length === seen && !relays.size && !answering.size) return;
      }
    },
    /** What `get_converter_status` answers from now on (the host's engine detection). */
    setConverterStatus(status) {
      converterStatus = status;
    },
    /** The next bridge start is refused with this text, as the host refuses a missing program. */
    refuseNextStart(text) {
      refusals.push(text);
    },
    answerOpen(p) {
      openAnswers.push(p);
    },
    answerSave(p) {
      saveAnswers.push(p);
    },
    /** Puts a file into the sandbox and gives its full path. */
    async putFile(relative, bytes) {
      const full = path.join(root, relative);
      await mkdir(path.dirname(full), { recursive: true });
      await writeFile(full, bytes);
      return full;
    },
    async stop() {
      for (const child of children) child.kill('SIGKILL');
      for (const db of databases.values()) db.close();
      await rm(root, { recursive: true, force: true });
    },
  };
}

/** One "out" step of a scenario: the event as a JSON line. */
export const outLine = (event) => ({ out: JSON.stringify(event) + '\n' });
