// The print preparation pages in headless Chromium on the scripted host: supports, colours, the
// build plate, the component split and the Bambu stages, each on its road and its failures.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  catchDownload,
  CUBE_STL,
  outLine,
  stored,
  toastShown,
  toolHarness,
  toolTestOptions,
  withToolPage,
} from './toolPages.mjs';

const h = toolHarness();
const opts = toolTestOptions;

test('support design: bridge figures, a refusal shown, the local estimate marked mock, the plan', opts, async () => {
  await withToolPage(h, '/printing/support', async (t) => {
    const { page, host } = t;
    const model = await host.putFile('models/bracket.stl', CUBE_STL);
    await host.scenario({
      support_generate: [
        outLine({
          type: 'complete',
          support_count: 12,
          support_volume: 340,
          material_increase: 0.4,
          time_increase: 3,
          engine: 'cgal',
        }),
      ],
    });
    host.answerOpen(model);
    await page.getByRole('button', { name: '选择文件' }).click();
    assert.equal(await page.getByRole('button', { name: '导出方案' }).isDisabled(), true);
    await page.getByRole('button', { name: '自动生成支撑' }).click();
    await page.getByTestId('support-stats').waitFor();
    assert.match(await page.getByTestId('support-stats').innerText(), /真实计算[\s\S]*12\s*支撑数[\s\S]*340 mm³/);
    assert.equal(await page.getByTestId('corner-note').innerText(), '已生成 12 个支撑');

    const plan = await catchDownload(page, () => page.getByRole('button', { name: '导出方案' }).click());
    assert.equal(plan.name, 'bracket-design.json');
    const parsed = JSON.parse(plan.text);
    assert.deepEqual(Object.keys(parsed), ['modelName', 'config', 'excludeZones', 'stats', 'exportedAt']);
    assert.deepEqual(parsed.stats, { supportCount: 12, supportVolume: 340, materialIncrease: 0.4, timeIncrease: 3 });
    await toastShown(page, '支撑方案已导出');

    // The bridge refuses the model: its words, no made-up figures.
    await host.scenario({ support_generate: [outLine({ type: 'error', code: 'LOAD_FAILED', message: '无法读取' })] });
    await page.getByRole('button', { name: '重新生成' }).click();
    await page.getByTestId('tool-error').getByText('无法读取').waitFor();
    assert.equal(await page.getByTestId('support-stats').getByText('模拟数据').count(), 0);

    // Only a bridge that cannot start gives way to the local estimate.
    host.refuseNextStart('sidecar 不存在: /opt/binaries/glb_optimizer_bridge');
    await page.getByRole('button', { name: '重新生成' }).click();
    await page.getByTestId('support-stats').getByText('模拟数据').waitFor();
    assert.equal(await page.getByTestId('tool-error').count(), 0);
    assert.match(
      await page.getByTestId('support-stats').innerText(),
      /20\s*支撑数[\s\S]*150 mm³[\s\S]*0.2 g[\s\S]*0 min/,
    );
    await page.getByRole('button', { name: '清除支撑' }).click();
    assert.equal(await page.getByRole('button', { name: '导出方案' }).isDisabled(), true);
  });
});

test('multi-colour: refusal shown, mock parts without a bridge, colour edits, palettes, scheme', opts, async () => {
  await withToolPage(h, '/printing/multicolor', async (t) => {
    const { page, host } = t;
    const model = await host.putFile('models/figure.stl', CUBE_STL);
    await host.scenario({
      multicolor_detect: [outLine({ type: 'error', code: 'LOAD_FAILED', message: '无法读取模型' })],
    });
    host.answerOpen(model);
    await page.getByRole('button', { name: '选择文件' }).click();
    await page.getByTestId('tool-error').getByText('无法读取模型').waitFor();
    assert.equal(await page.getByText('模拟数据').count(), 0);

    host.refuseNextStart('sidecar 不存在: /opt/binaries/glb_optimizer_bridge');
    host.answerOpen(model);
    await page.getByRole('button', { name: '选择文件' }).click();
    await page.getByText('部件颜色 (8)').waitFor();
    assert.equal(await page.getByTestId('tool-error').count(), 0);
    assert.match(await page.getByTestId('color-parts').innerText(), /头部[\s\S]*配饰/);
    await page.getByText('模拟数据').waitFor();

    // The editor offers amsSlots × 2 palette colours; a typed hex without "#" is applied.
    await page.getByRole('button', { name: '编辑' }).first().click();
    assert.equal(await page.getByTestId('color-editor').getByRole('button', { name: /^#/ }).count(), 8);
    await page.getByTestId('color-editor').getByPlaceholder('#ff5500').fill('ff5500');
    await page.getByRole('button', { name: '应用' }).click();
    assert.match(await page.getByTestId('color-parts').innerText(), /头部\s*#ff5500/);

    await page.getByLabel('添加颜色').fill('zz');
    await page.getByRole('button', { name: '添加' }).click();
    await toastShown(page, '请输入有效的 HEX 颜色 (如 #ff5500)');
    await page.getByLabel('添加颜色').fill('#ef4444');
    await page.getByRole('button', { name: '添加' }).click();
    await toastShown(page, '该颜色已在调色板中');

    const scheme = await catchDownload(page, () => page.getByRole('button', { name: '导出方案' }).click());
    assert.equal(scheme.name, 'figure-scheme.json');
    assert.equal(JSON.parse(scheme.text).parts.length, 8);
  });
});

test('build plate: measured footprints, a layout drawn to scale, an unmeasurable file left out', opts, async () => {
  await withToolPage(h, '/printing/print-bed', async (t) => {
    const { page, host } = t;
    const a = await host.putFile('models/a.stl', CUBE_STL);
    const b = await host.putFile('models/b.glb', CUBE_STL);
    const bad = await host.putFile('models/bad.stl', 'broken');
    await host.scenario({
      size_tool: [outLine({ type: 'complete', original: { width: 20, height: 10, depth: 30 } })],
      platform_nesting: [
        outLine({ type: 'progress', percent: 40, phase: '排布中' }),
        { sleep_ms: 500 },
        outLine({
          type: 'complete',
          placed: [
            {
              id: 'p1',
              model_path: a,
              name: 'a.stl',
              x: 5,
              y: 5,
              footprint_w: 20,
              footprint_d: 10,
              height: 30,
              quantity: 1,
              color: '#22c55e',
            },
          ],
          overflow: ['b.glb'],
          utilization: 12.5,
          estimated_time: 125,
        }),
      ],
    });
    // The first file's measuring fails: it is left out with a toast, the others are queued.
    host.refuseNextStart('无法读取模型文件');
    host.answerOpen([bad, a, b]);
    await page.getByRole('button', { name: '添加模型文件' }).first().click();
    await toastShown(page, '无法测量模型尺寸：bad.stl：无法读取模型文件');
    await page.getByTestId('queue-footprint').nth(1).waitFor();
    const footprints = await page.getByTestId('queue-footprint').allInnerTexts();
    assert.deepEqual(footprints, ['20×10×30mm', '20×30×10mm']);

    await page.getByRole('button', { name: '📐 自动排版' }).click();
    await page.getByTestId('layout-card').waitFor();
    assert.match(await page.getByTestId('layout-card').innerText(), /12.5%[\s\S]*1 项[\s\S]*1 项[\s\S]*2h 5m/);
    assert.equal(await page.getByTestId('overflow').innerText(), '⚠ 以下模型超出平台：b.glb');
    // 20 mm at 2.2 px per mm.
    assert.equal(await page.getByTestId('placed-item').locator('rect').getAttribute('width'), '44');
    assert.equal(await page.locator('[data-grid="v"]').count(), 4);
    const run = host.sidecarRuns.find((r) => r.action === 'platform_nesting');
    assert.deepEqual(run.models[1], { path: b, name: 'b.glb', width: 20, depth: 30, height: 10, qty: 1 });
    assert.deepEqual((await stored(page, 'halvard-print-bed')).state.queue.length, 2);

    await host.scenario({ platform_nesting: [outLine({ type: 'error', code: 'X', message: '排版引擎失败' })] });
    await page.getByRole('button', { name: '重新自动排版' }).click();
    await page.getByTestId('tool-error').getByText('排版引擎失败').waitFor();
    // The earlier layout stays.
    await page.getByTestId('layout-card').waitFor();
  });
});

test('component split: a signed-in FBX split in the cloud, charged its price; an STL by the bridge', opts, async () => {
  await withToolPage(h, '/printing/split', async (t) => {
    const { page, host } = t;
    const fbx = await host.putFile(
      'models/robot.fbx',
      Buffer.concat([Buffer.from('Kaydara FBX Binary  \0'), Buffer.alloc(64)]),
    );
    host.answerOpen(fbx);
    await page.getByRole('button', { name: '选择文件' }).click();
    const cost = await page.getByTestId('split-cost').innerText();
    const price = Number(/🪙 (\d+) 金币/.exec(cost)?.[1]);
    assert.ok(price > 0, cost);
    const ledger = async () => (await h.cloud.control('GET', 'ledger?phone=13900139000')).goldBalance;
    const before = await ledger();
    await page.getByRole('button', { name: '自动拆分' }).click();
    await page.getByTestId('split-parts').waitFor({ timeout: 60_000 });
    await page.getByText('云端 AI').first().waitFor();
    const parts = await page.getByTestId('split-parts').locator('li').count();
    assert.ok(parts >= 2, `parts: ${parts}`);
    assert.equal(host.sidecarRuns.length, 0);
    // The double charged the asked price once the task completed; the badge re-reads the balance.
    assert.equal(before - (await ledger()), price);
    await page.waitForFunction(
      (expected) => document.querySelector('[data-testid="coin-badge"]')?.textContent.includes(String(expected)),
      before - price,
    );

    const stl = await host.putFile('models/two.stl', CUBE_STL);
    await host.scenario({
      component_split: [
        outLine({
          type: 'complete',
          engine: 'cgal',
          components: [
            { id: 'c1', name: '左', volume: 8, faces: 12 },
            { id: 'c2', name: '右', volume: 8, faces: 12 },
          ],
        }),
      ],
    });
    host.answerOpen(stl);
    await page.getByRole('button', { name: '选择文件' }).click();
    assert.equal(await page.getByTestId('split-cost').innerText(), '本次预计消耗：免费 · 本地分析');
    await page.getByRole('button', { name: '自动拆分' }).click();
    await page.getByText('组件列表 (2)').waitFor();
    assert.match(
      await page.getByTestId('split-sums').innerText(),
      /已选: 2 \/ 2[\s\S]*总面数: 24[\s\S]*总体积: 16 cm³/,
    );
    await page.getByRole('button', { name: '合并选中 (2)' }).click();
    await page.getByText('组件列表 (1)').waitFor();

    // A refusal of the model is shown, not replaced by made-up parts; a bridge that cannot start is.
    await host.scenario({
      component_split: [outLine({ type: 'error', code: 'LOAD_FAILED', message: '模型无法读取' })],
    });
    await page.getByRole('button', { name: '自动拆分' }).click();
    await page.getByTestId('tool-error').getByText('模型无法读取').waitFor();
    assert.equal(await page.getByTestId('split-parts').count(), 0);
    host.refuseNextStart('sidecar 不存在: /opt/binaries/glb_optimizer_bridge');
    await page.getByRole('button', { name: '自动拆分' }).click();
    await page.getByText('组件列表 (5)').waitFor();
    await page.getByText('模拟数据').waitFor();
    assert.equal(await page.getByTestId('tool-error').count(), 0);
  });
});

test(
  'Bambu: dry run with an empty printer, the code kept by the host, a confirmed start, a changed certificate',
  opts,
  async () => {
    await withToolPage(h, '/printing/bambu', async (t) => {
      const { page, host } = t;
      const gcode = await host.putFile('models/part.gcode', ';LAYER:0\nG1 X1 E1\n');
      host.answerOpen(gcode);
      await page.getByRole('button', { name: '选择 gcode', exact: true }).click();
      await host.scenario({
        bambu_send: [
          outLine({
            type: 'complete',
            stage: '{{stage}}',
            message: '校验通过',
            validation: { file_size: 1536, has_layer_marker: true, has_extrusion: true },
          }),
        ],
      });
      await page.getByLabel('IP 地址').fill('127.0.0.1');
      await page.getByLabel('序列号 (serial)').fill('01S00C123');
      assert.equal(await page.getByRole('button', { name: '② 上传到打印机' }).isDisabled(), true);
      await page.getByLabel('Access Code').fill('12345678');
      await page.getByLabel('名称（可选）').click();
      await page.getByTestId('printer-configured').getByText('已配置').waitFor();
      assert.equal(host.printerCodes.get('01S00C123'), '12345678');
      const saved = await stored(page, 'halvard-bambu');
      assert.equal(saved.state.printer.accessCode, '');
      assert.ok(!JSON.stringify(saved).includes('12345678'));

      await page.getByRole('button', { name: '① dry-run 校验' }).click();
      await page.getByTestId('send-result').waitFor();
      assert.match(await page.getByTestId('send-result').innerText(), /dry-run\s*校验通过[\s\S]*1.5 KB[\s\S]*层标记 ✓/);
      assert.deepEqual(host.sidecarRuns.at(-1).printer, {});

      // "取消" sends nothing; "确认启动" sends a confirmed start without the code.
      const runs = host.sidecarRuns.length;
      await page.getByRole('button', { name: '③ 启动打印' }).click();
      await page.getByRole('button', { name: '取消' }).click();
      assert.equal(host.sidecarRuns.length, runs);
      await host.scenario({
        bambu_send: [
          outLine({
            type: 'complete',
            stage: 'start',
            started: true,
            message: '打印已启动',
            tls_pins: { ftps: 'aa'.repeat(32) },
          }),
        ],
      });
      await page.getByRole('button', { name: '③ 启动打印' }).click();
      await page.getByRole('button', { name: '确认启动' }).click();
      await page.getByTestId('corner-note').getByText('已启动').waitFor();
      const start = host.sidecarRuns.at(-1);
      assert.equal(start.confirm, true);
      assert.equal(start.printer.accessCode, undefined);
      assert.equal((await stored(page, 'halvard-bambu')).state.printer.tlsPins.ftps, 'aa'.repeat(32));

      await host.scenario({
        bambu_send: [
          outLine({
            type: 'error',
            code: 'PRINTER_CERT_CHANGED',
            message: '打印机的 TLS 证书与上次记录的不一致，已中止',
          }),
        ],
      });
      await page.getByRole('button', { name: '② 上传到打印机' }).click();
      await page.getByTestId('tool-error').getByText('打印机的 TLS 证书与上次记录的不一致，已中止').waitFor();
      assert.deepEqual(host.sidecarRuns.at(-1).printer.tlsPins, { ftps: 'aa'.repeat(32) });
      page.once('dialog', (d) => d.accept());
      await page.getByRole('button', { name: '重新信任证书' }).click();
      await page.getByTestId('tool-error').waitFor({ state: 'detached' });
      assert.deepEqual((await stored(page, 'halvard-bambu')).state.printer.tlsPins, {});
    });
  },
);
