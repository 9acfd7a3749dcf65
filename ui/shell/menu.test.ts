import { describe, expect, it } from 'vitest';
import { activeGroupKey, isEntryActive, menuGroups, moreTools } from './menu';

describe('menu composition', () => {
  it.each([
    ['simple', ['concept', 'modeling', 'assets', 'profile', 'extensions'], ['/printing/split', '/cnc/step-convert']],
    ['pro', ['concept', 'modeling', 'assets', 'profile', 'printing', 'cnc', 'extensions'], []],
    [undefined, ['concept', 'modeling', 'assets', 'profile', 'printing', 'cnc', 'extensions'], []],
  ])('mode %s', (mode, groups, more) => {
    expect(menuGroups(mode).map((g) => g.key)).toEqual(groups);
    expect(moreTools(mode).map((e) => e.path)).toEqual(more);
  });

  it('the last group is 扩展功能 with its ten working pages', () => {
    const extensions = menuGroups('simple').at(-1)!;
    expect([extensions.label, extensions.icon]).toEqual(['扩展功能', '🧩']);
    expect(extensions.children.map((c) => c.path)).toEqual([
      '/one-click',
      '/modeling/parametric-cad',
      '/modeling/compare',
      '/printing/multicolor',
      '/printing/support',
      '/printing/slice',
      '/printing/print-bed',
      '/printing/bambu',
      '/cnc/strategy',
      '/cnc/toolpath',
    ]);
  });
});

describe('active group', () => {
  it.each([
    ['/modeling/compare', 'simple', 'extensions'], // by entry, ahead of the modeling prefix
    ['/modeling/repair', 'simple', 'modeling'], // by prefix only
    ['/modeling/hollow', 'pro', 'modeling'],
    ['/', 'simple', null],
    ['/printing/split', 'simple', null],
    ['/printing/split', 'pro', 'printing'],
    ['/printing/slice', 'pro', 'extensions'], // the printing group's only entry does not prefix it; 扩展功能's does
    ['/one-click', 'simple', 'extensions'],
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
