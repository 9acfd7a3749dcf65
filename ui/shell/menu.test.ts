import { describe, expect, it } from 'vitest';
import { activeGroupKey, isEntryActive, menuGroups, moreTools } from './menu';

describe('menu composition', () => {
  it.each([
    ['simple', ['concept', 'modeling', 'assets', 'profile', 'pending'], ['/printing/split', '/cnc/step-convert']],
    ['pro', ['concept', 'modeling', 'assets', 'profile', 'printing', 'cnc', 'pending'], []],
    [undefined, ['concept', 'modeling', 'assets', 'profile', 'printing', 'cnc', 'pending'], []],
  ])('mode %s', (mode, groups, more) => {
    expect(menuGroups(mode).map((g) => g.key)).toEqual(groups);
    expect(moreTools(mode).map((e) => e.path)).toEqual(more);
  });

  it('the unfinished group lists ten entries, all pending', () => {
    const pending = menuGroups('simple').at(-1)!;
    expect(pending.children).toHaveLength(10);
    expect(pending.children.every((c) => c.pending)).toBe(true);
  });
});

describe('active group', () => {
  it.each([
    ['/modeling/compare', 'simple', 'pending'], // by entry, ahead of the modeling prefix
    ['/modeling/repair', 'simple', 'modeling'], // by prefix only
    ['/modeling/hollow', 'pro', 'modeling'],
    ['/', 'simple', null],
    ['/printing/split', 'simple', null],
    ['/printing/split', 'pro', 'printing'],
    ['/printing/slice', 'pro', 'pending'], // the printing group's only entry does not prefix it; pending's does
    ['/one-click', 'simple', 'pending'],
    ['/profile/settings', 'simple', 'profile'],
    ['/assets/models/123', 'simple', 'assets'],
  ])('%s in %s mode: %s', (path, mode, key) => {
    expect(activeGroupKey(path, menuGroups(mode))).toBe(key);
  });
});

describe('entry highlight', () => {
  it.each([
    ['/concept/text-to-image', '/concept/text-to-image', true],
    ['/concept/text-to-image/abc', '/concept/text-to-image', true],
    ['/Concept/Text-To-Image', '/concept/text-to-image', true],
    ['/concept/text-to-image-v2', '/concept/text-to-image', false],
    ['/concept', '/concept/text-to-image', false],
  ])('%s against %s: %s', (path, entry, active) => {
    expect(isEntryActive(path, entry)).toBe(active);
  });
});
