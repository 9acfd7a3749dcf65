// Persisted tool forms keep their chosen model for the user they were filled for: another user's
// sign-in, at once or after a restart, empties the model and its result and keeps the settings.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useComponentSplitStore } from './printing/useComponentSplitStore';
import { useHollowStore } from './modeling/useHollowStore';
import { useModelRepairStore } from './modeling/useModelRepairStore';
import { usePrintBedStore } from './printing/usePrintBedStore';
import { useReliefStore } from './modeling/useReliefStore';
import { useAuthStore } from './useAuthStore';

/** What a restart needs of a persisted store. */
interface PersistedStore {
  setState(change: { ownerId: string | null }): void;
  persist: { getOptions(): { name: string }; rehydrate(): Promise<void> };
}

const signIn = (userId: string | null) =>
  useAuthStore.setState({
    user: userId === null ? null : { userId, nickname: '', avatar: '', phone: '' },
    isLoggedIn: userId !== null,
  });

// Each row: a persisted form, how a model and a setting are chosen, and how both read back.
const FORMS = [
  {
    name: 'repair',
    store: useModelRepairStore,
    fill: () => {
      useModelRepairStore.getState().setInputPath('/a/model.stl', 'model');
      useModelRepairStore.getState().setTargetFaces(30_000);
    },
    model: () => useModelRepairStore.getState().params.inputPath,
    setting: () => useModelRepairStore.getState().params.targetFaces,
  },
  {
    name: 'relief',
    store: useReliefStore,
    fill: () => {
      useReliefStore.getState().setInputPath('/a/photo.png', 'photo');
      useReliefStore.getState().setParams({ depth: 4 });
      useReliefStore.setState({ status: 'success', result: { outputPath: '/a/photo_relief.stl' } as never });
    },
    model: () => useReliefStore.getState().params.inputPath || useReliefStore.getState().result?.outputPath || '',
    setting: () => useReliefStore.getState().params.depth,
  },
  {
    name: 'hollow',
    store: useHollowStore,
    fill: () => {
      useHollowStore.getState().setInputPath('/a/model.stl', 'model');
      useHollowStore.getState().setWallThickness(3.5);
    },
    model: () => useHollowStore.getState().params.inputPath,
    setting: () => useHollowStore.getState().params.wallThickness,
  },
  {
    name: 'split',
    store: useComponentSplitStore,
    fill: () => {
      useComponentSplitStore.getState().setModelPath('/a/model.stl', 'model');
      useComponentSplitStore.getState().setSensitivity(3);
    },
    model: () => useComponentSplitStore.getState().modelPath ?? '',
    setting: () => useComponentSplitStore.getState().sensitivity,
  },
  {
    name: 'build plate',
    store: usePrintBedStore,
    fill: () => {
      usePrintBedStore.getState().addToQueue('model.stl', '/a/model.stl', 10, 10, 10);
      usePrintBedStore.getState().setSpacing(9);
    },
    model: () =>
      usePrintBedStore
        .getState()
        .queue.map((q) => q.path)
        .join(),
    setting: () => usePrintBedStore.getState().spacing,
  },
];

beforeEach(() => {
  signIn(null);
  for (const form of FORMS) form.store.getState().reset();
  localStorage.clear();
});
afterEach(() => signIn(null));

describe.each(FORMS)('the $name form', (form) => {
  const filledForA = () => {
    signIn('A');
    form.fill();
    signIn(null);
    return { model: form.model(), setting: form.setting() };
  };

  it('is kept for the same user and emptied, settings kept, for another', () => {
    const a = filledForA();
    expect(a.model).toContain('/a/');
    signIn('A');
    expect(form.model()).toBe(a.model);
    signIn(null);
    signIn('B');
    expect(form.model()).toBe('');
    expect(form.setting()).toBe(a.setting);
  });

  it('is emptied for another user after a restart too', async () => {
    const a = filledForA();
    const store = form.store as unknown as PersistedStore;
    const key = store.persist.getOptions().name;
    const saved = localStorage.getItem(key)!;
    form.store.getState().reset();
    store.setState({ ownerId: null });
    localStorage.setItem(key, saved);
    await store.persist.rehydrate();
    expect(form.model()).toBe(a.model);
    signIn('B');
    expect(form.model()).toBe('');
    expect(form.setting()).toBe(a.setting);
  });
});
