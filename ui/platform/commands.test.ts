import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import * as dialog from './dialog';
import * as fs from './fs';
import * as path from './path';
import * as shell from './shell';
import Database from './sql';

afterEach(removeFakeHost);

// Each page interface call must reach the host under the plug-in's command name with the
// argument record the host reads.
const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  [
    'dialog open',
    () => dialog.open({ directory: true, multiple: false }),
    'plugin:dialog|open',
    { options: { directory: true, multiple: false } },
  ],
  [
    'dialog save',
    () => dialog.save({ defaultPath: 'a.stl', filters: [{ name: 'STL 模型', extensions: ['stl'] }] }),
    'plugin:dialog|save',
    { options: { defaultPath: 'a.stl', filters: [{ name: 'STL 模型', extensions: ['stl'] }] } },
  ],
  [
    'dialog confirm',
    () => dialog.confirm('删除?', { title: 'T', kind: 'warning' }),
    'plugin:dialog|confirm',
    { message: '删除?', title: 'T', kind: 'warning', okButtonLabel: undefined, cancelButtonLabel: undefined },
  ],
  [
    'dialog message',
    () => dialog.message('hi', 'Title'),
    'plugin:dialog|message',
    { message: 'hi', title: 'Title', kind: undefined, okButtonLabel: undefined, cancelButtonLabel: undefined },
  ],
  ['fs exists', () => fs.exists('/a/b'), 'plugin:fs|exists', { path: '/a/b', options: {} }],
  [
    'fs mkdir',
    () => fs.mkdir('/a/b', { recursive: true }),
    'plugin:fs|mkdir',
    { path: '/a/b', options: { recursive: true } },
  ],
  [
    'fs writeTextFile',
    () => fs.writeTextFile('/r.txt', '报告'),
    'plugin:fs|write_text_file',
    { path: '/r.txt', data: '报告', options: {} },
  ],
  [
    'shell open',
    () => shell.open('https://example.com'),
    'plugin:shell|open',
    { path: 'https://example.com', with: null },
  ],
  [
    'path appDataDir',
    () => path.appDataDir(),
    'plugin:path|resolve_directory',
    { directory: path.BaseDirectory.AppData, path: undefined },
  ],
  ['path join', () => path.join('/a', 'b'), 'plugin:path|join', { paths: ['/a', 'b'] }],
  ['sql load', () => Database.load('sqlite:halvard.db'), 'plugin:sql|load', { db: 'sqlite:halvard.db' }],
  [
    'sql execute',
    () => Database.get('sqlite:halvard.db').execute('DELETE FROM images WHERE id = $1', ['img-1']),
    'plugin:sql|execute',
    { db: 'sqlite:halvard.db', query: 'DELETE FROM images WHERE id = $1', values: ['img-1'] },
  ],
  [
    'sql select',
    () => Database.get('sqlite:halvard.db').select('SELECT 1'),
    'plugin:sql|select',
    { db: 'sqlite:halvard.db', query: 'SELECT 1', values: [] },
  ],
];

describe('plug-in page interfaces', () => {
  it.each(cases)('%s', async (_name, call, command, args) => {
    const host = installFakeHost((cmd) => (cmd === 'plugin:sql|load' ? 'sqlite:halvard.db' : null));
    await call();
    expect(host.invoke).toHaveBeenCalledWith(command, args);
  });

  it('passes the host answer through: confirm gives the boolean, rejections keep their text', async () => {
    installFakeHost((cmd) => {
      if (cmd === 'plugin:dialog|confirm') return false;
      throw 'Command plugin:fs|remove not allowed by ACL';
    });
    await expect(dialog.confirm('确定?')).resolves.toBe(false);
    await expect(fs.exists('/x')).rejects.toBe('Command plugin:fs|remove not allowed by ACL');
  });

  it('rejects every call outside the desktop shell', async () => {
    await expect(fs.exists('/x')).rejects.toThrow(/not available/);
    await expect(Database.load('sqlite:halvard.db')).rejects.toThrow(/not available/);
  });
});
