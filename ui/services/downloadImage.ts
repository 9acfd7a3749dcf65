/**
 * Writes a remote file or a data URL into a folder without asking: the libraries' local copies of
 * cloud items and the one-click flow's model. Outside the desktop shell nothing is written and a
 * pretend result comes back.
 */
import { randomBase36 } from './assetIds';
import { messageOf } from './errors';
import { dataUrlBytes, extensionOf, hostGet, pathPartOf } from './fileSources';
import { toast } from './feedback/toast';
import { createLogger, hasHost, openPath } from './host';

const log = createLogger('downloadImage');

export interface DownloadedFile {
  /** Full path of the written file. */
  localPath: string;
  /** Bytes written. */
  fileSize: number;
  /** The file name alone. */
  fileName: string;
}

const DOWNLOAD_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'glb', 'gltf', 'obj', 'stl', 'fbx']);

/** The extension a downloaded file is named with. */
export function downloadExtension(source: string): string {
  const fromPath = extensionOf(pathPartOf(source)).toLowerCase();
  if (DOWNLOAD_EXTENSIONS.has(fromPath)) return fromPath;
  const dataType = /^data:image\/([A-Za-z+]+);base64,/.exec(source)?.[1]?.toLowerCase();
  if (dataType) return dataType === 'jpeg' ? 'jpg' : dataType;
  return 'png';
}

/** The application's data folder + "/images". */
async function defaultDownloadFolder(): Promise<string> {
  const { appDataDir } = await import('../platform/path');
  return (await appDataDir()) + '/images';
}

export async function downloadImageTo(source: string, fileName?: string, folder?: string): Promise<DownloadedFile> {
  const name = fileName ? fileName : `${Date.now()}_${randomBase36()}.${downloadExtension(source)}`;

  if (!hasHost()) {
    log.warn('downloadImageTo: 不在桌面客户端中运行，使用回退结果（不写入文件）');
    return {
      localPath: source.startsWith('data:') ? source : 'memory://' + name,
      fileSize: source.length,
      fileName: name,
    };
  }

  try {
    const fs = await import('../platform/fs');
    const dir = folder?.trim() || (await defaultDownloadFolder());
    if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });

    let bytes: Uint8Array;
    if (source.startsWith('data:')) {
      bytes = dataUrlBytes(source);
    } else {
      // Storage hosts get a plain GET: their signed links carry their own authority.
      const res = await hostGet(source);
      if (!res.ok) throw new Error('下载失败: HTTP ' + res.status);
      bytes = res.bytes;
    }

    const localPath = dir + '/' + name;
    await fs.writeFile(localPath, bytes);
    return { localPath, fileSize: bytes.byteLength, fileName: name };
  } catch (e) {
    log.error('downloadImageTo failed:', e);
    throw new Error('下载文件失败: ' + messageOf(e), { cause: e });
  }
}

/** Downloads one source after the other into the default folder; the first failure ends the batch. */
export async function downloadImagesBatch(
  sources: string[],
  onProgress?: (done: number, total: number) => void,
): Promise<DownloadedFile[]> {
  const results: DownloadedFile[] = [];
  for (let i = 0; i < sources.length; i++) {
    results.push(await downloadImageTo(sources[i]));
    onProgress?.(i + 1, sources.length);
  }
  return results;
}

/**
 * Opens an image with the system's viewer. A data URL (a result the service sent inline) is no file:
 * it is written into the default download folder first, and that file is opened.
 */
export async function openImage(source: string): Promise<void> {
  if (!/^data:image\//i.test(source)) return openPath(source);
  if (!hasHost()) return;
  let file: DownloadedFile;
  try {
    file = await downloadImageTo(source);
  } catch (e) {
    toast.error(messageOf(e));
    return;
  }
  await openPath(file.localPath);
}
