// An origin a test needs closed stays closed for the test's life: nothing answers there, and no
// server another test file starts meanwhile can take its port.
import net from 'node:net';
import { expect, it } from 'vitest';
import { closedOrigin } from './cloud';

const outcome = (start: (done: (what: string) => void) => void) => new Promise<string>(start);

it('a closed origin refuses connections, and its port cannot be listened on while the test runs', async () => {
  const port = Number(new URL(await closedOrigin()).port);
  const listened = await outcome((done) => {
    const server = net.createServer();
    server.once('error', (e: NodeJS.ErrnoException) => done(e.code ?? e.message));
    server.listen(port, '127.0.0.1', () => server.close(() => done('listening')));
  });
  const connected = await outcome((done) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.destroy();
      done('connected');
    });
    socket.once('error', (e: NodeJS.ErrnoException) => done(e.code ?? e.message));
  });
  expect({ listened, connected }).toEqual({ listened: 'EADDRINUSE', connected: 'ECONNREFUSED' });
});
