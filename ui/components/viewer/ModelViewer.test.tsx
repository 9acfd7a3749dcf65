// The viewer's format rules, the screens it shows before a stage, and the camera bus.
import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createCameraBus, ModelViewer, readerFor, viewerFormat } from './ModelViewer';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Pretends the page has WebGL, for the screens that come before any canvas is made. */
function withWebgl() {
  vi.stubGlobal('WebGLRenderingContext', function WebGLRenderingContext() {});
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ getExtension: () => null } as never);
  // A stage drawn meanwhile never gets a size, so it never makes a renderer here.
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}

describe('format of a location', () => {
  it.each([
    ['https://cdn.example.com/a/b/model.stl?sig=1&e=2', undefined, 'stl'],
    ['https://cdn.example.com/m.OBJ#part', undefined, 'obj'],
    ['blob:http://127.0.0.1:1420/0b9e3c1d-5a6f', undefined, ''],
    ['blob:http://127.0.0.1:1420/0b9e3c1d-5a6f', 'STL', 'stl'],
    ['/home/u/out/part.step', 'stl', 'step'],
    ['/home/u/out/part', 'obj', 'obj'],
    [undefined, undefined, ''],
  ])('%s with hint %s is %s', (url, hint, format) => {
    expect(viewerFormat(url, hint)).toBe(format);
  });

  it.each([
    ['stl', 'stl'],
    ['obj', 'obj'],
    ['glb', 'gltf'],
    ['gltf', 'gltf'],
    ['', 'gltf'],
  ] as const)('%s is read by the %s reader', (format, reader) => expect(readerFor(format)).toBe(reader));
});

describe('screens before the stage', () => {
  it('refuses a STEP file with its screen and one message', async () => {
    withWebgl();
    const onError = vi.fn();
    const { rerender } = render(<ModelViewer modelUrl="/out/part.step" onError={onError} />);
    expect(screen.getByText('暂不支持在线预览 STEP 格式')).toBeInTheDocument();
    expect(screen.getByText('请使用「格式转换」功能转为 GLB/STL/OBJ 后预览')).toBeInTheDocument();
    rerender(<ModelViewer modelUrl="/out/part.step" onError={onError} showGrid={false} />);
    expect(onError.mock.calls).toEqual([
      ['暂不支持在线预览 STEP 格式的模型，请使用格式转换功能转为 GLB/STL/OBJ 后预览'],
    ]);
    expect(document.querySelector('canvas')).toBeNull();
    rerender(<ModelViewer modelUrl="/out/part.3mf" onError={onError} />);
    expect(onError).toHaveBeenLastCalledWith(
      '暂不支持在线预览 3MF 格式的模型，请使用格式转换功能转为 GLB/STL/OBJ 后预览',
    );
  });

  it('shows a failed resolution with its message, and reports it', async () => {
    withWebgl();
    const onError = vi.fn();
    render(<ModelViewer modelUrl="/home/u/model.stl" onError={onError} />);
    await screen.findByText('3D 模型加载失败');
    expect(screen.getByText('当前环境无法加载本地模型文件')).toHaveAttribute('title', '当前环境无法加载本地模型文件');
    expect(onError).toHaveBeenCalledWith('当前环境无法加载本地模型文件');
  });

  it('without WebGL shows its own screen and still reports a broken location', async () => {
    const onError = vi.fn();
    render(<ModelViewer modelUrl="/home/u/model.glb" onError={onError} />);
    expect(screen.getByText('3D 渲染引擎不可用')).toBeInTheDocument();
    await waitFor(() => expect(onError).toHaveBeenCalledWith('当前环境无法加载本地模型文件'));
  });
});

describe('camera bus', () => {
  it('calls every listener, the sender included, until it unsubscribes', () => {
    const bus = createCameraBus();
    const a = vi.fn();
    const b = vi.fn();
    const stopA = bus.subscribe(a);
    bus.subscribe(b);
    const state = { position: [1, 2, 3] as [number, number, number], target: [0, 0, 0] as [number, number, number] };
    bus.publish(1, state);
    stopA();
    bus.publish(2, state);
    expect(a.mock.calls).toEqual([[1, state]]);
    expect(b.mock.calls).toEqual([
      [1, state],
      [2, state],
    ]);
  });
});
