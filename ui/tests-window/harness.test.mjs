// The harness's start sequence with a stand-in app that is up at once: what `setup` makes is there
// before the app starts, whatever the machine's speed, and is torn down only after the app quit.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { appForTests } from './harness.mjs';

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
