/**
 * Save-as: reads an image, a model or a text, asks for a file name with the system's save dialog
 * and writes there. Outside the desktop shell the bytes go to the browser's own download. The
 * operations never reject; the caller turns the outcome into feedback.
 */
import { bearerHeadersFor, dataUrlBytes, extensionOf, hostGet, pathPartOf } from './fileSources';
import { createLogger, hasHost } from './host';

const log = createLogger('saveImage');

export type SaveOutcome = 'saved' | 'cancelled' | 'error';

export interface SaveFileOptions {
  /** Extension when none can be told from the source ("bin" when missing). */
  fallbackExt?: string | null;
  /** Name of the dialog's one file-type filter ("文件" when missing). */
  filterName?: string | null;
  /** The saved file's extension, whatever the source's own ("nc" for a program written as .gcode). */
  extension?: string | null;
}

export interface SaveTextOptions {
  /** Name of the dialog's one file-type filter ("文本文件" when missing). */
  filterName?: string | null;
}

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif']);

const jpg = (ext: string) => (ext === 'jpeg' ? 'jpg' : ext);

export function imageSaveExtension(source: string): string {
  const dataType = /^data:image\/([A-Za-z+]+);base64,/.exec(source)?.[1];
  if (dataType) return jpg(dataType.toLowerCase());
  const fromPath = extensionOf(pathPartOf(source)).toLowerCase();
  if (IMAGE_EXTENSIONS.has(fromPath)) return jpg(fromPath);
  return 'png';
}

export function fileSaveExtension(source: string, fallbackExt: string): string {
  const dataType = /^data:[A-Za-z0-9.+-]+\/([A-Za-z0-9+.-]+);base64,/.exec(source)?.[1];
  if (dataType) return jpg(dataType.toLowerCase());
  const fromPath = extensionOf(pathPartOf(source)).toLowerCase();
  if (fromPath) return jpg(fromPath);
  return fallbackExt;
}

const WEB_ADDRESS = /^https?:/i;

async function readSource(source: string): Promise<Uint8Array> {
  if (source.startsWith('data:')) return dataUrlBytes(source);
  const inShell = hasHost();
  if (inShell && !WEB_ADDRESS.test(source) && !/^blob:/i.test(source)) {
    const { readFile } = await import('../platform/fs');
    return readFile(source);
  }
  const headers = bearerHeadersFor(source);
  // A blob address belongs to the page, so the page reads it itself, also inside the shell.
  if (inShell && WEB_ADDRESS.test(source)) {
    const res = await hostGet(source, headers);
    if (!res.ok) throw new Error('HTTP ' + res.status);
    return res.bytes;
  }
  const res = await fetch(source, { headers });
  if (!res.ok) throw new Error('HTTP ' + res.status);
  return new Uint8Array(await res.arrayBuffer());
}

async function deliver(
  bytes: Uint8Array,
  defaultName: string,
  filter: { name: string; extension: string },
  blobType: string | undefined,
): Promise<SaveOutcome> {
  if (hasHost()) {
    const { save } = await import('../platform/dialog');
    const path = await save({
      defaultPath: defaultName,
      filters: [{ name: filter.name, extensions: [filter.extension] }],
    });
    if (!path) return 'cancelled';
    const { writeFile } = await import('../platform/fs');
    await writeFile(path, bytes);
    return 'saved';
  }
  const blob = new Blob([bytes as BlobPart], blobType ? { type: blobType } : {});
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = defaultName;
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
  return 'saved';
}

export async function saveImageAs(source: string, baseName = 'image'): Promise<SaveOutcome> {
  try {
    const bytes = await readSource(source);
    const ext = imageSaveExtension(source);
    return await deliver(bytes, `${baseName}.${ext}`, { name: '图片', extension: ext }, 'image/' + ext);
  } catch (e) {
    log.error('saveImageAs failed:', e);
    return 'error';
  }
}

/**
 * Saves an image's bytes unchanged under `fileName` with the one filter "图片" (png), whatever the
 * image's real format. Unlike the other save helpers it throws its failure for the caller to word.
 */
export async function saveImageBytesAs(source: string, fileName: string): Promise<Exclude<SaveOutcome, 'error'>> {
  const bytes = await readSource(source);
  return (await deliver(bytes, fileName, { name: '图片', extension: 'png' }, 'image/png')) as Exclude<
    SaveOutcome,
    'error'
  >;
}

export async function saveFileAs(
  source: string,
  baseName = 'file',
  options: SaveFileOptions = {},
): Promise<SaveOutcome> {
  try {
    const bytes = await readSource(source);
    const ext = options.extension || fileSaveExtension(source, options.fallbackExt ?? 'bin');
    return await deliver(
      bytes,
      `${baseName}.${ext}`,
      { name: options.filterName ?? '文件', extension: ext },
      undefined,
    );
  } catch (e) {
    log.error('saveFileAs failed:', e);
    return 'error';
  }
}

export async function saveTextAs(
  text: string,
  baseName = 'report',
  options: SaveTextOptions = {},
): Promise<SaveOutcome> {
  try {
    const bytes = new TextEncoder().encode(text);
    return await deliver(
      bytes,
      `${baseName}.txt`,
      { name: options.filterName ?? '文本文件', extension: 'txt' },
      'text/plain;charset=utf-8',
    );
  } catch (e) {
    log.error('saveTextAs failed:', e);
    return 'error';
  }
}
