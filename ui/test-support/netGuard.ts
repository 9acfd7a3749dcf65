/**
 * A unit test file reaches only the servers it started itself: a cloud double (`allowServer`, as
 * `withCloudDouble` does) or a server it listens with in its own process. Any other connection (the
 * build's cloud origin, where a running app's double or another suite's may listen, any other port,
 * any other host) is refused at once, naming the address, as with nothing listening there.
 *
 * The guard sits at Node's socket connect, which `fetch`, jsdom's XHR, `http` and `net` all pass
 * through, in every test environment (jsdom and node). Files share a worker (`isolate: false`):
 * `guardConnections()` starts each file with no server of its own.
 */
import net from 'node:net';

interface Guard {
  /** The ports of the servers the running file started. */
  ports: Set<number>;
}

const GUARD = Symbol.for('corvela.tests.netGuard');
type Holder = { [GUARD]?: Guard };

const LOOPBACK = new Set(['localhost', '127.0.0.1', '::1', '::ffff:127.0.0.1']);

interface Target {
  host?: string | null;
  port?: number | string;
  path?: string | null;
}

/** Where `Socket.prototype.connect` was asked to go: it takes options, [options, callback] or port and host. */
function targetOf(args: unknown[]): Target {
  const [first, second] = args;
  if (Array.isArray(first)) return (first[0] ?? {}) as Target;
  if (first && typeof first === 'object') return first as Target;
  if (typeof first === 'string' && !/^\d+$/.test(first)) return { path: first };
  return { port: first as number | string, host: typeof second === 'string' ? second : undefined };
}

function install(guard: Guard) {
  const connect = net.Socket.prototype.connect as (...args: unknown[]) => net.Socket;
  net.Socket.prototype.connect = function (this: net.Socket, ...args: unknown[]) {
    const { host: given, port, path } = targetOf(args);
    const host = given || 'localhost';
    // A local socket file is no network server (`http` passes a null path for TCP).
    if (typeof path === 'string' || (LOOPBACK.has(host) && guard.ports.has(Number(port)))) {
      return connect.apply(this, args);
    }
    const address = `${host.includes(':') ? `[${host}]` : host}:${port}`;
    const refusal = Object.assign(
      new Error(`connect ECONNREFUSED ${address}: the test setup refuses it, no server this file started is there`),
      { code: 'ECONNREFUSED', address: host, port: Number(port) },
    );
    process.nextTick(() => this.destroy(refusal));
    return this;
  } as typeof net.Socket.prototype.connect;

  const listen = net.Server.prototype.listen as (...args: unknown[]) => net.Server;
  net.Server.prototype.listen = function (this: net.Server, ...args: unknown[]) {
    this.once('listening', () => {
      const address = this.address();
      if (address && typeof address === 'object') guard.ports.add(address.port);
    });
    return listen.apply(this, args);
  } as typeof net.Server.prototype.listen;
}

/** Guards this worker's connections (once), and starts the running file with no server of its own. */
export function guardConnections() {
  const holder = globalThis as Holder;
  if (!holder[GUARD]) {
    holder[GUARD] = { ports: new Set() };
    install(holder[GUARD]);
  }
  holder[GUARD].ports.clear();
}

/** Lets the running file reach a server it started in another process (`http://127.0.0.1:PORT`). */
export function allowServer(origin: string) {
  const guard = (globalThis as Holder)[GUARD];
  if (!guard) throw new Error('allowServer: the connection guard is not installed (test-setup.ts)');
  guard.ports.add(Number(new URL(origin).port));
}
