// A gzip tar (ustar) writer for the double's update packages: folders and files with modes. The
// same entries and time give the same bytes (gzip's own header carries no time), so a package built
// again for its download is the one that was signed.
import { gzipSync } from 'node:zlib';

function header(name, size, mode, type, mtime) {
  const h = Buffer.alloc(512);
  h.write(name, 0, 100);
  h.write(mode.toString(8).padStart(7, '0') + '\0', 100);
  h.write('0000000\0', 108);
  h.write('0000000\0', 116);
  h.write(size.toString(8).padStart(11, '0') + '\0', 124);
  h.write(mtime.toString(8).padStart(11, '0') + '\0', 136);
  h.write('        ', 148);
  h.write(type, 156);
  h.write('ustar\0' + '00', 257);
  let sum = 0;
  for (const b of h) sum += b;
  h.write(sum.toString(8).padStart(6, '0') + '\0 ', 148);
  return h;
}

/**
 * entries: [{ path, data?: Buffer|string, mode?: number }]; a path ending in "/" is a folder.
 * mtime: every entry's modification time, in seconds since 1970.
 */
export function gzipTar(entries, mtime = 0) {
  const parts = [];
  for (const e of entries) {
    const isDir = e.path.endsWith('/');
    const data = isDir ? Buffer.alloc(0) : Buffer.from(e.data ?? '');
    parts.push(header(e.path, data.length, e.mode ?? (isDir ? 0o755 : 0o644), isDir ? '5' : '0', mtime));
    parts.push(data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  parts.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(parts));
}
