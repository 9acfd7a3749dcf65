// The model library page's rules, with the library store's actions stood in for.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { useToastStore } from '../../services/feedback/toast';
import { useModelLibraryStore, type ModelAsset } from '../../stores/assets/useModelLibraryStore';
import ModelLibraryPage from './ModelLibraryPage';

vi.mock('../../components/viewer/ModelViewer', () => ({
  default: ({ modelUrl }: { modelUrl: string }) => <p>{`viewer:${modelUrl}`}</p>,
}));

const model = (id: string, fields: Partial<ModelAsset> = {}): ModelAsset => ({
  id,
  name: `模型${id}`,
  localPath: '',
  format: 'stl',
  source: 'local_upload',
  status: 'completed',
  tags: [],
  createdAt: '2026-12-01T00:00:00Z',
  ...fields,
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const actions = {
  removeModel: vi.fn<(id: string) => Promise<boolean>>(async () => true),
  renameModel: vi.fn(async () => {}),
  importModel: vi.fn<(path: string, name: string, ext: string) => Promise<boolean>>(async () => true),
  loadModels: vi.fn(async () => {}),
  loadMore: vi.fn(async () => {}),
  setKeyword: vi.fn<(keyword: string) => void>(),
  setSourceFilter: vi.fn<(tab: string) => void>(),
  setTagFilter: vi.fn<(tag: string | null, reload?: boolean) => void>(),
};

function show(models: ModelAsset[], loadError: string | null = null) {
  useModelLibraryStore.setState({
    models,
    counts: { all: models.length, local: 0, server: 0 },
    found: null,
    tagFilter: null,
    selected: null,
    batchSelected: [],
    keyword: '',
    sourceFilter: 'all',
    loading: false,
    loadError,
    ...actions,
  });
  render(<ModelLibraryPage />);
}

const card = (name: string) => screen.getAllByText(name)[0].closest('[data-testid="model-card"]') as HTMLElement;

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  Object.values(actions).forEach((a) => a.mockClear());
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('ModelLibraryPage', () => {
  it.each([
    ['/m/part.STL', 'part.STL', 'stl'],
    ['/m/noext', null, null],
    ['/m/a.step', null, null],
  ])('importing %s', async (path, name, ext) => {
    installFakeHost((cmd) => (cmd === 'plugin:dialog|open' ? path : null));
    show([]);
    fireEvent.click(screen.getByText('+ 导入'));
    await act(async () => {});
    if (name) {
      expect(actions.importModel).toHaveBeenCalledWith(path, name, ext);
      expect(toasts()).toEqual([['success', '已导入: ' + name]]);
    } else {
      expect(actions.importModel).not.toHaveBeenCalled();
      expect(toasts()).toEqual([['error', '不支持的文件格式']]);
    }
  });

  it('hands the search, the tab and the tag to the store, and counts what the store counts', () => {
    show([model('1', { name: '齿轮', tags: ['零件'] })]);
    act(() =>
      useModelLibraryStore.setState({
        counts: { all: 5000, local: 3000, server: 2000 },
        allTags: ['零件'],
      }),
    );
    expect(screen.getByText('全部(5000)')).toBeInTheDocument();
    expect(screen.getByText('服务器端(2000)')).toBeInTheDocument();
    expect(screen.getByText('共 5000 个模型')).toBeInTheDocument();
    // What the page's own query found, when it filters: its list and its total.
    act(() =>
      useModelLibraryStore.setState({
        found: {
          query: { tab: 'local', tag: null, keyword: '' },
          records: [model('2', { name: '轴承' })],
          total: 1234,
          hasMore: true,
          loading: false,
          loadingMore: false,
          loadError: null,
        },
      }),
    );
    expect(screen.getByText('共 1234 个模型')).toBeInTheDocument();
    expect(screen.getByText('轴承')).toBeInTheDocument();
    expect(screen.queryByText('齿轮')).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('搜索模型…'), { target: { value: 'stl' } });
    expect(actions.setKeyword).toHaveBeenCalledWith('stl');
    fireEvent.click(screen.getByText('本地资产(3000)'));
    expect(actions.setSourceFilter).toHaveBeenCalledWith('local');
    fireEvent.click(screen.getByRole('button', { name: '#零件' }));
    expect(actions.setTagFilter).toHaveBeenCalledWith('零件');
  });

  it('previews a cloud-only model from its address and shows no size for an unknown one', async () => {
    show([model('1', { source: 'ai_generate', remoteUrl: 'https://x/m.glb', format: 'glb' }), model('2')]);
    fireEvent.click(card('模型1'));
    expect(await screen.findByText('viewer:https://x/m.glb')).toBeInTheDocument();
    expect(screen.queryByText('大小')).toBeNull();
    expect(screen.getByText('下载到本地')).toBeInTheDocument();
    fireEvent.click(card('模型2'));
    expect(screen.getByText('无可预览的模型')).toBeInTheDocument();
    expect(screen.queryByText('左键按住模型拖拽移位，空白处拖动旋转视角，滚轮缩放')).toBeNull();
  });

  it('a sync_from_order model can be downloaded from its card', () => {
    show([model('1', { source: 'sync_from_order', remoteUrl: 'https://x/o.glb' })]);
    expect(within(card('模型1')).getByText('下载')).toBeInTheDocument();
  });

  it('keeps save disabled for a name that differs only by blanks at its ends', () => {
    show([model('1', { fileSize: 3 * 1024 * 1024, localPath: '/m/a.stl' })]);
    fireEvent.click(card('模型1'));
    expect(screen.getByText('3.0 MB')).toBeInTheDocument();
    const field = screen.getByPlaceholderText('输入新名称');
    fireEvent.change(field, { target: { value: '  模型1 ' } });
    expect(screen.getByText('保存')).toBeDisabled();
    fireEvent.change(field, { target: { value: ' 新名字 ' } });
    fireEvent.click(screen.getByText('保存'));
    expect(actions.renameModel).toHaveBeenCalledWith('1', '新名字');
  });

  it('deletes only after a yes', async () => {
    show([model('1')]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(within(card('模型1')).getByText('删除'));
    await act(async () => {});
    expect(actions.removeModel).not.toHaveBeenCalled();
    expect(toasts()).toEqual([]);
    confirm.mockReturnValue(true);
    fireEvent.click(within(card('模型1')).getByText('删除'));
    await act(async () => {});
    expect(confirm).toHaveBeenCalledWith('删除该模型？');
    expect(actions.removeModel).toHaveBeenCalledWith('1');
    expect(toasts()).toEqual([['info', '模型已删除']]);
  });

  it.each<[string, () => void, () => void, string, { mock: { results: unknown[] } }]>([
    [
      'an import',
      () => actions.importModel.mockResolvedValueOnce(false),
      () => {
        installFakeHost((cmd) => (cmd === 'plugin:dialog|open' ? '/m/a.stl' : null));
        fireEvent.click(screen.getByText('+ 导入'));
      },
      '已导入: a.stl',
      actions.importModel,
    ],
    [
      'a deletion',
      () => actions.removeModel.mockResolvedValueOnce(false),
      () => fireEvent.click(within(card('模型1')).getByText('删除')),
      '模型已删除',
      actions.removeModel,
    ],
  ])('%s is announced only once the store has written it', async (_, failing, perform, announced, action) => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const said = () => toasts().map(([, text]) => text);
    for (const fails of [false, true]) {
      cleanup();
      Object.values(actions).forEach((a) => a.mockClear());
      useToastStore.setState({ toasts: [] });
      if (fails) failing();
      show([model('1')]);
      perform();
      await vi.waitFor(() => expect(action.mock.results).toHaveLength(1));
      await act(async () => {});
      if (fails) expect(said()).not.toContain(announced);
      else expect(said()).toContain(announced);
    }
  });

  it('a failed load shows why, never the empty notice', () => {
    show([], '数据库文件已损坏');
    expect(screen.getByTestId('page-error')).toHaveTextContent('模型库读取失败：数据库文件已损坏');
    expect(screen.queryByText('暂无模型，点击『导入』添加')).toBeNull();
  });

  it('a model whose file is gone says so on its card and as its state', () => {
    show([model('1', { localPath: '/gone.stl', fileMissing: true })]);
    expect(within(card('模型1')).getByText('文件缺失')).toBeInTheDocument();
    fireEvent.click(card('模型1'));
    const state = screen.getByText('状态').parentElement as HTMLElement;
    expect(within(state).getByText('文件缺失')).toBeInTheDocument();
  });
});
