import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { FileHandle, readFile, readTextFile, readTextFileLines, writeFile } from './fs';

afterEach(removeFakeHost);

// A host whose files live in a map; it decodes what the page sends as the real one does.
function fileHost() {
  const files = new Map<string, Uint8Array>();
  const lines: string[] = [];
  const host = installFakeHost((cmd, args) => {
    if (cmd === 'plugin:fs|write_file') {
      files.set(
        String(args.path),
        Uint8Array.from(atob(String(args.data)), (c) => c.charCodeAt(0)),
      );
      return null;
    }
    if (cmd === 'plugin:fs|read_file' || cmd === 'plugin:fs|read_text_file') {
      const data = files.get(String(args.path))!;
      return data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
    }
    if (cmd === 'plugin:fs|read_text_file_lines') return 7;
    if (cmd === 'plugin:fs|read_text_file_lines_next') return lines.shift() ?? null;
    return null;
  });
  return { host, files, lines };
}

describe('file contents', () => {
  it.each([
    ['empty', new Uint8Array(0)],
    ['every byte value', Uint8Array.from({ length: 256 }, (_, i) => i)],
    ['larger than one encoding slice', Uint8Array.from({ length: 100_003 }, (_, i) => (i * 31) & 0xff)],
  ])('round-trips %s as base64 out and raw bytes back', async (_name, data) => {
    const { host } = fileHost();
    await writeFile('/m/a.bin', data);
    const sent = host.invoke.mock.calls.at(-1)![1].data;
    expect(typeof sent).toBe('string'); // never a list of numbers
    expect(await readFile('/m/a.bin')).toEqual(data);
  });

  it('writes views of a larger buffer without their neighbours', async () => {
    fileHost();
    const whole = Uint8Array.from([9, 1, 2, 3, 9]);
    await writeFile('/m/v.bin', new DataView(whole.buffer, 1, 3));
    expect(await readFile('/m/v.bin')).toEqual(Uint8Array.from([1, 2, 3]));
  });

  it('decodes text files as UTF-8 and iterates lines until the host says null', async () => {
    const { files, lines } = fileHost();
    files.set('/r.txt', new TextEncoder().encode('修复报告\n第二行'));
    expect(await readTextFile('/r.txt')).toBe('修复报告\n第二行');
    lines.push('a', '', 'b');
    const got: string[] = [];
    for await (const line of await readTextFileLines('/r.txt')) got.push(line);
    expect(got).toEqual(['a', '', 'b']);
  });

  it('a file handle writes base64 and closes through the resources plug-in', async () => {
    const { host } = fileHost();
    const handle = new FileHandle(5);
    await handle.write(Uint8Array.from([1, 2]));
    await handle.close();
    expect(host.calls()).toEqual(['plugin:fs|write', 'plugin:resources|close']);
    expect(host.invoke).toHaveBeenCalledWith('plugin:fs|write', { rid: 5, data: 'AQI=' });
  });
});
