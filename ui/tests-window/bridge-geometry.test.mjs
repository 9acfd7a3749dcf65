// The real app runs each geometry action of the real bridge on real files: hollowing, booleans,
// reliefs and UV layouts write files; parts, colours, supports and plate layouts report true figures.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { appForTests, collectEvents } from './harness.mjs';
import { boxTriangles, cubeTriangles, writeStl } from './meshFixtures.mjs';
import { writeGreyRampBmp, writeMaterialBlocks } from './models.mjs';

const app = appForTests();
const { profile } = app;
const file = (name) => path.join(profile.dir, name);

// One action through run_sidecar_task; its "complete" event, after checking that it is one and that
// the engine it names is a real one.
async function run(action, params) {
  const r = await collectEvents(app.driver, {
    event: 'sidecar-progress',
    command: 'run_sidecar_task',
    args: { action, params, useDevMode: null, pythonPath: null, bridgeScript: null },
    timeoutMs: 110000,
  });
  const events = r.events ?? [];
  const done = events.at(-1);
  assert.equal(done?.type, 'complete', JSON.stringify(r).slice(0, 2000));
  assert.ok(events.some((e) => e.type === 'progress'));
  if (done.engine !== undefined) assert.ok(!/mock|estimate/.test(done.engine), done.engine);
  return done;
}

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);

test('hollowing a 40 mm cube leaves a 2 mm shell in a new file', { timeout: 120000 }, async () => {
  writeStl(file('block.stl'), boxTriangles(40));
  const done = await run('hollow', {
    input: file('block.stl'),
    strategy: 'shell',
    wall_thickness: 2,
    output_format: 'stl',
    allow_mock: false,
  });
  near(done.original_volume, 64, 0.01, 'volume before');
  near(done.hollow_volume, 64 - 46.656, 0.3, 'volume after');
  assert.equal(done.watertight, true);
  assert.equal(statSync(done.output_path).size, done.hollow_file_size);
});

test('a boolean union of overlapping cubes writes the joined solid', { timeout: 120000 }, async () => {
  writeStl(file('a.stl'), boxTriangles(20));
  writeStl(file('b.stl'), boxTriangles(20, [10, 10, 10]));
  const done = await run('boolean', { input_a: file('a.stl'), input_b: file('b.stl'), operation: 'union' });
  near(done.volume_cm3, 15, 0.001, 'union volume');
  assert.equal(done.engine, 'cgal-corefinement');
  assert.ok(existsSync(done.output_path));
});

test('a relief plate is written at the asked size', { timeout: 120000 }, async () => {
  writeGreyRampBmp(file('ramp.bmp'), 120, 60);
  const output = file('ramp_relief.stl');
  const done = await run('relief', {
    input: file('ramp.bmp'),
    depth: 3,
    width: 60,
    height: 30,
    base_thickness: 1,
    smooth_strength: 0.2,
    detail_level: 'low',
    output,
  });
  assert.equal(done.output_path, output);
  near(done.dimensions.width, 60, 0.01, 'width');
  near(done.dimensions.height, 30, 0.01, 'height');
  assert.ok(done.face_count > 1000);
});

test('a box unwrap of a cube writes a GLB with six islands', { timeout: 120000 }, async () => {
  writeStl(file('cube.stl'), cubeTriangles(20));
  const output = file('cube_uv.glb');
  const done = await run('uv_unwrap', {
    input: file('cube.stl'),
    method: 'box',
    texel_density: 1024,
    seam_tolerance: 0.01,
    output,
  });
  assert.equal(done.island_count, 6);
  assert.ok(done.coverage > 0.5 && done.coverage < 1, String(done.coverage));
  assert.equal(readFileSync(output).subarray(0, 4).toString(), 'glTF');
});

test('parts by body and by colour', { timeout: 120000 }, async () => {
  writeStl(file('two.stl'), [...boxTriangles(20), ...boxTriangles(10, [40, 0, 0])]);
  const split = await run('component_split', { input: file('two.stl'), sensitivity: 2, splitPlaneAngle: 0 });
  assert.deepEqual(
    split.components.map((c) => c.volume),
    [8, 1],
  );
  writeMaterialBlocks(file('blocks.obj'), { red: [1, 0, 0], green: [0, 1, 0], blue: [0, 0, 1] });
  const colours = await run('multicolor_detect', { input: file('blocks.obj'), amsSlots: 4 });
  assert.deepEqual(colours.parts.map((p) => p.color).sort(), ['#0000ff', '#00ff00', '#ff0000']);
});

test('supports under an overhang and a plate layout', { timeout: 120000 }, async () => {
  // A 10 mm stem under a 40 mm bar: the bar's wings overhang the bed.
  writeStl(file('tee.stl'), [...boxTriangles([10, 10, 20], [-5, -5, 0]), ...boxTriangles([40, 10, 5], [-20, -5, 20])]);
  const supports = await run('support_generate', {
    input: file('tee.stl'),
    config: { type: 'line', density: 0.5, contactSize: 0.4, overhangAngle: 45, autoGenerate: false },
    excludeZones: [],
  });
  assert.ok(supports.support_count > 0);
  near(supports.support_volume / supports.support_count, Math.PI * 0.4 * 0.4 * 20, 0.1, 'volume per column');

  const layout = await run('platform_nesting', {
    models: [{ path: file('block.stl'), name: 'block', width: 55, depth: 41, height: 77, qty: 3 }],
    bed_width: 100,
    bed_depth: 100,
    bed_height: 100,
    spacing: 5,
  });
  // Measured on the file: 40 mm blocks, two by two on a 100 mm plate.
  assert.equal(layout.placed.length, 3);
  for (const p of layout.placed) assert.equal(p.footprint_w, 40);
  assert.deepEqual(layout.overflow, []);
  assert.ok(layout.estimated_time > 0);
});
