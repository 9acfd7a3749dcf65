// The real bridge program started by the real app: a repair, a conversion through the queue and a
// slice produce files on disk and true figures.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { appForTests, collectEvents } from './harness.mjs';
import { holedCubeTriangles, writeStl } from './meshFixtures.mjs';

// A 20 mm cube as binary STL; `dropLast` leaves a hole for the repair to close.
const cubeStl = (file, { dropLast = 0 } = {}) => writeStl(file, holedCubeTriangles(20, dropLast));

const app = appForTests();
const { profile } = app;

// Subscribes, starts the command and resolves with the events of its task up to the terminal one.
const runToEnd = (driver, event, command, args) => collectEvents(driver, { event, command, args, timeoutMs: 110000 });

const dev = { useDevMode: null, pythonPath: null, bridgeScript: null };

test('a repair closes the hole of a cube and writes the repaired model', { timeout: 120000 }, async () => {
  const input = path.join(profile.dir, 'holed.stl');
  cubeStl(input, { dropLast: 2 });
  const r = await runToEnd(app.driver, 'sidecar-progress', 'run_sidecar_task', {
    action: 'repair',
    params: { input, repairs: ['watertight', 'unify_normals'] },
    ...dev,
  });
  const done = r.events?.at(-1);
  assert.equal(done?.type, 'complete', JSON.stringify(r).slice(0, 2000));
  assert.equal(done.watertight, true);
  assert.equal(done.original_faces, 10);
  assert.ok(existsSync(done.output_path) && statSync(done.output_path).size > 84, done.output_path);
});

test('a conversion through the queue writes STL and GLB with its steps', { timeout: 120000 }, async () => {
  const input = path.join(profile.dir, 'cube.stl');
  cubeStl(input);
  const r = await runToEnd(app.driver, 'convert-progress', 'start_model_convert', {
    params: { input, target_ratio: 1 },
    timeoutSecs: 100,
    ...dev,
  });
  const done = r.events?.at(-1);
  assert.equal(done?.type, 'complete', JSON.stringify(r).slice(0, 2000));
  assert.ok(r.events.some((e) => e.type === 'progress'));
  assert.ok(r.events.some((e) => e.type === 'stats'));
  assert.equal(readFileSync(done.glb_path).subarray(0, 4).toString(), 'glTF');
  assert.ok(statSync(done.stl_path).size > 84);
  // The slot frees once the monitor has seen the process end, just after its last event.
  let queue;
  for (let i = 0; i < 50; i++) {
    queue = await app.driver.executeAsyncScript(
      `const done = arguments[0]; window.__CORVELA_INTERNALS__.invoke('get_convert_queue_info', {}).then(done);`,
    );
    if (queue.active_count === 0) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(queue, { active_count: 0, available: true, max_concurrent: 1 });
});

test('a slice with PrusaSlicer writes G-code whose layers follow the layer height', { timeout: 120000 }, async () => {
  const input = path.join(profile.dir, 'slice.stl');
  cubeStl(input);
  const config = {
    layerHeight: 0.2,
    infillDensity: 20,
    infillPattern: 'grid',
    wallCount: 3,
    topLayers: 4,
    bottomLayers: 4,
    printSpeed: 60,
    travelSpeed: 150,
    nozzleTemp: 210,
    bedTemp: 60,
    material: 'PLA',
    supportEnabled: false,
    printerPreset: 'generic_fdm',
  };
  const r = await runToEnd(app.driver, 'sidecar-progress', 'run_sidecar_task', {
    action: 'gcode_slice',
    params: { input, config, engine: 'prusa' },
    ...dev,
  });
  const done = r.events?.at(-1);
  assert.equal(done?.type, 'complete', JSON.stringify(r).slice(0, 2000));
  assert.equal(done.engine, 'prusa-slicer');
  assert.equal(done.layer_count, 100);
  const gcode = readFileSync(done.output_path, 'utf8');
  assert.equal(gcode.split('\n').filter((l) => l.startsWith(';LAYER_CHANGE')).length, 100);
});
