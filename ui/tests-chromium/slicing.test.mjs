// The slicing page in headless Chromium on the scripted host: a model's estimate, presets, a real
// slice handed to the Bambu page, and a failed slice falling back to the local estimate.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { bridgeMissing, CUBE_STL, openToolPage, outLine, stored, toastShown } from './toolPages.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const figures = async (page) =>
  Promise.all(['est-material', 'est-time', 'est-cost'].map((id) => page.getByTestId(id).innerText()));

test(
  'slicing: estimate, presets, a real slice prefilled on the Bambu page',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await openToolPage(h, '/printing/slice');
    const { page, host } = t;
    try {
      await page.getByText('选择模型文件配置切片参数').waitFor();
      const model = await host.putFile('models/cube.stl', CUBE_STL);
      await host.scenario({
        slice_estimate: [
          outLine({ type: 'complete', estimated_material: 12.5, estimated_time: 74, estimated_cost: 2 }),
        ],
      });
      host.answerOpen(model);
      await page.getByRole('button', { name: '选择文件' }).click();
      await page.getByTestId('tool-model-name').getByText('cube', { exact: true }).waitFor();
      await page.getByTestId('est-time').getByText('1h 14min').waitFor();
      assert.deepEqual(await figures(page), ['12.5 g', '1h 14min', '2 元']);
      assert.equal(await page.getByTestId('model-format').innerText(), 'STL');
      assert.deepEqual(host.sidecarRuns.at(-1), {
        action: 'slice_estimate',
        input: model,
        config: {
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
          supportEnabled: true,
          printerPreset: 'generic_fdm',
        },
      });

      // Without the switch the main button only explains: to turn the switch on when a slicer was
      // found, else to install one.
      const install = '开启“真实切片”可调用切片器 CLI 生成 .gcode（需安装 PrusaSlicer/OrcaSlicer/Bambu Studio）';
      host.setConverterStatus({
        cad_engine_available: false,
        slicer_available: true,
        slicers: { orca: false, prusa: true, bambu: false },
      });
      await page.getByRole('button', { name: '导出 G-code' }).click();
      await toastShown(page, '已检测到切片器：开启“真实切片”即可生成 .gcode');
      assert.equal(await page.getByTestId('toasts').getByText(install).count(), 0);
      host.setConverterStatus({ cad_engine_available: false, slicer_available: false });
      await page.getByRole('button', { name: '导出 G-code' }).click();
      await toastShown(page, install);

      // Presets: an empty name is refused, a named one saved and listed with its material.
      await page.getByRole('button', { name: '保存' }).click();
      await toastShown(page, '请输入预设名称');
      await page.getByLabel('预设名称').fill('  精细  ');
      await page.getByRole('button', { name: '保存' }).click();
      await toastShown(page, '预设已保存');
      assert.match(await page.getByTestId('slice-presets').innerText(), /精细\s*PLA/);
      assert.equal((await stored(page, 'halvard-slice-params')).state.presets[0].name, '精细');

      // A real slice with the Prusa preset.
      const gcode = await host.putFile('models/cube.gcode', 'G1 X0\n');
      const slicing = host.gate('slice');
      await host.scenario({
        slice_estimate: [
          outLine({ type: 'complete', estimated_material: 12.5, estimated_time: 74, estimated_cost: 2 }),
        ],
        gcode_slice: [
          slicing.step,
          outLine({
            type: 'complete',
            output_path: gcode,
            file_size: 6,
            estimated_time: 9,
            estimated_material: 1.2,
            layer_count: 100,
            engine: 'prusa-slicer',
          }),
        ],
      });
      await page.getByLabel('打印机').selectOption('prusa_mk4');
      await page.getByRole('switch', { name: '真实切片' }).check();
      await page.getByRole('button', { name: '真实切片' }).click();
      await page.getByTestId('busy-cover').getByText('切片中...').waitFor();
      await slicing.open();
      await page.getByTestId('slice-result').waitFor();
      assert.match(await page.getByTestId('slice-result').innerText(), /切片完成\s*prusa-slicer[\s\S]*100\s*层数/);
      assert.equal(await page.getByTestId('corner-note').innerText(), '切片完成 · prusa-slicer');
      const sliceRun = host.sidecarRuns.find((r) => r.action === 'gcode_slice');
      assert.equal(sliceRun.engine, 'prusa');
      assert.equal(sliceRun.config.travelSpeed, 120);

      await page.evaluate(() => (location.hash = '#/printing/bambu'));
      await page.getByTestId('tool-model-name').getByText('cube.gcode', { exact: true }).waitFor();
      assert.equal(await page.getByTestId('printer-configured').innerText(), '未配置');
      assert.equal(await page.getByRole('button', { name: '① dry-run 校验' }).isEnabled(), true);
      assert.equal(await page.getByRole('button', { name: '② 上传到打印机' }).isEnabled(), false);
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

test(
  'slicing: a slider drag starts one estimate, and a change ends the estimate in flight',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await openToolPage(h, '/printing/slice');
    const { page, host } = t;
    try {
      const model = await host.putFile('models/slow.stl', CUBE_STL);
      // Each estimate runs until the test lets it end.
      const running = host.gate('estimate');
      await host.scenario({
        slice_estimate: [
          running.step,
          outLine({ type: 'complete', estimated_material: 5, estimated_time: 10, estimated_cost: 1 }),
        ],
      });
      const estimates = () => host.sidecarRuns.filter((r) => r.action === 'slice_estimate');
      // Up to half a minute: a busy machine may take a while to start the bridge.
      const estimatesStarted = async (count) => {
        for (let i = 0; i < 600 && estimates().length < count; i++) await new Promise((r) => setTimeout(r, 50));
      };
      host.answerOpen(model);
      await page.getByRole('button', { name: '选择文件' }).click();
      await estimatesStarted(1);
      assert.equal(estimates().length, 1);

      // Five steps of one drag, closer together than the settling time: one estimate, and the one
      // in flight is ended through the host. The page makes the steps 50 ms apart, as a drag sends
      // them: five key presses from the test can lie further apart than the settling time on a busy
      // machine.
      await page.getByRole('tab', { name: '填充' }).click();
      await page.getByLabel('填充密度').evaluate(async (slider) => {
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        for (let i = 0; i < 5; i++) {
          if (i) await new Promise((r) => setTimeout(r, 50));
          setValue.call(slider, String(Number(slider.value) + Number(slider.step)));
          slider.dispatchEvent(new Event('input', { bubbles: true }));
        }
      });
      await estimatesStarted(2);
      // No third estimate once the second has ended and what the page did about it has come to rest.
      await running.open();
      await host.settled(page);
      assert.equal(estimates().length, 2);
      assert.equal(estimates()[1].config.infillDensity, 45);
      assert.equal(host.cancelledSidecarTasks.length, 1);
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

test(
  'slicing: a refused estimate and slice show the bridge text; a bridge that cannot start gives the marked local estimate',
  { skip: bridgeMissing, timeout: 90_000 },
  async () => {
    const t = await openToolPage(h, '/printing/slice');
    const { page, host } = t;
    try {
      const model = await host.putFile('models/resin.stl', CUBE_STL);
      await host.scenario({
        slice_estimate: [outLine({ type: 'error', code: 'ENGINE_MISSING', message: '估算不可用' })],
        gcode_slice: [outLine({ type: 'error', code: 'INVALID_PARAMS', message: '光敏树脂不能用 FDM 切片器切片' })],
      });
      host.answerOpen(model);
      await page.getByRole('button', { name: '选择文件' }).click();
      // The bridge refused the model: no figures, its words.
      await page.getByTestId('tool-error').getByText('无法估算：估算不可用').waitFor();
      assert.equal(await page.getByTestId('slice-estimate').count(), 0);

      // A bridge that cannot start: the local formula, marked as such. Resin: no speed, so no
      // local time or cost; the temperature sliders are off.
      host.refuseNextStart('sidecar 不存在: /opt/binaries/glb_optimizer_bridge');
      await page.getByRole('button', { name: '光敏树脂' }).click();
      await page.getByTestId('estimate-local').getByText('本地公式估算').waitFor();
      assert.deepEqual(await figures(page), ['27.4 g', '—', '—']);
      await page.getByRole('tab', { name: '温度' }).click();
      await page.getByText('光敏树脂不需要喷嘴/热床温度').waitFor();
      assert.equal(await page.getByLabel('喷嘴温度').isDisabled(), true);

      await page.getByRole('switch', { name: '真实切片' }).check();
      await page.getByRole('button', { name: '真实切片' }).click();
      await page.getByTestId('slice-error').getByText('光敏树脂不能用 FDM 切片器切片').waitFor();
      // Settings and presets are kept.
      assert.equal((await stored(page, 'halvard-slice-params')).state.config.material, 'Resin');
      assert.equal(await page.getByTestId('slice-result').count(), 0);
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);
