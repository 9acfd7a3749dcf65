// The image library page's rules, with the library store's actions stood in for.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { useToastStore } from '../../services/feedback/toast';
import { useImageLibraryStore, type ImageAsset } from '../../stores/assets/useImageLibraryStore';
import { usePipelineStore } from '../../stores/usePipelineStore';
import type { ImageCardProps } from '../../components/library/ImageCard';
import ImageLibraryPage from './ImageLibraryPage';

// Every drawing of a card, by its record's id.
const cardDrawings: string[] = [];
vi.mock('../../components/library/ImageCard', async (original) => {
  const real = await original<typeof import('../../components/library/ImageCard')>();
  const { createElement, memo } = await import('react');
  const Counted = memo(function Counted(props: ImageCardProps) {
    cardDrawings.push(props.record.id);
    return createElement(real.ImageCard, props);
  });
  return { ...real, ImageCard: Counted };
});

const image = (id: string, fields: Partial<ImageAsset> = {}): ImageAsset => ({
  id,
  name: `图片${id}`,
  localPath: '',
  width: 0,
  height: 0,
  fileSize: 0,
  format: 'png',
  tags: [],
  source: 'local_import',
  createdAt: '2026-12-01T00:00:00Z',
  ...fields,
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const actions = {
  removeImage: vi.fn<(id: string) => Promise<boolean>>(async () => true),
  batchRemove: vi.fn<(ids: string[]) => Promise<boolean>>(async () => true),
  addTag: vi.fn(async () => {}),
  importImages: vi.fn(async (files: unknown[]) => files.length),
  loadImages: vi.fn(async () => {}),
  loadMore: vi.fn(async () => {}),
  setKeyword: vi.fn<(keyword: string) => void>(),
  setSourceFilter: vi.fn<(tab: string) => void>(),
  setTagFilter: vi.fn<(tag: string | null, reload?: boolean) => void>(),
};

function show(images: ImageAsset[], loadError: string | null = null) {
  useImageLibraryStore.setState({
    images,
    counts: { all: images.length, local: 0, server: 0 },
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
  render(
    <MemoryRouter initialEntries={['/assets/images']}>
      <Routes>
        <Route path="/assets/images" element={<ImageLibraryPage />} />
        <Route path="/concept/image-preprocess" element={<p>图片处理页</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

const card = (name: string) => screen.getByText(name).closest('[data-testid="image-card"]') as HTMLElement;

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  Object.values(actions).forEach((a) => a.mockClear());
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('ImageLibraryPage', () => {
  it('draws only the card whose thumbnail arrived, and one store change brings thumbnails that came together', () => {
    show([image('1', { localPath: '/p/1.png' }), image('2', { localPath: '/p/2.png' }), image('3')]);
    cardDrawings.length = 0;
    act(() => useImageLibraryStore.getState().updateImageMeta('2', { thumbnail: 'blob:two' }));
    expect(cardDrawings).toEqual(['2']);
    cardDrawings.length = 0;
    const changes = vi.fn();
    const stop = useImageLibraryStore.subscribe(changes);
    act(() =>
      useImageLibraryStore.getState().updateImagesMeta([
        ['1', { thumbnail: 'blob:one' }],
        ['3', { thumbnail: 'blob:three' }],
      ]),
    );
    stop();
    expect(changes).toHaveBeenCalledTimes(1);
    expect(cardDrawings.sort()).toEqual(['1', '3']);
  });

  it('shows the counts the store reads, hands the search to it, and the tab empty notice', () => {
    show([image('1'), image('2', { source: 'server_generate', remoteUrl: 'https://x/a.png' })]);
    act(() => useImageLibraryStore.setState({ counts: { all: 5000, local: 4000, server: 1000 } }));
    expect(screen.getByText('全部(5000)')).toBeInTheDocument();
    expect(screen.getByText('本地资产(4000)')).toBeInTheDocument();
    expect(screen.getByText('共 5000 张图片')).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText('搜索图片…'), { target: { value: '不存在' } });
    expect(actions.setKeyword).toHaveBeenCalledWith('不存在');
    act(() =>
      useImageLibraryStore.setState({
        keyword: '不存在',
        found: {
          query: { tab: 'all', tag: null, keyword: '不存在' },
          records: [],
          total: 0,
          hasMore: false,
          loading: false,
          loadingMore: false,
          loadError: null,
        },
      }),
    );
    expect(screen.getByText('暂无图片，点击『导入』添加')).toBeInTheDocument();
    expect(screen.getByText('共 0 张图片')).toBeInTheDocument();
  });

  it('deletes only after a yes', async () => {
    show([image('1')]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(within(card('图片1')).getByText('删除'));
    await act(async () => {});
    expect(actions.removeImage).not.toHaveBeenCalled();
    expect(toasts()).toEqual([]);

    confirm.mockReturnValue(true);
    fireEvent.click(within(card('图片1')).getByText('删除'));
    await act(async () => {});
    expect(confirm).toHaveBeenCalledWith('删除该图片？');
    expect(actions.removeImage).toHaveBeenCalledWith('1');
    expect(toasts()).toEqual([['info', '已删除']]);
  });

  it('sends the first chosen image with an address and says it goes one by one', async () => {
    show([image('1'), image('2', { source: 'server_generate', remoteUrl: 'HTTPS://x/b.png' }), image('3')]);
    fireEvent.click(screen.getByText('批量操作'));
    for (const name of ['图片1', '图片2', '图片3']) fireEvent.click(card(name));
    expect(screen.getByText('已选 3 项')).toBeInTheDocument();
    fireEvent.click(screen.getByText('送去处理'));
    await screen.findByText('图片处理页');
    expect(usePipelineStore.getState().data.sourceImage).toBe('HTTPS://x/b.png');
    expect(toasts()).toEqual([
      ['info', '图片处理为逐张进行，已载入所选的首张图片'],
      ['success', '已送入图片处理（云端模式）'],
    ]);
  });

  it('pressing the batch button twice empties the choice each time', () => {
    show([image('1')]);
    fireEvent.click(screen.getByText('批量操作'));
    fireEvent.click(card('图片1'));
    fireEvent.click(screen.getByText('取消批量'));
    expect(useImageLibraryStore.getState().batchSelected).toEqual([]);
  });

  it('adds a tag only when it is not blank', () => {
    show([image('1')]);
    fireEvent.click(within(card('图片1')).getByText('+标签'));
    const field = screen.getByPlaceholderText('输入标签名');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.click(screen.getByText('添加'));
    expect(actions.addTag).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: '添加标签' })).toBeInTheDocument();
    fireEvent.change(field, { target: { value: ' 风景 ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(actions.addTag).toHaveBeenCalledWith('1', '风景');
    expect(screen.queryByRole('dialog', { name: '添加标签' })).toBeNull();
  });

  it('shows a cloud image without a local copy with a download, and the details of a selected one', () => {
    show([
      image('1', { source: 'server_generate', remoteUrl: 'https://x/c.png', width: 1024, height: 768, fileSize: 2048 }),
    ]);
    expect(within(card('图片1')).getByText('下载')).toBeInTheDocument();
    fireEvent.click(card('图片1'));
    expect(screen.getByText('1024x768')).toBeInTheDocument();
    expect(screen.getByText('2.0 KB')).toBeInTheDocument();
    expect(screen.getByText('下载到本地')).toBeInTheDocument();
  });

  it.each<[string, () => void, () => void, string, { mock: { results: unknown[] } }]>([
    [
      'an import',
      () => actions.importImages.mockResolvedValueOnce(0),
      () => {
        installFakeHost((cmd) => {
          if (cmd === 'plugin:dialog|open') return ['/p/a.png'];
          throw 'No such file or directory';
        });
        fireEvent.click(screen.getByText('+ 导入'));
      },
      '已导入 1 张图片',
      actions.importImages,
    ],
    [
      'a deletion',
      () => actions.removeImage.mockResolvedValueOnce(false),
      () => fireEvent.click(within(card('图片1')).getByText('删除')),
      '已删除',
      actions.removeImage,
    ],
    [
      'a batch deletion',
      () => actions.batchRemove.mockResolvedValueOnce(false),
      () => {
        fireEvent.click(screen.getByText('批量操作'));
        fireEvent.click(card('图片1'));
        fireEvent.click(screen.getByText('批量删除'));
      },
      '已删除 1 张图片',
      actions.batchRemove,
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
      show([image('1')]);
      perform();
      await vi.waitFor(() => expect(action.mock.results).toHaveLength(1));
      await act(async () => {});
      if (fails) expect(said()).not.toContain(announced);
      else expect(said()).toContain(announced);
    }
  });

  it('a failed load shows why, never the empty notice', () => {
    show([], '磁盘读写出错');
    expect(screen.getByTestId('page-error')).toHaveTextContent('图片库读取失败：磁盘读写出错');
    expect(screen.queryByText('暂无图片，点击『导入』添加')).toBeNull();
  });

  it('the card and the panel of an image whose file is gone say so', () => {
    show([image('1', { localPath: '/gone.png', fileMissing: true })]);
    expect(within(card('图片1')).getByText('文件缺失')).toBeInTheDocument();
    fireEvent.click(card('图片1'));
    expect(within(screen.getByRole('complementary')).getByText('文件缺失')).toBeInTheDocument();
  });
});
