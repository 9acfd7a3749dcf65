// The harness's start sequence with a stand-in app that is up at once: what `setup` makes is there
// before the app starts, whatever the machine's speed, and is torn down only after the app quit. The
// file's cloud double lives from its first suite's start to its last app's quit.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { signInAtCloud } from './cloudSession.mjs';
import { appForTests, cloudForTests, listeningPort } from './harness.mjs';
import { standInApp, standInProfile } from './fixtures/standInApp.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const steps = [];
let seenByReady;

describe('an app whose setup takes longer than its start', () => {
  const app = appForTests({
    profile: { dir: '/nonexistent', env: {}, remove: () => steps.push('profile removed') },
    env: (made) => ({ SIGNED_IN_AS: made.user }),
    setup: async () => {
      steps.push('setup began');
      await delay(300);
      steps.push('setup done');
      return { user: '13800000000' };
    },
    launch: async (_profile, env) => {
      steps.push(`app started for ${env.SIGNED_IN_AS}`);
      return { driver: 'stand-in driver', quit: async () => steps.push('app quit') };
    },
    ready: (driver, made) => {
      seenByReady = { driver, made };
      steps.push('ready');
    },
    teardown: (made) => steps.push(`teardown of ${made.user}`),
  });

  test('ready sees what setup made, after setup ended', () => {
    assert.deepEqual(seenByReady, { driver: 'stand-in driver', made: { user: '13800000000' } });
    assert.equal(app.made.user, '13800000000');
    assert.deepEqual(steps, ['setup began', 'setup done', 'app started for 13800000000', 'ready']);
  });
});

test('the app quits before the teardown, and the profile goes last', () => {
  assert.deepEqual(steps.slice(4), ['app quit', 'teardown of 13800000000', 'profile removed']);
});

// The file's cloud double, handed from one suite to the next. Node's fetch keeps the connection of
// the first suite's last request open; the later suite's first request goes out on it, and must find
// the double that answered it still there, forgetting the first suite.
const SMS_CODE = '246810';
const cloud = cloudForTests({ port: 0, smsCode: SMS_CODE });
let firstSuite;
let laterSuite;

/** A suite's stand-in app, with `phone` signed in at the file's double before it starts. */
function signedInStandIn(phone) {
  const suite = { notes: [], login: undefined };
  appForTests({
    profile: standInProfile(),
    cloud,
    setup: async () => {
      suite.login = await signInAtCloud(cloud, phone, SMS_CODE);
    },
    launch: standInApp(cloud, suite.notes),
  });
  return suite;
}

describe('a first suite signed in at the double, leaving a fault behind', () => {
  firstSuite = signedInStandIn('13800000001');

  test('its requests and its fault are at the double', async () => {
    cloud.faults.add({ path: '/api/user/auth/phoneLogin', status: 500, body: { code: 500, message: '停机维护' } });
    Object.assign(firstSuite, { state: cloud.state, url: cloud.url });
    assert.ok(firstSuite.login.accessToken);
    // Read over HTTP: the connection it leaves open is the one the next suite's first request takes.
    const requests = (await (await fetch(cloud.url + '/__control/requests')).json()).data;
    assert.deepEqual(
      requests.map((r) => r.path),
      ['/api/user/auth/sendSmsCode', '/api/user/auth/phoneLogin'],
    );
  });
});

describe('a later suite of the same file', () => {
  laterSuite = signedInStandIn('13800000002');

  test('signs in at the double the first suite used, which has forgotten that suite', () => {
    assert.equal(firstSuite.notes.join(), 'app quit, double answering: true');
    assert.ok(laterSuite.login?.accessToken, 'signed in: the fault of the first suite is gone');
    assert.equal(cloud.url, firstSuite.url);
    const { state } = firstSuite;
    assert.deepEqual(
      state.requests.map((r) => `${r.path} ${r.body.phone}`),
      ['/api/user/auth/sendSmsCode 13800000002', '/api/user/auth/phoneLogin 13800000002'],
      "the later suite's requests, alone, at the first suite's double",
    );
    assert.deepEqual([...state.usersByPhone.keys()], ['13800000002']);
    assert.equal(state.userForBearer(`Bearer ${firstSuite.login.accessToken}`), null);
    assert.deepEqual(cloud.faults.list(), []);
  });
});

test("the double outlives the last suite's app", () => {
  assert.equal(laterSuite.notes.join(), 'app quit, double answering: true');
});

test('an app at the top level of a file keeps its user while a suite runs, and quits before the double closes', () => {
  // Run as a file of its own, not as a part of this one's report.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const run = spawnSync(process.execPath, [path.join(here, 'fixtures', 'appAtTopLevel.mjs')], {
    env,
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.match(run.stdout, /^the top level's user still known: true$/m);
  assert.match(run.stdout, /^app quit, double answering: true$/m);
});

describe("the port a server listens on is read from the server's own sockets", () => {
  // A server on the kernel's choice of port prints it; one that never listens lives beside this
  // process's own listening socket, which must not be taken for the child's.
  const cases = [
    [
      'a server on a port of the kernel’s choice',
      "const s = require('net').createServer().listen(0, '127.0.0.1', () => console.log(s.address().port))",
      (port, said) => assert.equal(port, Number(said)),
    ],
    [
      'a process that ends without listening',
      '',
      (port, said, error) => assert.match(error, /ended before it listened/),
    ],
    [
      'a process that lives and never listens',
      'setTimeout(() => {}, 60000); console.log("up")',
      (port, said, error) => assert.match(error, /did not listen within/),
    ],
  ];
  for (const [what, script, check] of cases) {
    test(what, async () => {
      const beside = net.createServer().listen(0, '127.0.0.1');
      await once(beside, 'listening');
      const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
      try {
        const said = script ? String((await once(child.stdout, 'data'))[0]).trim() : undefined;
        const found = await listeningPort(child, 2000).then(
          (port) => ({ port }),
          (e) => ({ error: e.message }),
        );
        check(found.port, said, found.error ?? '');
      } finally {
        child.kill();
        beside.close();
      }
    });
  }
});
