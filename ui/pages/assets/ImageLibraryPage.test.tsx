// The image library page's rules, with the library store's actions stood in for.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../../services/feedback/toast';
import { useImageLibraryStore, type ImageAsset } from '../../stores/assets/useImageLibraryStore';
import { usePipelineStore } from '../../stores/usePipelineStore';
import ImageLibraryPage from './ImageLibraryPage';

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
const actions = { removeImage: vi.fn(), batchRemove: vi.fn(), addTag: vi.fn(), loadImages: vi.fn(async () => {}) };

function show(images: ImageAsset[]) {
  useImageLibraryStore.setState({
    images,
    selected: null,
    batchSelected: [],
    keyword: '',
    sourceFilter: 'all',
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
afterEach(() => vi.restoreAllMocks());

describe('ImageLibraryPage', () => {
  it('counts the tabs over the whole list and shows the tab empty notice', () => {
    show([image('1'), image('2', { source: 'server_generate', remoteUrl: 'https://x/a.png' })]);
    expect(screen.getByText('全部(2)')).toBeInTheDocument();
    expect(screen.getByText('本地资产(1)')).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText('搜索图片…'), { target: { value: '不存在' } });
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
});
