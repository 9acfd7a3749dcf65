// Saving the bridge's program file: its bytes unchanged under the export's name and extension, and
// nothing at all for a missing or empty file.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../test-support/fakeHost';
import { installPluginHost } from '../test-support/fakePlugins';
import { saveToolpathProgram } from './toolpathProgram';

const PROGRAM = 'G21\nG90\nG0 Z10\nM30\n';
const CHOSEN = '/home/maker/导出/chosen';

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('saveToolpathProgram', () => {
  it.each([
    ['gcode', 'bracket.gcode', 'G-code'],
    ['nc', 'bracket.nc', 'NC 程序'],
  ] as const)('saves the program as %s named %s', async (kind, name, filter) => {
    const fake = installPluginHost({ saveAnswer: CHOSEN });
    fake.addDir('/home/maker/导出');
    fake.putFile('/jobs/bracket.gcode', PROGRAM);
    expect(await saveToolpathProgram('/jobs/bracket.gcode', 'bracket', kind)).toBe('saved');
    expect(fake.dialogs).toEqual([{ defaultPath: name, filters: [{ name: filter, extensions: [kind] }] }]);
    expect(fake.text(CHOSEN)).toBe(PROGRAM);
  });

  it.each([
    ['a missing file', null],
    ['an empty file', ''],
  ])('asks nothing for %s', async (_what, content) => {
    const fake = installPluginHost({ saveAnswer: CHOSEN });
    if (content !== null) fake.putFile('/jobs/a.gcode', content);
    expect(await saveToolpathProgram('/jobs/a.gcode', 'a', 'gcode')).toBe('missing');
    expect(fake.dialogs).toEqual([]);
  });

  it('tells a cancelled dialog apart', async () => {
    const fake = installPluginHost({ saveAnswer: null });
    fake.putFile('/jobs/a.gcode', PROGRAM);
    expect(await saveToolpathProgram('/jobs/a.gcode', 'a', 'nc')).toBe('cancelled');
  });
});
