// A library of thousands of rows, read page by page: every row is reached once and in order, the
// counts are the database's, and search and the tag bar reach rows that no page has read yet.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assetDb from '../../services/assetDb';
import { useToastStore } from '../../services/feedback/toast';
import { TEST_SMS_CODE, withCloudDouble } from '../../test-support/cloud';
import { openTestDatabase, type TestDatabase } from '../../test-support/sqliteForTests';
import { useAuthStore } from '../useAuthStore';
import { PAGE_SIZE, rowFilterOf, shownList } from './libraryStoreShared';
import { useImageLibraryStore } from './useImageLibraryStore';
import { CLOUD_PAGE_SIZE, useModelLibraryStore } from './useModelLibraryStore';

const cloud = withCloudDouble();
let sqlite: TestDatabase;

const ROWS = 5000;
/** Rows written in one second, as a bulk import writes them. */
const PER_SECOND = 300;

/** Row i (0: the oldest) as SQL: its second, and every third a cloud image. */
function imageRows(userId: string, count: number): string {
  const values = Array.from({ length: count }, (_, i) => {
    const second = Math.floor(i / PER_SECOND);
    const at = `datetime('2020-01-01 00:00:00', '+${second} seconds')`;
    const source = i % 3 === 0 ? 'server_generate' : 'local';
    const tags = i === 0 ? '["最旧","猫"]' : i % 7 === 0 ? '["猫"]' : '[]';
    return `('img-${i}', '${userId}', '/p/${i}.png', 'photo-${String(i).padStart(4, '0')}', '${source}', '${tags}', ${at}, ${at})`;
  });
  return `INSERT INTO images (id, user_id, path, name, source, tags, created_at, updated_at) VALUES ${values.join(',')}`;
}

/** The ids the database holds for the user, in the list's order. */
const databaseOrder = (table: 'images' | 'models', userId: string) =>
  (
    sqlite.raw
      .prepare(`SELECT id FROM ${table} WHERE user_id = $1 ORDER BY created_at DESC, rowid DESC`)
      .all({ 1: userId }) as { id: string }[]
  ).map((r) => r.id);

const count = (sql: string, userId: string) => (sqlite.raw.prepare(sql).all({ 1: userId })[0] as { n: number }).n;

async function signIn(phone: string, models: unknown[] = []): Promise<string> {
  await cloud.current.seedUser({ phone, models });
  await useAuthStore.getState().sendCode(phone);
  await useAuthStore.getState().login({ method: 'phone', phone, code: TEST_SMS_CODE });
  return String(useAuthStore.getState().user!.userId);
}

beforeEach(async () => {
  sqlite = openTestDatabase();
  assetDb.setDatabaseOpener(async () => sqlite);
  await assetDb.getDb();
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(async () => {
  useAuthStore.setState({ token: null, refreshToken: null, user: null, isLoggedIn: false });
  await useImageLibraryStore.getState().switchUser(null);
  await useModelLibraryStore.getState().switchUser(null);
  assetDb.setDatabaseOpener(null);
  vi.restoreAllMocks();
});

describe('the image library', () => {
  const images = () => useImageLibraryStore.getState();
  /** What the library page shows: its found list under a filter, else the whole library. */
  const shown = () => shownList(images(), images().images);
  const ids = () => shown().records.map((r) => r.id);

  async function library() {
    const userId = await signIn('13900000101');
    sqlite.raw.exec(imageRows(userId, ROWS));
    await images().switchUser(userId);
    return userId;
  }

  async function readToTheEnd() {
    let pages = 1;
    while (images().hasMore) {
      await images().loadMore();
      pages++;
    }
    return pages;
  }

  it('joins its pages to every row once, newest first, and says at the end that nothing follows', async () => {
    const userId = await library();
    expect(ids()).toHaveLength(PAGE_SIZE);
    expect(images().hasMore).toBe(true);
    expect(await readToTheEnd()).toBe(ROWS / PAGE_SIZE + 1);
    expect(ids()).toEqual(databaseOrder('images', userId));
    expect(images().hasMore).toBe(false);
  });

  it('a row added and a row already read deleted between pages: nothing repeats, nothing is skipped', async () => {
    const userId = await library();
    await images().loadMore();
    const added = await images().addServerAsset({ remoteUrl: 'https://f/new.png', name: 'new' });
    expect(await images().removeImage(ids()[PAGE_SIZE + 10])).toBe(true);
    await readToTheEnd();
    expect(ids()[0]).toBe(added!.id);
    expect(new Set(ids()).size).toBe(ids().length);
    expect(ids()).toEqual(databaseOrder('images', userId));
  });

  it('counts each tab and the filtered list as the database does, and follows an addition and a deletion', async () => {
    const userId = await library();
    const figures = () => ({ counts: images().counts, total: shown().total });
    const server = "SELECT COUNT(*) AS n FROM images WHERE user_id = $1 AND source = 'server_generate'";
    const all = 'SELECT COUNT(*) AS n FROM images WHERE user_id = $1';
    const expected = () => ({
      counts: {
        all: count(all, userId),
        server: count(server, userId),
        local: count(all, userId) - count(server, userId),
      },
    });
    expect(figures()).toEqual({ ...expected(), total: ROWS });
    images().setSourceFilter('server');
    await vi.waitFor(() => expect(shown().loading).toBe(false));
    images().setTagFilter('猫');
    await vi.waitFor(() => expect(shown().loading).toBe(false));
    const cats = count(
      `SELECT COUNT(*) AS n FROM images WHERE user_id = $1 AND source = 'server_generate' AND tags LIKE '%"猫"%'`,
      userId,
    );
    expect(figures()).toEqual({ ...expected(), total: cats });
    expect(ids()).toHaveLength(cats);

    await images().addServerAsset({ remoteUrl: 'https://f/cat.png', tags: ['猫'] });
    await images().removeImage(ids()[1]);
    expect(figures()).toEqual({ ...expected(), total: cats });
  });

  it.each([
    ['the second oldest row by its name', (r: string) => r, 'photo-0001', ['img-1']],
    ['"%" as itself, not any text', (r: string) => r, '%', []],
  ])('a search finds %s, far past the first page', async (_, __, keyword, expected) => {
    await library();
    images().setKeyword(keyword);
    await vi.waitFor(() => expect(ids()).toEqual(expected));
    expect(shown().total).toBe(expected.length);
    // The tabs count the whole library whatever the search, and the whole library's list stays whole.
    expect(images().counts.all).toBe(ROWS);
    expect(images().images.map((r) => r.id)).toEqual(
      databaseOrder('images', images().currentUserId!).slice(0, PAGE_SIZE),
    );
  });

  it('a tag only the oldest row carries is in the tag bar, and choosing it shows that row', async () => {
    await library();
    expect(images().allTags).toContain('最旧');
    images().setTagFilter('最旧');
    await vi.waitFor(() => expect(ids()).toEqual(['img-0']));
    expect(shown().total).toBe(1);
  });

  it('drops the answer of a query the user has since changed', async () => {
    await library();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const select = sqlite.select.bind(sqlite);
    let held = false;
    sqlite.select = async (q, v) => {
      if (!held && q.startsWith('SELECT * FROM images')) {
        held = true;
        await gate;
      }
      return select(q, v);
    };
    images().setSourceFilter('server');
    await vi.waitFor(() => expect(held).toBe(true));
    const lists: string[][] = [];
    const stop = useImageLibraryStore.subscribe((s, before) => {
      if (s.found?.records !== before.found?.records) lists.push((s.found?.records ?? []).map((r) => r.source));
    });
    images().setSourceFilter('local');
    release();
    await vi.waitFor(() => expect(shown().loading).toBe(false));
    stop();
    expect(lists.length).toBeGreaterThan(0);
    expect(lists.flat()).not.toContain('server_generate');
    expect(shown().total).toBe(images().counts.local);
  });
});

describe("the list's tab, tag and search", () => {
  const rows = [
    { id: '1', name: 'cat', tags: '["动物"]', prompt: null, source: 'local' },
    { id: '2', name: '蓝色花瓶', tags: '["家居"]', prompt: 'a vase on a table', source: 'server_generate' },
    { id: '3', name: 'Robot Arm', tags: '["机械","动物"]', prompt: null, source: 'server_generate' },
  ];
  it.each([
    ['nothing set', 'all', null, '', ['1', '2', '3']],
    ['blanks only filter nothing', 'all', null, '   ', ['1', '2', '3']],
    ['a blank in front does not match', 'all', null, ' cat', []],
    ['part of a Chinese name', 'all', null, '花瓶', ['2']],
    ['letter case is ignored', 'all', null, 'ROBOT', ['3']],
    ['the prompt alone matches', 'all', null, 'VASE', ['2']],
    ['a tag matches', 'all', null, '机械', ['3']],
    ['the tag filter', 'all', '动物', '', ['1', '3']],
    ['tab then tag', 'server', '动物', '', ['3']],
    ['a tag the tab does not carry', 'local', '家居', '', []],
  ])('%s', async (_, tab, tag, keyword, expected) => {
    for (const r of rows)
      await assetDb.insertImage({ ...r, user_id: '7', path: '', size: 0, format: 'png', width: 0, height: 0 });
    const found = await assetDb.listImages({
      ...rowFilterOf({ userId: '7', tab, tag, keyword }, 'server_generate'),
      limit: PAGE_SIZE,
    });
    expect(found.map((r) => r.id).sort()).toEqual(expected);
  });
});

describe('the model library', () => {
  const models = () => useModelLibraryStore.getState();
  const shown = () => ({ ...shownList(models(), models().models), hasMore: (models().found ?? models()).hasMore });
  const ids = () => shown().records.map((r) => r.id);
  const CLOUD = 2 * CLOUD_PAGE_SIZE + 200;
  const DATABASE = 2 * PAGE_SIZE + 100;

  it('takes the cloud list over three pages; a cloud model whose URL a later page of rows holds shows once', async () => {
    const cloudItems = Array.from({ length: CLOUD }, (_, i) => ({
      id: i + 1,
      name: `云端${i + 1}`,
      fileUrl: `https://f/cloud-${i + 1}.glb?sign=${i}`,
      format: 'glb',
      tags: '[]',
      createdAt: '2026-03-01 10:00:00',
    }));
    const userId = await signIn('13900000102', cloudItems);
    // Rows, oldest first; the oldest hundred hold cloud models' URLs (without their signed query).
    const rows = Array.from({ length: DATABASE }, (_, i) => {
      const at = `datetime('2020-01-01 00:00:00', '+${Math.floor(i / PER_SECOND)} seconds')`;
      const url = i < 100 ? `'https://f/cloud-${i + 1}.glb'` : 'NULL';
      const source = i % 2 ? 'ai_generate' : 'local';
      return `('m-${i}', '${userId}', '', 'model-${i}', 'glb', '${source}', ${url}, ${at})`;
    });
    sqlite.raw.exec(
      `INSERT INTO models (id, user_id, path, name, format, source, remote_url, created_at) VALUES ${rows.join(',')}`,
    );
    await models().switchUser(userId);
    while (shown().hasMore) await models().loadMore();

    const kept = CLOUD - 100;
    expect(ids()).toEqual([...databaseOrder('models', userId), ...cloudItems.slice(100).map((c) => `srv-${c.id}`)]);
    expect(new Set(ids()).size).toBe(DATABASE + kept);
    const aiRows = DATABASE / 2;
    expect(models().counts).toEqual({ all: DATABASE + kept, local: DATABASE - aiRows, server: aiRows + kept });
    expect(shown().total).toBe(DATABASE + kept);
    // A row without a local file takes the cloud's current, signed URL of its model.
    expect(models().models.find((r) => r.id === 'm-0')!.remoteUrl).toBe('https://f/cloud-1.glb?sign=0');

    models().setSourceFilter('local');
    await vi.waitFor(() => expect(shown().loading).toBe(false));
    while (shown().hasMore) await models().loadMore();
    expect(ids()).toHaveLength(DATABASE - aiRows);
    expect(shown().total).toBe(DATABASE - aiRows);
  });
});
