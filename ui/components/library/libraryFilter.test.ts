// The library pages' helpers: a path's file name and the records of a batch choice.
import { describe, expect, it } from 'vitest';
import { chosenRecords, fileNameOf } from './libraryFilter';

const records = [
  { id: '1', name: 'cat', tags: ['动物'], prompt: '', source: 'local' },
  { id: '2', name: '蓝色花瓶', tags: ['家居'], prompt: 'a vase on a table', source: 'server' },
  { id: '3', name: 'Robot Arm', tags: ['机械', '动物'], prompt: undefined, source: 'server' },
];
const ids = (rs: { id: string }[]) => rs.map((r) => r.id);

describe('helpers', () => {
  it.each([
    ['/home/u/a.png', 'a.png'],
    ['C:\\img\\b.jpg', 'b.jpg'],
    ['plain', 'plain'],
  ])('fileNameOf(%s)', (path, name) => expect(fileNameOf(path)).toBe(name));

  it('chosenRecords keeps the order of choosing and skips missing or failing records', () =>
    expect(ids(chosenRecords(['3', 'x', '1', '2'], records, (r) => r.id !== '2'))).toEqual(['3', '1']));
});
