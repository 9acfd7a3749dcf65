// The build-plate store: footprints by format, the drawing's grid and labels, the layout call and
// its failures, a plate change dropping an older layout, and models at web addresses measured and laid
// out from their local copies.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { forgetRemoteInputs } from '../../services/remoteInput';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installPluginHost } from '../../test-support/fakePlugins';
import { installHeldBridge } from '../../test-support/heldBridge';
import { footprintOf, gridLines, itemLabel, measureFootprint, usePrintBedStore } from './usePrintBedStore';

const s = () => usePrintBedStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));
const box = { x: 10, y: 20, z: 30 };

beforeEach(() => {
  localStorage.clear();
  s().reset();
});
afterEach(() => removeFakeHost());

describe('footprints', () => {
  it.each([
    ['/m/a.stl', { width: 10, depth: 20, height: 30 }],
    ['/m/a.OBJ', { width: 10, depth: 20, height: 30 }],
    ['/m/a.glb', { width: 10, depth: 30, height: 20 }],
    ['/m/a.gltf', { width: 10, depth: 30, height: 20 }],
  ])('%s stands as %j', (path, expected) => expect(footprintOf(path, box)).toEqual(expected));

  it('measures with the size tool and refuses an unmeasurable model', async () => {
    const { emit, sent } = installHeldBridge();
    const ok = measureFootprint('/m/cube.glb');
    await flush();
    expect(sent[0]).toMatchObject({ input: '/m/cube.glb', operation: 'analyze' });
    emit(1, { type: 'complete', original: { width: 20, height: 10.04, depth: 30 } });
    expect(await ok).toEqual({ width: 20, depth: 30, height: 10 });
    const bad = measureFootprint('/m/broken.stl');
    await flush();
    emit(2, { type: 'error', code: 'LOAD_FAILED', message: '无法读取模型文件' });
    await expect(bad).rejects.toThrow('无法读取模型文件');
  });
});

describe('drawing', () => {
  it.each([
    [220, [50, 100, 150, 200]],
    [335, [50, 100, 150, 200, 250, 300]],
    [200, [50, 100, 150, 200]],
    [49, []],
  ])('a %s mm side has grid lines at %j', (mm, lines) => expect(gridLines(mm)).toEqual(lines));

  it.each([
    ['cube', 22, 50, null],
    ['cube', 31, 20, null],
    ['cube', 66, 40, { text: 'cube', size: 11 }],
    ['abcdefghijkl', 42, 40, { text: 'abcdefghij…', size: 7 }],
  ])('%s drawn %s×%s px is labelled %j', (name, w, d, label) => expect(itemLabel(name, w, d)).toEqual(label));
});

describe('layout', () => {
  it('an empty queue is an error without a bridge call', async () => {
    const { sent } = installHeldBridge();
    await s().runNesting();
    expect(s()).toMatchObject({ status: 'error', error: '请先添加模型到队列' });
    expect(sent).toEqual([]);
  });

  it('sends the queue and the plate, reads the placement', async () => {
    const { emit, sent } = installHeldBridge();
    s().addToQueue('a.stl', '/m/a.stl', 20, 20, 20);
    const run = s().runNesting();
    await flush();
    expect(sent[0]).toEqual({
      models: [{ path: '/m/a.stl', name: 'a.stl', width: 20, depth: 20, height: 20, qty: 1 }],
      bed_width: 220,
      bed_depth: 220,
      bed_height: 250,
      spacing: 5,
    });
    emit(1, { type: 'progress', percent: 50, phase: '排布' });
    await flush();
    expect(s()).toMatchObject({ progress: 50, phase: '排布' });
    emit(1, {
      type: 'complete',
      placed: [{ id: 'i1', model_path: '/m/a.stl', name: 'a.stl', x: 5, y: 5, footprint_w: 20, footprint_d: 20 }],
      utilization: 0.8,
    });
    await run;
    expect(s().status).toBe('success');
    expect(s().result).toMatchObject({ overflow: [], utilization: 0.8, estimatedTime: 0 });
    expect(s().result?.placed[0]).toMatchObject({ id: 'i1', modelPath: '/m/a.stl', footprintW: 20, x: 5 });
  });

  it('a failure keeps the earlier result and shows the message', async () => {
    const { emit } = installHeldBridge();
    s().addToQueue('a.stl', '/m/a.stl', 20, 20, 20);
    let run = s().runNesting();
    await flush();
    emit(1, { type: 'complete', placed: [] });
    await run;
    run = s().runNesting();
    await flush();
    emit(2, { type: 'error', code: 'X', message: '排版失败' });
    await run;
    expect(s()).toMatchObject({ status: 'error', error: '排版失败', result: { placed: [] } });
  });

  it('a plate change drops a running layout', async () => {
    const { emit } = installHeldBridge();
    s().addToQueue('a.stl', '/m/a.stl', 20, 20, 20);
    const run = s().runNesting();
    await flush();
    s().setBedPreset(5);
    emit(1, { type: 'complete', placed: [{ id: 'late' }] });
    await run;
    expect(s()).toMatchObject({ result: null, status: 'idle', bed: { label: 'Bambu X1 Carbon (335×200)' } });
  });

  it('keeps plate, spacing and queue across a restart', () => {
    s().setBedPreset(2);
    s().setSpacing(9);
    s().addToQueue('a.stl', '/m/a.stl', 1, 2, 3);
    const { state } = JSON.parse(localStorage.getItem('halvard-print-bed')!);
    expect(state).toEqual({ bed: s().bed, spacing: 9, queue: s().queue, ownerId: null });
  });
});

describe('measuring', () => {
  const measured = { type: 'complete', original: { width: 20, height: 10, depth: 30 } };

  it.each([
    ['"重新排版"', () => s().reset(), []],
    ['leaving the page', () => s().stopMeasuring(), ['a.stl']],
  ])('%s mid-measure queues nothing more', async (_case, stop, queued) => {
    const { emit, sent } = installHeldBridge();
    const done = s().addMeasured(['/m/a.stl', '/m/b.stl', '/m/c.stl'], (p) => p.slice(3));
    await flush();
    emit(1, measured);
    await flush();
    expect(s().queue.map((q) => q.name)).toEqual(['a.stl']);
    expect(s().measuring).toBe(true);
    stop();
    emit(2, measured);
    await done;
    expect(s().queue.map((q) => q.name)).toEqual(queued);
    expect(sent).toHaveLength(2);
    expect(s().measuring).toBe(false);
  });
});

describe('a model at a web address', () => {
  afterEach(() => forgetRemoteInputs());

  const ADDRESS = 'http://127.0.0.1:9/ai/chair.stl?sig=1';

  /** A host whose bridge answers each run at once with `answer`, and whose downloads serve an STL. */
  function hostAnswering(answer: Record<string, unknown>) {
    const fake = installPluginHost({ http: () => ({ status: 200, body: 'solid x\nendsolid x\n' }) });
    const plugins = fake.host.invoke.getMockImplementation()!;
    const sent: Record<string, unknown>[] = [];
    fake.host.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== 'run_sidecar_task') return plugins(cmd, args);
      sent.push(args.params as Record<string, unknown>);
      const task = `task-${sent.length}`;
      queueMicrotask(() => fake.host.emit('sidecar-progress', { task_id: task, event: answer }));
      return task;
    });
    return sent;
  }

  it('is measured from its local copy and queued under its address', async () => {
    const sent = hostAnswering({ type: 'complete', original: { width: 20, height: 10, depth: 30 } });
    await s().addMeasured([ADDRESS], () => 'chair.stl');
    expect(sent).toHaveLength(1);
    expect(sent[0].input).toMatch(/\/models\/remote\/[0-9a-z]+\/chair\.stl$/);
    expect(s().queue).toEqual([
      { name: 'chair.stl', path: ADDRESS, footprintW: 20, footprintD: 10, height: 30, qty: 1 },
    ]);
  });

  it('is downloaded ("下载模型…") before the layout, which gets the local copy beside the local files', async () => {
    const sent = hostAnswering({ type: 'complete', placed: [] });
    s().addToQueue('chair.stl', ADDRESS, 20, 20, 20);
    s().addToQueue('a.stl', '/m/a.stl', 20, 20, 20);
    const phases: string[] = [];
    const stop = usePrintBedStore.subscribe((state) => phases.push(state.phase));
    await s().runNesting();
    stop();
    expect(phases).toContain('下载模型…');
    const paths = (sent[0].models as { path: string }[]).map((m) => m.path);
    expect(paths[0]).toMatch(/\/models\/remote\/[0-9a-z]+\/chair\.stl$/);
    expect(paths[1]).toBe('/m/a.stl');
    expect(s()).toMatchObject({ status: 'success', queue: [{ path: ADDRESS }, { path: '/m/a.stl' }] });
  });

  it('that cannot be downloaded ends the layout with the reason and starts no bridge', async () => {
    const fake = installPluginHost({ http: () => ({ status: 403, body: '' }) });
    s().addToQueue('chair.stl', ADDRESS, 20, 20, 20);
    await s().runNesting();
    expect(s()).toMatchObject({ status: 'error', error: '模型下载失败：下载失败: HTTP 403' });
    expect(fake.host.calls()).not.toContain('run_sidecar_task');
  });
});
