import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { appBinary, makeProfile } from './harness.mjs';

// Runs the app for a few seconds with a log filter and returns what it wrote to standard error.
function runFor(ms, logFilter) {
  const profile = makeProfile();
  const env = { ...process.env, ...profile.env };
  delete env.CORVELA_LOG;
  if (logFilter !== undefined) env.CORVELA_LOG = logFilter;
  return new Promise((resolve) => {
    const child = spawn(appBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    setTimeout(() => child.kill('SIGTERM'), ms);
    child.on('exit', () => {
      profile.remove();
      resolve(stderr);
    });
  });
}

const startLine = 'Corvela桌面客户端启动 v0.1.0';
const count = (text) => text.split('\n').filter((l) => l.includes(startLine)).length;

for (const [filter, expected] of [
  [undefined, 0],
  ['error', 0],
  ['info', 1],
  ['halvard_lib=info', 1],
  ['debug', 1],
]) {
  test(`start line with log filter ${filter ?? '(none)'}: ${expected}`, async () => {
    const stderr = await runFor(3000, filter);
    assert.equal(count(stderr), expected, stderr);
    if (expected) assert.match(stderr, /halvard_lib/);
  });
}
