/**
 * For tests: the shell's path, file-system, dialog and HTTP plug-ins as the page sees them, over an
 * in-memory disk. HTTP requests go to a handler, by default really sent (to a loopback server); the
 * cloud client's `http_request` is really sent too.
 */
import { forwardHttpRequest, installFakeHost } from './fakeHost';

export interface FakeHttpAnswer {
  status: number;
  body?: Uint8Array | string;
}

export interface FakeHttpRequest {
  url: string;
  headers: Record<string, string>;
}

export interface PluginHostOptions {
  appDataDir?: string;
  /** What the save dialog answers (a path, or null for a cancel). */
  saveAnswer?: string | null;
  http?: (req: FakeHttpRequest) => Promise<FakeHttpAnswer> | FakeHttpAnswer;
  /** Answers the commands that are not the plug-ins' (a bridge start, say). */
  command?: (cmd: string, args: Record<string, unknown>) => unknown;
}

export const APP_DATA = '/home/maker/.local/share/com.corvela.halvard';

async function sendForReal({ url, headers }: FakeHttpRequest): Promise<FakeHttpAnswer> {
  const res = await fetch(url, { headers });
  return { status: res.status, body: new Uint8Array(await res.arrayBuffer()) };
}

const parentOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf('/'), 0)) || '/';

export function installPluginHost(options: PluginHostOptions = {}) {
  const appData = options.appDataDir ?? APP_DATA;
  const files = new Map<string, Uint8Array>();
  const dirs = new Set<string>(['/']);
  const requests: FakeHttpRequest[] = [];
  const dialogs: Record<string, unknown>[] = [];
  const pending = new Map<number, { req: FakeHttpRequest; body?: Uint8Array; read?: boolean }>();
  let nextRid = 1;
  const state = { saveAnswer: options.saveAnswer ?? (null as string | null) };
  const http = options.http ?? sendForReal;

  const addDir = (path: string) => {
    for (let p = path; p && p !== '/'; p = parentOf(p)) dirs.add(p);
  };

  const host = installFakeHost(async (cmd, args) => {
    switch (cmd) {
      case 'http_request':
        return forwardHttpRequest(args);
      case 'plugin:path|resolve_directory':
        if (args.directory !== 14) throw `unexpected base directory ${String(args.directory)}`;
        return args.path ? `${appData}/${String(args.path)}` : appData;
      case 'plugin:fs|exists':
        return files.has(String(args.path)) || dirs.has(String(args.path));
      case 'plugin:fs|mkdir':
        if (!(args.options as { recursive?: boolean })?.recursive && !dirs.has(parentOf(String(args.path))))
          throw `failed to create directory at path: ${String(args.path)}`;
        addDir(String(args.path));
        return null;
      case 'plugin:fs|read_file': {
        const data = files.get(String(args.path));
        if (!data)
          throw `failed to open file at path: ${String(args.path)} with error: No such file or directory (os error 2)`;
        return data.slice().buffer;
      }
      case 'plugin:fs|write_file': {
        const path = String(args.path);
        if (!dirs.has(parentOf(path)))
          throw `failed to open file at path: ${path} with error: No such file or directory (os error 2)`;
        files.set(path, new Uint8Array(Buffer.from(String(args.data), 'base64')));
        return null;
      }
      case 'plugin:dialog|save':
        dialogs.push(args.options as Record<string, unknown>);
        return state.saveAnswer;
      case 'plugin:http|fetch': {
        const config = args.clientConfig as { url: string; headers: [string, string][] };
        const rid = nextRid++;
        pending.set(rid, { req: { url: config.url, headers: Object.fromEntries(config.headers) } });
        return rid;
      }
      case 'plugin:http|fetch_send': {
        const entry = pending.get(Number(args.rid))!;
        requests.push(entry.req);
        const answer = await http(entry.req);
        entry.body =
          typeof answer.body === 'string' ? new TextEncoder().encode(answer.body) : (answer.body ?? new Uint8Array(0));
        return { status: answer.status, statusText: '', url: entry.req.url, headers: [] };
      }
      case 'plugin:http|fetch_read_body': {
        const entry = pending.get(Number(args.rid));
        if (!entry || entry.read) {
          pending.delete(Number(args.rid));
          return new ArrayBuffer(0);
        }
        entry.read = true;
        return entry.body!.slice().buffer;
      }
      case 'plugin:http|fetch_cancel_body':
      case 'plugin:http|fetch_cancel':
        pending.delete(Number(args.rid));
        return null;
      default:
        if (options.command) return options.command(cmd, args);
        throw `unexpected command ${cmd}`;
    }
  });

  return {
    host,
    files,
    dirs,
    requests,
    dialogs,
    addDir,
    /** Puts a file on the fake disk (its folder too). */
    putFile(path: string, data: Uint8Array | string) {
      addDir(parentOf(path));
      files.set(path, typeof data === 'string' ? new TextEncoder().encode(data) : data);
    },
    text: (path: string) => (files.has(path) ? new TextDecoder().decode(files.get(path)) : undefined),
    setSaveAnswer(path: string | null) {
      state.saveAnswer = path;
    },
    /** HTTP bodies the page opened and never read to the end nor cancelled. */
    openBodies: () => [...pending.values()].filter((p) => p.body !== undefined && !p.read).length,
  };
}
