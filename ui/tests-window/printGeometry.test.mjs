// The geometry print pages in the real window with the real bridge: two disjoint cubes split into
// two real parts, and two measured cubes laid out apart on the build plate.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openSignedIn, signedInAppForTests } from './cloudSession.mjs';
import { cloudForTests, repoRoot } from './harness.mjs';
import { boxTriangles, cubeTriangles, writeStl } from './meshFixtures.mjs';
import { pageReads } from './pageReads.mjs';

const registry = readFileSync(path.join(repoRoot, 'bridge', 'src', 'actions', 'registry.cpp'), 'utf8');
const lacking = ['run_component_split', 'run_platform_nesting'].filter((a) => !registry.includes(a));
const skip = lacking.length > 0 && 'the bridge has no ' + lacking.join(', ');

const { app, session } = signedInAppForTests(cloudForTests(), '13822220032');
const { profile } = app;
const { button, press, textOf, waitForText } = pageReads(app);

/** Signs in with `storage` in local storage and opens `route`. */
const open = (route, storage) => openSignedIn(app.driver, session.login, route, storage);

/** Two 10 mm cubes 20 mm apart in one file. */
function twoCubes(file) {
  writeStl(file, [...boxTriangles(10), ...boxTriangles(10, [30, 0, 0])]);
}

test('two disjoint cubes split into two real parts', { skip, timeout: 120000 }, async () => {
  const input = path.join(profile.dir, 'pair.stl');
  twoCubes(input);
  await open('/printing/split', {
    'halvard-component-split': { modelPath: input, modelName: 'pair', sensitivity: 2, splitPlaneAngle: 0 },
  });
  await press(await button('自动拆分'));
  await waitForText('split-sums', /已选: 2 \/ 2/);
  const list = await textOf('split-parts');
  assert.doesNotMatch(await textOf('split-parts'), /—/, list);
  const badge = await app.driver.executeScript(
    'return [...document.querySelectorAll("[data-testid=engine-badge]")].map((b) => b.innerText).join()',
  );
  assert.doesNotMatch(badge, /模拟数据/);
});

test('two measured cubes lie apart on the plate', { skip, timeout: 120000 }, async () => {
  const input = path.join(profile.dir, 'cube20.stl');
  writeStl(input, cubeTriangles(20));
  await open('/printing/print-bed', { 'halvard-pipeline': { data: { repairedModel: input } } });
  await press(await button('+管线模型'));
  await app.driver.wait(async () => (await textOf('queue-summary')).startsWith('队列 1 项'), 30000);
  await press(await button('+管线模型'));
  await app.driver.wait(async () => (await textOf('queue-summary')).startsWith('队列 2 项'), 30000);
  const footprints = await app.driver.executeScript(
    'return [...document.querySelectorAll("[data-testid=queue-footprint]")].map((e) => e.innerText)',
  );
  assert.deepEqual(footprints, ['20×20×20mm', '20×20×20mm']);
  await press(await button('📐 自动排版'));
  await waitForText('layout-card', /已排布/);
  const boxes = await app.driver.executeScript(
    `return [...document.querySelectorAll('[data-testid=placed-item] rect')].map((r) =>
       ['x', 'y', 'width', 'height'].map((k) => Number(r.getAttribute(k))))`,
  );
  assert.ok(boxes.length >= 2, JSON.stringify(boxes));
  const [a, b] = boxes;
  const apart = a[0] + a[2] <= b[0] || b[0] + b[2] <= a[0] || a[1] + a[3] <= b[1] || b[1] + b[3] <= a[1];
  assert.ok(apart, JSON.stringify(boxes));
});
