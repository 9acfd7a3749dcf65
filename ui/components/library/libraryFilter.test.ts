// The library pages' visible list: tab, tag, then keyword, and the helpers around it.
import { describe, expect, it } from 'vitest';
import { chosenRecords, fileNameOf, visibleRecords } from './libraryFilter';

const records = [
  { id: '1', name: 'cat', tags: ['动物'], prompt: '', source: 'local' },
  { id: '2', name: '蓝色花瓶', tags: ['家居'], prompt: 'a vase on a table', source: 'server' },
  { id: '3', name: 'Robot Arm', tags: ['机械', '动物'], prompt: undefined, source: 'server' },
];
const all = () => true;
const fields = (r: (typeof records)[number]) => [r.name, ...r.tags, r.prompt];
const ids = (rs: { id: string }[]) => rs.map((r) => r.id);

describe('visibleRecords', () => {
  it.each([
    ['nothing set', all, null, '', ['1', '2', '3']],
    ['blanks only filter nothing', all, null, '   ', ['1', '2', '3']],
    ['a blank in front does not match', all, null, ' cat', []],
    ['part of a Chinese name', all, null, '花瓶', ['2']],
    ['letter case is ignored', all, null, 'ROBOT', ['3']],
    ['the prompt alone matches', all, null, 'VASE', ['2']],
    ['a tag matches', all, null, '机械', ['3']],
    ['the tag filter', all, '动物', '', ['1', '3']],
    ['tab then tag', (r: { source: string }) => r.source === 'server', '动物', '', ['3']],
    ['a tag the tab does not carry', (r: { source: string }) => r.source === 'local', '家居', '', []],
  ])('%s', (_, inTab, tag, keyword, expected) =>
    expect(ids(visibleRecords(records, inTab, tag, keyword, fields))).toEqual(expected),
  );
});

describe('helpers', () => {
  it.each([
    ['/home/u/a.png', 'a.png'],
    ['C:\\img\\b.jpg', 'b.jpg'],
    ['plain', 'plain'],
  ])('fileNameOf(%s)', (path, name) => expect(fileNameOf(path)).toBe(name));

  it('chosenRecords keeps the order of choosing and skips missing or failing records', () =>
    expect(ids(chosenRecords(['3', 'x', '1', '2'], records, (r) => r.id !== '2'))).toEqual(['3', '1']));
});
