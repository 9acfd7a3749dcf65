// The comparison store: loading from the pipeline, slot colours by position, the add list and the difference chips.
import { beforeEach, describe, expect, it } from 'vitest';
import { signOut } from '../../test-support/session';
import {
  addCandidates,
  differenceChips,
  useModelCompareStore,
  type CompareSlot,
  type SlotMetrics,
} from './useModelCompareStore';
import { usePipelineStore } from '../usePipelineStore';
import { setPipelineModels } from '../../test-support/pipelineModels';

const store = () => useModelCompareStore.getState();
const pipeline = () => usePipelineStore.getState().data;

const ALL_FIVE = {
  generatedModel: '/m/gen.glb',
  repairedModel: '/m/rep.glb',
  convertedModel: '/m/conv.stl',
  hollowedModel: '/m/hol.stl',
  scaledModel: '/m/scaled.stl',
};

beforeEach(() => {
  useModelCompareStore.setState({ slots: [], renderMode: 'solid' });
  setPipelineModels({});
});

describe('loading and slots', () => {
  it('a full pipeline gives the first four stages and leaves nothing to add', () => {
    setPipelineModels(ALL_FIVE);
    store().loadFromPipeline();
    const slots = store().slots;
    expect(slots.map((s) => [s.label, s.source, s.color, s.modelPath])).toEqual([
      ['AI 生成', 'AI 3D 生成', 'blue', '/m/gen.glb'],
      ['修复后', '模型修复', 'emerald', '/m/rep.glb'],
      ['转换后', '格式转换', 'amber', '/m/conv.stl'],
      ['掏空后', '模型掏空', 'purple', '/m/hol.stl'],
    ]);
    expect(slots.map((s) => s.id.replace(/-\d+$/, ''))).toEqual(['slot-0', 'slot-1', 'slot-2', 'slot-3']);
    expect(addCandidates(pipeline(), slots)).toEqual([]);
  });

  it('a scaled model alone loads but is never offered by hand', () => {
    setPipelineModels({ scaledModel: '/m/scaled.stl' });
    expect(addCandidates(pipeline(), [])).toEqual([]);
    store().loadFromPipeline();
    expect(store().slots.map((s) => [s.label, s.source])).toEqual([['缩放后', '尺寸工具']]);
  });

  it('two stages with one path both load; the add list skips shown paths', () => {
    setPipelineModels({ generatedModel: '/m/same.glb', repairedModel: '/m/same.glb', convertedModel: '/m/c.stl' });
    store().loadFromPipeline();
    expect(store().slots.map((s) => s.label)).toEqual(['AI 生成', '修复后', '转换后']);
    store().removeSlot(store().slots[2].id);
    expect(addCandidates(pipeline(), store().slots).map((c) => c.label)).toEqual(['转换后']);
    store().removeSlot(store().slots[0].id);
    // The repaired slot still shows the shared path, so neither stage holding it is offered.
    expect(addCandidates(pipeline(), store().slots).map((c) => c.label)).toEqual(['转换后']);
  });

  it('a slot added after a removal takes the colour of its position', () => {
    setPipelineModels({ generatedModel: '/m/a.glb', repairedModel: '/m/b.glb', convertedModel: '/m/c.stl' });
    store().addSlot('AI 生成', '/m/a.glb', 'AI 3D 生成');
    store().addSlot('修复后', '/m/b.glb', '模型修复');
    const kept = store().slots[1];
    store().removeSlot(store().slots[0].id);
    store().addSlot('转换后', '/m/c.stl', '格式转换');
    expect(store().slots.map((s) => [s.id, s.color])).toEqual([
      [kept.id, 'emerald'],
      [expect.stringMatching(/^slot-1-/), 'emerald'],
    ]);
  });

  it('a fifth slot is refused; metrics land on their slot; sign-out empties the store', () => {
    for (const p of ['/a', '/b', '/c', '/d', '/e']) store().addSlot('x', p, 'y');
    expect(store().slots.map((s) => s.modelPath)).toEqual(['/a', '/b', '/c', '/d']);
    const id = store().slots[1].id;
    store().updateSlotMetrics(id, {
      faceCount: 12,
      vertexCount: 8,
      boundingBox: { width: 1, height: 2, depth: 3 },
      volume: 6,
      watertight: true,
    });
    expect(store().slots[1].metrics).toEqual({
      faceCount: 12,
      vertexCount: 8,
      dimensions: { width: 1, height: 2, depth: 3 },
      volume: 6,
      watertight: true,
    });
    expect(store().slots[0].metrics).toBeUndefined();
    store().setRenderMode('both');
    signOut();
    expect(store()).toMatchObject({ slots: [], renderMode: 'solid' });
  });
});

describe('difference chips', () => {
  const metrics = (faceCount: number, width = 10, volume?: number): SlotMetrics => ({
    faceCount,
    vertexCount: 0,
    dimensions: { width, height: 5, depth: 1 },
    volume,
  });
  const slot = (label: string, m?: SlotMetrics): CompareSlot => ({
    id: label,
    label,
    modelPath: `/${label}`,
    color: 'blue',
    source: '',
    metrics: m,
  });

  it.each([
    [
      'half the faces',
      metrics(10_000),
      metrics(5_000),
      [
        ['面数 -50.0%', 'green'],
        ['宽度 0.0%', 'grey'],
        ['高度 0.0%', 'grey'],
      ],
    ],
    [
      'a small rise stays grey',
      metrics(10_000),
      metrics(10_040),
      [
        ['面数 +0.4%', 'grey'],
        ['宽度 0.0%', 'grey'],
        ['高度 0.0%', 'grey'],
      ],
    ],
    [
      'a rise is red',
      metrics(100, 10),
      metrics(100, 12),
      [
        ['面数 0.0%', 'grey'],
        ['宽度 +20.0%', 'red'],
        ['高度 0.0%', 'grey'],
      ],
    ],
    [
      'a base width of 0 hides that chip',
      metrics(100, 0, 8),
      metrics(100, 3, 4),
      [
        ['面数 0.0%', 'grey'],
        ['高度 0.0%', 'grey'],
        ['体积 -50.0%', 'green'],
      ],
    ],
    [
      'one missing volume hides only that chip',
      metrics(100, 10, 8),
      metrics(100),
      [
        ['面数 0.0%', 'grey'],
        ['宽度 0.0%', 'grey'],
        ['高度 0.0%', 'grey'],
      ],
    ],
  ])('%s', (_, a, b, expected) => {
    const chips = differenceChips([slot('a', a), slot('b', b)]);
    expect(chips?.map((c) => [c.text, c.tone])).toEqual(expected);
  });

  it('removing the first slot makes the former second the base', () => {
    for (const [label, faces] of [
      ['a', 100],
      ['b', 200],
      ['c', 300],
    ] as const) {
      store().addSlot(label, `/${label}`, '');
      store().updateSlotMetrics(store().slots.at(-1)!.id, {
        faceCount: faces,
        vertexCount: 0,
        boundingBox: { width: 1, height: 1, depth: 1 },
      });
    }
    expect(differenceChips(store().slots)?.[0].text).toBe('面数 +100.0%');
    store().removeSlot(store().slots[0].id);
    expect(differenceChips(store().slots)?.[0].text).toBe('面数 +50.0%');
  });

  it('no row without a measured pair; later slots take no part', () => {
    expect(differenceChips([slot('a', metrics(10))])).toBeNull();
    expect(differenceChips([slot('a', metrics(10)), slot('b')])).toBeNull();
    expect(differenceChips([slot('a'), slot('b', metrics(10)), slot('c', metrics(5))])).toBeNull();
  });
});
