// The pre-processing page's library picker: its own tabs, search, empty and loading texts, the tiles'
// tags by source, and a click beside the dialog closing it.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { useImageLibraryStore, type ImageAsset } from '../../stores/assets/useImageLibraryStore';
import ImagePreprocessPage from './ImagePreprocessPage';

const image = (id: string, fields: Partial<ImageAsset>): ImageAsset => ({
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

const LIBRARY = [
  image('1', { source: 'local_import', localPath: 'data:image/png;base64,AA==', tags: ['猫'] }),
  image('2', { source: 'local_process', localPath: 'data:image/png;base64,AA==' }),
  image('3', {
    source: 'server_generate',
    remoteUrl: 'http://127.0.0.1:9/a.png',
    thumbnail: 'data:image/png;base64,AA==',
    prompt: '一只猫',
  }),
];

/** Opens the picker over a library whose load ends when the returned function is called. */
async function openPicker() {
  let finish = () => {};
  useImageLibraryStore.setState({
    images: [],
    loading: false,
    loadImages: () => {
      useImageLibraryStore.setState({ loading: true });
      return new Promise<void>((resolve) => {
        finish = () => {
          useImageLibraryStore.setState({ images: LIBRARY, loading: false });
          resolve();
        };
      });
    },
  });
  render(
    <MemoryRouter>
      <ImagePreprocessPage />
    </MemoryRouter>,
  );
  fireEvent.click(screen.getByRole('button', { name: '图片库' }));
  const dialog = screen.getByRole('dialog', { name: '从图片库选择' });
  return { dialog, finishLoading: () => act(async () => finish()) };
}

const tiles = (dialog: HTMLElement) =>
  within(dialog)
    .queryAllByTestId('picker-item')
    .map((tile) => tile.textContent);

describe("the pre-processing page's library picker", () => {
  it('says it is loading, then shows the tiles with their source tags', async () => {
    const { dialog, finishLoading } = await openPicker();
    expect(within(dialog).getByText('加载中…')).toBeInTheDocument();
    expect(tiles(dialog)).toEqual([]);
    await finishLoading();
    expect(within(dialog).queryByText('加载中…')).toBeNull();
    expect(tiles(dialog)).toEqual(['🖼️导入图片1', '🖼️本地处理图片2', 'AI生成需下载图片3']);
  });

  it.each([
    ['全部', '', ['🖼️导入图片1', '🖼️本地处理图片2', 'AI生成需下载图片3']],
    ['本地资产', '', ['🖼️导入图片1', '🖼️本地处理图片2']],
    ['服务器端', '', ['AI生成需下载图片3']],
    ['全部', '猫', ['🖼️导入图片1']],
    ['全部', '不存在', []],
  ])('the tab %s with the search %j shows its tiles', async (tab, search, shown) => {
    const { dialog, finishLoading } = await openPicker();
    await finishLoading();
    expect(
      within(dialog)
        .getAllByRole('button', { pressed: false })
        .map((b) => b.textContent),
    ).toEqual(['本地资产', '服务器端']);
    fireEvent.click(within(dialog).getByRole('button', { name: tab }));
    fireEvent.change(within(dialog).getByPlaceholderText('搜索名称 / 标签…'), { target: { value: search } });
    expect(tiles(dialog)).toEqual(shown);
    if (shown.length === 0) {
      expect(within(dialog).getByText('🗂️')).toBeInTheDocument();
      expect(within(dialog).getByText('图片库暂无匹配的图片')).toBeInTheDocument();
    }
  });

  it('closes on a click beside the dialog, not on one inside it', async () => {
    const { dialog } = await openPicker();
    fireEvent.click(dialog);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.click(dialog.parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
