import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const KEY = 'halvard-settings';

async function freshStore() {
  vi.resetModules();
  return import('./useSettingsStore');
}

const stored = () => JSON.parse(localStorage.getItem(KEY)!);

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('settings: loading', () => {
  it('a first start has exactly the defaults, without the engine fields, and writes nothing', async () => {
    const { useSettingsStore } = await freshStore();
    const s = useSettingsStore.getState().settings;
    expect(s).toEqual({
      theme: 'dark',
      language: 'zh-CN',
      outputDir: '',
      autoSync: true,
      maxCacheSize: 10,
      defaultImageMode: 'local',
      renderQuality: 'medium',
      notifications: { taskComplete: true, lowCoins: true, systemUpdate: true },
      userMode: 'simple',
      onboardingDone: false,
    });
    expect('cadEngineDownloadUrl' in s || 'cadEnginePath' in s || 'slicerPath' in s).toBe(false);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it.each([
    ['text that is not JSON', '{not json', false],
    ['another version', JSON.stringify({ state: { settings: { theme: 'light' } }, version: 1 }), true],
  ])('%s: the defaults stay and the item is left as it was until the first change', async (_case, text, logsError) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(KEY, text);
    const { useSettingsStore } = await freshStore();
    expect(useSettingsStore.getState().settings.theme).toBe('dark');
    expect(localStorage.getItem(KEY)).toBe(text);
    if (logsError) expect(error).toHaveBeenCalled();
    useSettingsStore.getState().updateSettings({ autoSync: false });
    expect(stored().version).toBe(0);
    expect(stored().state.settings.autoSync).toBe(false);
  });

  it('a stored record is laid over the defaults field by field: missing fields take theirs, the path stays', async () => {
    const saved = {
      theme: 'light',
      outputDir: 'D:\\Prints',
      slicerPath: '/usr/bin/prusa-slicer',
      onboardingDone: true,
    };
    localStorage.setItem(KEY, JSON.stringify({ state: { settings: saved }, version: 0 }));
    const { useSettingsStore, defaultSettings } = await freshStore();
    expect(useSettingsStore.getState().settings).toEqual({ ...defaultSettings(), ...saved });
    expect(localStorage.getItem(KEY)).toBe(JSON.stringify({ state: { settings: saved }, version: 0 }));
  });

  it.each([
    ['theme', { theme: 'sepia' }, { theme: 'dark' }],
    ['userMode', { userMode: 'expert' }, { userMode: 'simple' }],
    ['renderQuality', { renderQuality: 'ultra' }, { renderQuality: 'medium' }],
    ['language', { language: 'en-US' }, { language: 'zh-CN' }],
    ['a number as text', { maxCacheSize: '20' }, { maxCacheSize: 10 }],
    ['a flag as text', { autoSync: 'false' }, { autoSync: true }],
    [
      'notifications flag by flag',
      { notifications: { lowCoins: false, taskComplete: 'no' } },
      { notifications: { taskComplete: true, lowCoins: false, systemUpdate: true } },
    ],
    [
      'notifications not a record',
      { notifications: true },
      { notifications: { taskComplete: true, lowCoins: true, systemUpdate: true } },
    ],
    ['an engine path not a text', { cadEnginePath: 42 }, {}],
  ])('a stored %s out of its values takes the default', async (_field, saved, expected) => {
    localStorage.setItem(KEY, JSON.stringify({ state: { settings: saved }, version: 0 }));
    const { useSettingsStore, defaultSettings } = await freshStore();
    expect(useSettingsStore.getState().settings).toEqual({ ...defaultSettings(), ...expected });
  });
});

describe('settings: updates and reset', () => {
  it('an update keeps every other field and stores the whole record', async () => {
    const { useSettingsStore, defaultSettings } = await freshStore();
    useSettingsStore.getState().updateSettings({ theme: 'light' });
    expect(stored()).toEqual({ state: { settings: { ...defaultSettings(), theme: 'light' } }, version: 0 });
  });

  it('notifications merge one level deeper', async () => {
    const { useSettingsStore } = await freshStore();
    useSettingsStore.getState().updateSettings({ notifications: { taskComplete: false } });
    useSettingsStore.getState().updateSettings({ notifications: { lowCoins: false } });
    expect(useSettingsStore.getState().settings.notifications).toEqual({
      taskComplete: false,
      lowCoins: false,
      systemUpdate: true,
    });
  });

  it('a reset drops the engine fields from the record and the stored item', async () => {
    const { useSettingsStore, defaultSettings } = await freshStore();
    useSettingsStore.getState().updateSettings({
      cadEnginePath: '/opt/cad',
      slicerPath: '/usr/bin/prusa-slicer',
      onboardingDone: true,
      userMode: 'pro',
    });
    expect(stored().state.settings.cadEnginePath).toBe('/opt/cad');
    useSettingsStore.getState().resetSettings();
    expect(useSettingsStore.getState().settings).toEqual(defaultSettings());
    expect(stored().state.settings).toEqual(defaultSettings());
  });
});

describe('dated output folder', () => {
  const day = new Date(2026, 2, 4, 0, 5); // local 2026-03-04 00:05

  it.each([
    ['D:\\Prints\\', 'D:\\Prints/20260304'],
    ['D:\\Prints//\\', 'D:\\Prints/20260304'],
    ['/home/maker/prints', '/home/maker/prints/20260304'],
    ['  /home/maker/prints/  ', '/home/maker/prints/20260304'],
    ['  ', ''],
    ['', ''],
    [undefined, ''],
  ])('outputDir %j gives %j', async (outputDir, expected) => {
    const { useSettingsStore, datedOutputDir } = await freshStore();
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, outputDir: outputDir as string } }));
    expect(datedOutputDir(day)).toBe(expected);
  });

  it('todayYmd follows the local calendar: just after local midnight it is the new day', async () => {
    const { todayYmd } = await freshStore();
    expect(todayYmd(new Date(2026, 0, 1, 0, 0, 1))).toBe('20260101');
    expect(todayYmd(new Date(2025, 11, 31, 23, 59, 59))).toBe('20251231');
  });
});
