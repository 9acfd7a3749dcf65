// The pipeline store in the real app: what a page hands over survives a restart of the app.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeProfile, startApp, waitForHost } from './harness.mjs';
import { moduleScript } from './pageModules.mjs';

// The store's script builds once, while the first app starts.
const storeScript = moduleScript('stores/usePipelineStore.ts', '__corvelaPipeline');
storeScript.catch(() => {}); // a failed build fails the test that awaits it

async function withStore(profile, fn) {
  const app = await startApp({ profile });
  try {
    await waitForHost(app.driver);
    await app.driver.executeScript(await storeScript);
    return await fn(app.driver);
  } finally {
    await app.quit();
  }
}

test('slots and completion flags come back after a restart', { timeout: 120_000 }, async (t) => {
  const profile = makeProfile();
  t.after(() => profile.remove());
  await withStore(profile, (driver) =>
    driver.executeScript(`const s = window.__corvelaPipeline.usePipelineStore.getState();
      s.setSourceImage('/home/maker/图片/chair.png');
      s.setGeneratedModel('https://cdn.example.com/m/chair.glb?sig=1');
      s.setRepairedModel('/home/maker/out/chair_repaired.stl');
      s.setSourceImage(null);`),
  );
  const after = await withStore(profile, (driver) =>
    driver.executeScript(`const s = window.__corvelaPipeline.usePipelineStore.getState();
      return { data: s.data, m1: s.getStepStatus('M1'), m2: s.getStepStatus('M2'), model: s.getAvailableModel(),
               next: s.getNextActions().map((a) => a.label) };`),
  );
  assert.equal(after.data.sourceImage, null);
  assert.equal(after.data.generatedModel, 'https://cdn.example.com/m/chair.glb?sig=1');
  assert.equal(after.m1, 'done');
  assert.equal(after.m2, 'done');
  assert.equal(after.model, '/home/maker/out/chair_repaired.stl');
  assert.deepEqual(after.next, ['格式转换', '模型掏空', '尺寸工具', '切片参数']);
});
