import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { appBinary, makeProfile } from './harness.mjs';

const startLine = 'Corvela桌面客户端启动 v0.1.0';
const count = (text) => text.split('\n').filter((l) => l.includes(startLine)).length;

// Runs the app with a log filter and returns what it wrote to standard error: until the start line
// shows, or for `ms` when none is expected (a loaded machine may take seconds to reach set-up).
function runFor(ms, logFilter) {
  const profile = makeProfile();
  const env = { ...process.env, ...profile.env };
  delete env.CORVELA_LOG;
  if (logFilter !== undefined) env.CORVELA_LOG = logFilter;
  return new Promise((resolve) => {
    const child = spawn(appBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    let timer = setTimeout(() => child.kill('SIGTERM'), ms);
    child.stderr.on('data', (d) => {
      stderr += d;
      if (count(stderr) > 0) {
        clearTimeout(timer);
        timer = setTimeout(() => child.kill('SIGTERM'), 500);
      }
    });
    child.on('exit', () => {
      clearTimeout(timer);
      profile.remove();
      resolve(stderr);
    });
  });
}

for (const [filter, expected] of [
  [undefined, 0],
  ['error', 0],
  ['info', 1],
  ['halvard_lib=info', 1],
  ['debug', 1],
]) {
  test(`start line with log filter ${filter ?? '(none)'}: ${expected}`, async () => {
    const stderr = await runFor(expected ? 30000 : 3000, filter);
    assert.equal(count(stderr), expected, stderr);
    if (expected) assert.match(stderr, /halvard_lib/);
  });
}
