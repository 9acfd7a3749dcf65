// Every persisted tool store read back from what another version, or a hand, left in local storage:
// its main record replaced by a number, then a record missing most of its fields. The page draws
// with the stored values it can use and the defaults for the rest: no error screen, no script error,
// no "undefined" or "NaN" where a value was missing.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { bridgeMissing, openToolPage, toolHarness } from './toolPages.mjs';

const h = toolHarness();

// [route, storage key, version, the field holding the page's main record, a part of that record]
const STORES = [
  ['/modeling/repair', 'halvard-model-repair', 1, 'params', { inputPath: '/m/a.stl' }],
  ['/modeling/relief', 'halvard-relief', 0, 'params', { inputPath: '/m/a.png' }],
  ['/modeling/uv-unwrap', 'halvard-uv-unwrap', 0, 'params', { inputPath: '/m/a.stl' }],
  ['/modeling/hollow', 'halvard-hollow', 1, 'params', { inputPath: '/m/a.stl', strategy: 'infill' }],
  ['/modeling/size-tool', 'halvard-size-tool', 0, 'params', { inputPath: '/m/a.stl', targetSize: { width: 10 } }],
  ['/modeling/orientation', 'halvard-orientation', 0, 'result', { candidates: [{ id: 'a' }] }],
  ['/modeling/parametric-cad', 'halvard-parametric-cad', 0, 'params', { width: 30 }],
  ['/modeling/texture', 'halvard-texture', 0, 'config', { resolution: 512 }],
  ['/modeling/boolean', 'halvard-boolean', 0, 'operation', {}],
  ['/printing/split', 'halvard-component-split', 0, 'sensitivity', {}],
  ['/printing/multicolor', 'halvard-multi-color', 0, 'palette', [{}]],
  ['/printing/support', 'halvard-support-design', 0, 'config', { density: 0.5 }],
  ['/printing/slice', 'halvard-slice-params', 0, 'config', { layerHeight: 0.2 }],
  ['/printing/print-bed', 'halvard-print-bed', 0, 'queue', [{ name: '零件' }]],
  ['/cnc/step-convert', 'halvard-step-convert', 0, 'config', { tolerance: 0.05 }],
  ['/cnc/toolpath', 'halvard-toolpath', 0, 'config', { stepOver: 0.4 }],
  ['/cnc/strategy', 'halvard-machining-strategy', 0, 'strategies', [{ id: 's', tool: {} }]],
];

// The tool page, or the error screen that takes the place of the whole frame.
const toolPageOrErrorScreen = (page) =>
  page
    .getByTestId('tool-page')
    .or(page.getByRole('heading', { name: '应用出现异常' }))
    .first()
    .waitFor();

describe('a tool store restored from a stored state another version left', { skip: bridgeMissing }, () => {
  for (const [route, key, version, field, part] of STORES) {
    for (const [what, value] of [
      ['a number', 5],
      ['a part of its fields', part],
    ]) {
      test(`${route}: ${field} stored as ${what}`, { timeout: 60_000 }, async () => {
        const t = await openToolPage(h, route, {
          storage: { [key]: { state: { [field]: value }, version } },
          shown: toolPageOrErrorScreen,
        });
        try {
          assert.equal(
            await t.page.getByRole('heading', { name: '应用出现异常' }).count(),
            0,
            'the error screen shows',
          );
          // A value the record lacked reads as a default, never as "填充密度 undefined%".
          assert.doesNotMatch(await t.page.getByTestId('tool-page').innerText(), /undefined|NaN/);
          assert.deepEqual(t.problems, []);
        } finally {
          await t.close();
        }
      });
    }
  }
});
