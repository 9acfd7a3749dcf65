// The machining strategy, tool path, STEP conversion and parametric CAD pages in headless Chromium
// on the scripted host: each page's road, the red-box failures, cancellation, runs overtaken by a
// reset, outputs that would overwrite their input, and the plan's values in the tool path request.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { cubeGlb } from './viewerFixtures.mjs';
import {
  catchDownload,
  CUBE_STL,
  openToolPage,
  outLine,
  stored,
  toastShown,
  toolHarness,
  toolTestOptions,
  withToolPage,
} from './toolPages.mjs';

const h = toolHarness();
const opts = toolTestOptions;
const PROGRAM = Array.from({ length: 60 }, (_, i) => (i === 0 ? '; plate drill' : `G1 X${i} Y0 F300`)).join('\n');

/** Answers the next file dialog with `file` and presses the page's file button. */
async function pick(t, file) {
  t.host.answerOpen(file);
  await t.page.getByTestId('tool-file-row').getByRole('button').click();
  await t.page
    .getByTestId('tool-model-name')
    .getByText(file.replace(/^.*\/|\.[^.]*$/g, ''), { exact: true })
    .waitFor();
}

const errorBox = (page) => page.getByTestId('tool-error');

test(
  'machining plan → tool path: the plan’s drilling values reach the request, the bridge’s program is exported',
  opts,
  async () => {
    await withToolPage(h, '/cnc/strategy', async (t) => {
      const { page, host } = t;
      await page.getByRole('button', { name: '粗加工', exact: true }).click();
      await page.getByRole('button', { name: '钻孔', exact: true }).click();
      await page.getByRole('button', { name: '编辑' }).nth(1).click();
      await page.getByRole('tab', { name: '切削' }).click();
      await page.getByLabel('主轴转速').fill('4000');
      const plan = await catchDownload(page, () => page.getByRole('button', { name: '导出策略' }).click());
      assert.equal(plan.name, 'machining-strategy.json');
      const parsed = JSON.parse(plan.text);
      assert.deepEqual(Object.keys(parsed), ['modelName', 'strategies', 'exportedAt']);
      assert.deepEqual(
        parsed.strategies.map((s) => [s.operationType, s.spindleSpeed]),
        [
          ['roughing', 8000],
          ['drilling', 4000],
        ],
      );
      await toastShown(page, '策略配置已导出');

      await page.evaluate(() => (location.hash = '#/cnc/toolpath'));
      await page.getByText('刀具路径生成', { exact: true }).waitFor();
      const model = await host.putFile('jobs/plate.stl', CUBE_STL);
      const program = await host.putFile('jobs/plate.gcode', PROGRAM);
      await pick(t, model);
      await page.getByRole('button', { name: '钻孔', exact: true }).click();
      await page.getByLabel('抬刀高度').fill('8');
      assert.match(
        await page.getByTestId('toolpath-plan').innerText(),
        /^采用加工策略「钻孔」：Ø6 mm · 2 刃 · 4000 rpm/,
      );
      const running = host.gate('toolpath');
      await host.scenario({
        toolpath: [
          outLine({ type: 'progress', percent: 40, phase: '生成第 1 层路径' }),
          running.step,
          outLine({
            type: 'complete',
            output_path: program,
            gcode_lines: PROGRAM.split('\n'),
            stats: { total_lines: 60, rapid_moves: 3, cutting_moves: 56, tool_changes: 1, estimated_time: 125 },
            engine: 'occt-slicer',
          }),
        ],
      });
      await page.getByRole('button', { name: '生成刀具路径' }).click();
      await page.getByTestId('tool-percent').getByText('40%').waitFor();
      await running.open();
      await page.getByTestId('toolpath-done').getByText('路径生成完成 (60 行)').waitFor();
      const { config } = host.sidecarRuns[0];
      assert.equal(host.sidecarRuns[0].output, undefined, 'the bridge names a file that replaces nothing');
      assert.deepEqual(config, {
        strategy: 'drill',
        stockOffset: 2,
        clearanceHeight: 10,
        retractHeight: 8,
        leadIn: 'ramp',
        leadOut: 'arc',
        tool: { type: 'drill', diameter: 6, fluteCount: 2 },
        spindleSpeed: 4000,
        feedRate: parsed.strategies[1].feedRate,
        depthOfCut: parsed.strategies[1].depthOfCut,
        stepOver: parsed.strategies[1].stepOver,
      });
      const stats = await page.getByTestId('toolpath-stats').innerText();
      assert.match(stats, /2h 5min\s*预估时间/);
      assert.match(stats, /—\s*去重量/);
      await page.getByRole('button', { name: '展开' }).click();
      assert.deepEqual(await page.getByTestId('gcode-line').allInnerTexts(), PROGRAM.split('\n').slice(0, 50));

      const target = await host.putFile('exports/chosen.nc', '');
      host.answerSave(target);
      await page.getByRole('button', { name: '导出 .nc' }).click();
      await toastShown(page, '已导出 NC 文件');
      assert.equal(host.saveDialogs[0].defaultPath, 'plate.nc');
      assert.equal(await readFile(target, 'utf8'), PROGRAM);
      assert.deepEqual((await stored(page, 'halvard-toolpath')).state, {
        config: {
          strategy: 'drill',
          stockOffset: 2,
          clearanceHeight: 10,
          retractHeight: 8,
          leadIn: 'ramp',
          leadOut: 'arc',
        },
      });
    });
  },
);

test(
  'tool path: runs that end at once, fail, are cancelled or are refused, or leave nothing to export',
  opts,
  async () => {
    await withToolPage(h, '/cnc/toolpath', async (t) => {
      const { page, host } = t;
      await pick(t, await host.putFile('jobs/block.stl', CUBE_STL));
      // Done before the start has answered, by a simulated engine: the run ends, the export saves nothing.
      await host.scenario({ toolpath: [outLine({ type: 'complete', gcode_lines: ['G0 Z10'], engine: 'mock' })] });
      await page.getByRole('button', { name: '生成刀具路径' }).click();
      await page.getByRole('button', { name: '重新生成' }).waitFor();
      await page.getByRole('button', { name: '导出 .gcode' }).click();
      await toastShown(page, '没有可导出的刀具路径');
      assert.deepEqual(host.saveDialogs, []);

      const runButton = page.getByRole('button', { name: /^(生成刀具路径|重新生成)$/ });
      const failures = [
        [
          [outLine({ type: 'error', code: 'INVALID_PARAMS', message: '抬刀高度不能高于安全高度' }), { exit: 1 }],
          '抬刀高度不能高于安全高度',
        ],
        [[outLine({ type: 'cancelled' })], '任务已取消'],
      ];
      for (const [steps, text] of failures) {
        await host.scenario({ toolpath: steps });
        await runButton.click();
        await errorBox(page).getByText(text, { exact: true }).waitFor();
        assert.equal(await runButton.isEnabled(), true);
      }
      host.refuseNextStart('找不到模型处理工具');
      await runButton.click();
      await errorBox(page).getByText('找不到模型处理工具', { exact: true }).waitFor();
    });
  },
);

test(
  'STEP conversion: the real engine’s solid, failures in the red box, an open mesh kept as an amber shell',
  opts,
  async () => {
    await withToolPage(h, '/cnc/step-convert', async (t) => {
      const { page, host } = t;
      const model = await host.putFile('parts/gear.stl', CUBE_STL);
      await pick(t, model);
      await host.scenario({
        step_convert: [
          outLine({ type: 'progress', percent: 30, phase: '缝合面片' }),
          outLine({
            type: 'complete',
            output_path: model.replace(/\.stl$/, '.step'),
            file_size: 2048,
            surface_count: 6,
            facts: { bbox: { size: [20, 20, 20] }, volume: 8000, solid_count: 1, face_count: 6 },
            engine: 'occt-faceted',
          }),
        ],
      });
      await page.getByRole('button', { name: '开始转换' }).click();
      await page.getByTestId('step-engine').getByText('OCCT 真实转换').waitFor();
      assert.equal(host.sidecarRuns[0].output, undefined, 'the bridge names a file that replaces nothing');
      assert.match(await page.getByTestId('step-facts').innerText(), /20\.0×20\.0×20\.0[\s\S]*8\.00[\s\S]*1 \/ 6/);
      assert.equal((await stored(page, 'halvard-pipeline')).state.data.stepModel, model.replace(/\.stl$/, '.step'));

      const runButton = page.getByRole('button', { name: /^(开始转换|重新转换)$/ });
      for (const [steps, text] of [
        [
          [outLine({ type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件' }), { exit: 1 }],
          '[LOAD_FAILED] 无法读取模型文件',
        ],
        [[outLine({ type: 'cancelled' })], '任务已取消'],
      ]) {
        await host.scenario({ step_convert: steps });
        await runButton.click();
        await errorBox(page).getByText(text, { exact: true }).waitFor();
        assert.equal(await runButton.isEnabled(), true);
      }

      // An open mesh comes back as a shell: amber, and the STEP slot keeps the solid from before.
      const open = model.replace(/gear\.stl$/, 'box.step');
      await host.scenario({
        step_convert: [outLine({ type: 'complete', output_path: open, closed: false, engine: 'occt-faceted' })],
      });
      await runButton.click();
      await page.getByTestId('step-open').getByText('转换完成（非封闭实体）', { exact: true }).waitFor();
      assert.match(await page.getByTestId('step-open').getAttribute('class'), /text-amber/);
      assert.equal((await stored(page, 'halvard-pipeline')).state.data.stepModel, model.replace(/\.stl$/, '.step'));
    });
  },
);

test(
  'STEP conversion: another model picked after a result shows nothing of it, and the bar hands it on',
  opts,
  async () => {
    // A model in the pipeline, so that the bar offers the model tools.
    const pipeline = { state: { data: { generatedModel: '/old/robot.glb' } }, version: 0 };
    const t = await openToolPage(h, '/cnc/step-convert', { storage: { 'halvard-pipeline': pipeline } });
    try {
      const { page, host } = t;
      const gear = await host.putFile('parts/gear.stl', CUBE_STL);
      const box = await host.putFile('parts/box.stl', CUBE_STL);
      await pick(t, gear);
      await host.scenario({
        step_convert: [
          outLine({
            type: 'complete',
            output_path: gear.replace(/\.stl$/, '.step'),
            file_size: 2048,
            surface_count: 6,
            facts: { bbox: { size: [20, 20, 20] }, volume: 8000, solid_count: 1, face_count: 6 },
            engine: 'occt-faceted',
          }),
        ],
      });
      await page.getByRole('button', { name: '开始转换' }).click();
      await page.getByTestId('step-done').waitFor();
      await page.getByTestId('step-facts').waitFor();

      await pick(t, box);
      for (const id of ['step-done', 'step-stats', 'step-facts'])
        assert.equal(await page.getByTestId(id).count(), 0, id);
      assert.equal(await page.getByRole('button', { name: '开始转换' }).count(), 1);
      await page
        .getByTestId('pipeline-action-bar')
        .getByRole('button', { name: /尺寸工具/ })
        .click();
      await page.locator('[data-testid="page:/modeling/size-tool"]').waitFor();
      await page.getByTestId('tool-model-name').getByText('box', { exact: true }).waitFor();
      assert.deepEqual(t.problems, []);
    } finally {
      await t.close();
    }
  },
);

test(
  'parametric CAD: a template part previewed and handed on, the script error, a draft, a run overtaken by reset',
  opts,
  async () => {
    await withToolPage(h, '/modeling/parametric-cad', async (t) => {
      const { page, host } = t;
      const step = await host.putFile('cad/cylinder.step', 'ISO-10303-21;');
      const glb = await host.putFile('cad/cylinder.glb', cubeGlb(30));
      const writing = host.gate('cad');
      await host.scenario({
        cad_generate: [
          outLine({ type: 'progress', percent: 45, phase: '写出 STEP' }),
          writing.step,
          outLine({
            type: 'complete',
            output_path: step,
            file_size: 1536,
            secondary: { glb },
            facts: { bbox: { size: [30, 30, 40] }, face_count: 3, solid_count: 1 },
            engine: 'occt',
          }),
        ],
      });
      await page.getByRole('button', { name: '圆柱柱体', exact: true }).click();
      await page.getByRole('button', { name: '生成 STEP' }).click();
      await page.getByTestId('tool-phase').getByText('写出 STEP').waitFor();
      await writing.open();
      await page.getByTestId('cad-done').getByText('生成完成 · STEP + 派生格式').waitFor();
      assert.deepEqual(host.sidecarRuns[0], {
        action: 'cad_generate',
        template: 'cylinder',
        params: { radius: 15, height: 40, bore: 0 },
        exports: ['stl', 'glb'],
      });
      assert.equal(
        await page
          .getByTestId('cad-facts')
          .innerText()
          .then((s) => s.replace(/\s+/g, ' ')),
        '30×30×40 包围盒 mm 3 面数 1 实体数 1.5 KB STEP 大小',
      );
      assert.equal(
        await page
          .getByTestId('cad-info')
          .innerText()
          .then((s) => s.replace(/\s+/g, '')),
        '模板轨已生成·圆柱柱体',
      );
      await page.getByTestId('model-viewer-stage').waitFor();
      assert.equal(await page.getByTestId('model-viewer-failed').count(), 0);
      const { data } = (await stored(page, 'halvard-pipeline')).state;
      assert.deepEqual([data.generatedModel, data.stepModel], [glb, step]);

      // Script mode: the bridge's own error, the script kept.
      await host.scenario({
        cad_generate: [
          outLine({
            type: 'error',
            code: 'CAD_SCRIPT_UNSUPPORTED',
            message: '本机未安装 build123d 建模引擎，无法运行源码脚本；请改用模板模式生成',
          }),
          { exit: 1 },
        ],
      });
      await page.getByRole('button', { name: /^AI草稿/ }).click();
      await page.getByRole('textbox', { name: '描述提示词' }).fill('photo frame\rimport os');
      await page.getByRole('button', { name: '生成源码草稿' }).click();
      await toastShown(page, '已按关键词匹配到「相框」模板生成草稿');
      const source = await page.getByRole('textbox', { name: 'build123d 源码' }).inputValue();
      assert.equal(source.split(/\r\n|\r|\n/)[1], '# 提示词: photo frame import os');
      await page.getByRole('button', { name: '重新生成' }).click();
      await errorBox(page)
        .getByText('本机未安装 build123d 建模引擎，无法运行源码脚本；请改用模板模式生成', { exact: true })
        .waitFor();
      assert.deepEqual(host.sidecarRuns[1], { action: 'cad_generate', source, params: {}, exports: ['stl', 'glb'] });
      assert.equal(await page.getByRole('textbox', { name: 'build123d 源码' }).inputValue(), source);
      assert.equal((await stored(page, 'halvard-parametric-cad')).state.source, source);

      const overtaken = host.gate('overtaken');
      await host.scenario({ cad_generate: [overtaken.step, outLine({ type: 'complete', output_path: step })] });
      await page.getByRole('button', { name: '生成 STEP' }).click();
      await page.getByTestId('tool-progress').waitFor();
      await page.getByRole('button', { name: '重置' }).click();
      await overtaken.open();
      await host.settled(page);
      assert.equal(await page.getByTestId('cad-facts').count(), 0);
      assert.equal(await page.getByTestId('tool-progress').count(), 0);
    });
  },
);
