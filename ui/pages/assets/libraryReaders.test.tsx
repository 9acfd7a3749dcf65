// A search, a tab and a tag set on a library page stay on that page: once it is left, the image
// pickers, the dashboard's recent models and the split and STEP pages' model lists offer every row
// of the user's library, over a real database.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assetDb from '../../services/assetDb';
import { TEST_SMS_CODE, withCloudDouble } from '../../test-support/cloud';
import { openTestDatabase, type TestDatabase } from '../../test-support/sqliteForTests';
import { useImageLibraryStore } from '../../stores/assets/useImageLibraryStore';
import { useModelLibraryStore } from '../../stores/assets/useModelLibraryStore';
import { useAuthStore } from '../../stores/useAuthStore';
import { defaultSettings, useSettingsStore } from '../../stores/useSettingsStore';
import Home from '../Home';
import ImagePreprocessPage from '../concept/ImagePreprocessPage';
import ImageToImagePage from '../concept/ImageToImagePage';
import StepConvertPage from '../cnc/StepConvertPage';
import ComponentSplitPage from '../printing/ComponentSplitPage';
import ImageLibraryPage from './ImageLibraryPage';
import ModelLibraryPage from './ModelLibraryPage';

const cloud = withCloudDouble();
let sqlite: TestDatabase;

const IMAGES = ['猫咪', '小狗', '花瓶'];
const MODELS = ['齿轮', '轴承', '支架'];

/** Rows of both tables, newest first in the order given; one of each carries the tag "零件". */
function seed(userId: string) {
  const at = (i: number) => `datetime('2026-01-01 00:00:00', '-${i} minutes')`;
  const images = IMAGES.map(
    (name, i) =>
      `('img-${i}', '${userId}', 'https://f/${i}.png', '${name}', '${i === 0 ? 'server_generate' : 'local'}', '${i === 1 ? '["零件"]' : '[]'}', '', ${at(i)})`,
  );
  sqlite.raw.exec(
    `INSERT INTO images (id, user_id, remote_url, name, source, tags, path, created_at) VALUES ${images.join(',')}`,
  );
  const models = MODELS.map(
    (name, i) =>
      `('m-${i}', '${userId}', '/m/${i}.stl', '${name}', 'stl', '${i === 0 ? 'ai_generate' : 'local'}', '${i === 1 ? '["零件"]' : '[]'}', ${at(i)})`,
  );
  sqlite.raw.exec(
    `INSERT INTO models (id, user_id, path, name, format, source, tags, created_at) VALUES ${models.join(',')}`,
  );
}

beforeEach(async () => {
  sqlite = openTestDatabase();
  assetDb.setDatabaseOpener(async () => sqlite);
  await assetDb.getDb();
  useSettingsStore.setState({ settings: { ...defaultSettings(), onboardingDone: true } });
  const phone = '13900000531';
  await cloud.current.seedUser({ phone });
  await useAuthStore.getState().sendCode(phone);
  await useAuthStore.getState().login({ method: 'phone', phone, code: TEST_SMS_CODE });
  const userId = String(useAuthStore.getState().user!.userId);
  seed(userId);
  await useImageLibraryStore.getState().switchUser(userId);
  await useModelLibraryStore.getState().switchUser(userId);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(async () => {
  cleanup();
  useAuthStore.setState({ token: null, refreshToken: null, user: null, isLoggedIn: false });
  await useImageLibraryStore.getState().switchUser(null);
  await useModelLibraryStore.getState().switchUser(null);
  assetDb.setDatabaseOpener(null);
  vi.restoreAllMocks();
});

const open = (page: ReactElement) => render(<MemoryRouter>{page}</MemoryRouter>);

/** The names on a library page's cards, once they are the ones expected. */
async function cardsShow(testId: string, names: string[]) {
  await waitFor(() =>
    expect(screen.queryAllByTestId(testId).map((c) => within(c).getByTitle(/.+/).getAttribute('title'))).toEqual(names),
  );
}

/** Narrows a library page down to the rows tagged "零件", then to one of its tabs, then to a search. */
async function narrow(card: string, placeholder: string, tab: string, keyword: string, left: string[]) {
  fireEvent.click(await screen.findByRole('button', { name: '#零件' }));
  fireEvent.click(screen.getByText(new RegExp(`^${tab}\\(`)));
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value: keyword } });
  await cardsShow(card, left);
}

describe('a library page left with its search, tab and tag set', () => {
  it('image pickers of both pages offer every image', async () => {
    open(<ImageLibraryPage />);
    await cardsShow('image-card', IMAGES);
    await narrow('image-card', '搜索图片…', '本地资产', '狗', ['小狗']);
    cleanup();

    open(<ImagePreprocessPage />);
    fireEvent.click(screen.getByRole('button', { name: '图片库' }));
    const dialog = screen.getByRole('dialog', { name: '从图片库选择' });
    await waitFor(() => expect(within(dialog).queryAllByTestId('picker-item')).toHaveLength(IMAGES.length));
    expect(within(dialog).getByRole<HTMLInputElement>('textbox', { name: '搜索图片' }).value).toBe('');
    cleanup();

    open(<ImageToImagePage />);
    fireEvent.click(screen.getByRole('button', { name: `从图片库选择(${IMAGES.length})` }));
    const picker = screen.getByRole('dialog', { name: '从图片库选择参考图' });
    expect(
      within(picker)
        .getAllByTestId('library-item')
        .map((t) => t.getAttribute('title')),
    ).toEqual(IMAGES);
  });

  it("the dashboard's recent models and the split and STEP pages' lists offer every model", async () => {
    open(<ModelLibraryPage />);
    await cardsShow('model-card', MODELS);
    await narrow('model-card', '搜索模型…', '本地资产', '轴', ['轴承']);
    cleanup();

    open(<Home />);
    expect(screen.getAllByTestId('recent-model').map((m) => m.textContent)).toEqual(
      MODELS.map((name) => expect.stringContaining(name)),
    );
    expect(screen.getByText(`${MODELS.length} 已完成`)).toBeInTheDocument();
    cleanup();

    const choices = MODELS.map((name) => `${name}.stl`);
    open(<ComponentSplitPage />);
    expect(
      within(screen.getByTestId('split-library'))
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(choices);
    cleanup();

    open(<StepConvertPage />);
    expect(
      within(screen.getByTestId('step-library'))
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(choices);
  });

  it('coming back, the library page shows its own search again, and the counts stay those of the library', async () => {
    open(<ModelLibraryPage />);
    await cardsShow('model-card', MODELS);
    fireEvent.change(screen.getByPlaceholderText('搜索模型…'), { target: { value: '支' } });
    await cardsShow('model-card', ['支架']);
    expect(screen.getByText('共 1 个模型')).toBeInTheDocument();
    expect(screen.getByText(`全部(${MODELS.length})`)).toBeInTheDocument();
    cleanup();

    await act(() => useModelLibraryStore.getState().importModel('/m/new.stl', '新零件.stl', 'stl'));
    expect(useModelLibraryStore.getState().models.map((m) => m.name)).toEqual(['新零件', ...MODELS]);

    open(<ModelLibraryPage />);
    expect(screen.getByPlaceholderText<HTMLInputElement>('搜索模型…').value).toBe('支');
    await cardsShow('model-card', ['支架']);
    expect(screen.getByText(`全部(${MODELS.length + 1})`)).toBeInTheDocument();
  });
});
