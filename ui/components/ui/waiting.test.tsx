// The covers shown while work goes on: blurred, with turning spinners and easing bars in a browser
// and on a GPU; on a window drawn on the CPU a plain ground, every spinner on or under it standing
// still, and nothing that changes while the work goes on.
import { act, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UpdateDialog } from '../../shell/updates';
import { useUpdateStore } from '../../stores/useUpdateStore';
import { ResultColumn } from '../ai/aiImage';
import { Ai3DViewerPane } from '../Ai3DViewerPane';
import { RunButtons } from '../tool/controls';
import { BusyCover } from '../tool/ModelPreview';
import { ProgressCover, ToolViewerArea } from '../tool/ToolPageFrame';
import { LoadingOverlay } from './Spinner';

beforeEach(() => {
  vi.useFakeTimers();
  // No WebGL here: the AI 3D viewer under its cover says so instead of drawing.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  useUpdateStore.setState({ phase: 'idle', downloadProgress: 0 });
});

const noop = () => {};

type Drawn = ReturnType<typeof render>;
const byTestId = (id: string) => (view: Drawn) => view.getByTestId(id);

/** Each cover: how it is drawn, how it is found, its ground where the blur is drawn, and how many spinners are drawn with it. */
const COVERS: {
  name: string;
  draw(): ReactElement;
  cover(view: Drawn): HTMLElement;
  ground: string;
  spinners: number;
}[] = [
  {
    name: 'the loading layer',
    draw: () => <LoadingOverlay visible progress={40} message="加载中…" />,
    cover: byTestId('loading-overlay'),
    ground: 'bg-black/60',
    spinners: 1,
  },
  {
    name: 'the tool pages’ progress cover',
    draw: () => <ProgressCover phase="修复中" progress={40} fallback="准备中..." />,
    cover: byTestId('tool-progress'),
    ground: 'bg-gray-950/70',
    spinners: 1,
  },
  {
    name: 'the tool pages’ progress cover over the panel’s busy run button',
    draw: () => (
      <ToolViewerArea
        panel={<RunButtons label="开始掏空" busyLabel="掏空中…" busy disabled onRun={noop} onReset={noop} />}
        busy={{ phase: '掏空中', progress: 40, fallback: '准备中...' }}
      >
        <div />
      </ToolViewerArea>
    ),
    cover: byTestId('tool-progress'),
    ground: 'bg-gray-950/70',
    spinners: 2,
  },
  {
    name: 'the print pages’ busy cover',
    draw: () => <BusyCover text="切片中..." detail="请勿关闭窗口" />,
    cover: byTestId('busy-cover'),
    ground: 'bg-gray-950/70',
    spinners: 1,
  },
  {
    name: 'the AI image pages’ result column while generating',
    draw: () => (
      <ResultColumn
        results={[]}
        selectedId={null}
        generating
        coverMessage="AI 正在创作中，请稍候…"
        emptyText="暂无结果"
        error={null}
        onSelect={noop}
        onClear={noop}
        onHandOver={noop}
        onAgain={noop}
      />
    ),
    cover: byTestId('loading-overlay'),
    ground: 'bg-black/60',
    spinners: 1,
  },
  {
    name: 'the AI 3D viewer while a model is generated',
    draw: () => <Ai3DViewerPane modelUrl={null} outputFormat="glb" busy status="loading" progress={0} />,
    cover: byTestId('loading-overlay'),
    ground: 'bg-black/60',
    spinners: 1,
  },
  {
    name: 'the update dialog while the update downloads',
    draw: () => {
      useUpdateStore.setState({ phase: 'downloading', downloadProgress: 40 });
      return <UpdateDialog />;
    },
    cover: (view) => view.getByRole('dialog').parentElement!,
    ground: 'bg-black/60',
    spinners: 0,
  },
];

/** Draws `cover` and lets 5 s go by; gives the drawing and the period of every timer started meanwhile. */
async function drawnOverTime(cover: () => ReactElement) {
  const periods: number[] = [];
  for (const name of ['setTimeout', 'setInterval'] as const) {
    const start = globalThis[name];
    vi.spyOn(globalThis, name).mockImplementation(((handler: () => void, ms?: number) => {
      periods.push(ms ?? 0);
      return start(handler, ms);
    }) as never);
  }
  const view = render(<MemoryRouter>{cover()}</MemoryRouter>);
  // The lazily loaded viewer comes in.
  await act(() => vi.advanceTimersByTimeAsync(5_000));
  return { view, periods };
}

const blurred = (root: HTMLElement) => [...root.querySelectorAll('[class*="backdrop-blur"]')];
/** The progress bars: the elements whose width is the progress. */
const bars = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('[style*="width"]')];

describe('waiting covers', () => {
  it.each(COVERS)('$name is blurred, turns its spinners and eases its bar in a browser', async (row) => {
    const { view } = await drawnOverTime(row.draw);
    const cover = row.cover(view);
    expect(cover).toHaveClass(row.ground);
    expect(blurred(view.container)).not.toEqual([]);
    expect(view.container.querySelectorAll('.animate-spin')).toHaveLength(row.spinners);
    for (const bar of bars(cover)) expect(bar.className).toMatch(/\btransition-/);
  });

  it.each(COVERS)(
    '$name, drawn on the CPU, is a plain ground without blur and nothing on or under it moves',
    async (row) => {
      vi.stubGlobal('__CORVELA_CPU_PAINTING__', true);
      const { view, periods } = await drawnOverTime(row.draw);
      const cover = row.cover(view);
      expect(cover).not.toHaveClass(row.ground);
      expect(cover.className).toMatch(/\bbg-(black|gray-950)\/\d+/);
      expect(blurred(view.container)).toEqual([]);
      expect(view.container.querySelector('[class*="animate-"]')).toBeNull();
      for (const bar of bars(cover)) expect(bar.className).not.toMatch(/\btransition-/);
      expect(periods.filter((ms) => ms < 1_000)).toEqual([]);
      const drawn = view.container.innerHTML;
      await act(() => vi.advanceTimersByTimeAsync(3_000));
      expect(view.container.innerHTML).toBe(drawn);
    },
  );
});
