// Remote models (web addresses, as AI generation leaves them) become local files before a bridge
// action runs: the bridge reads local paths only.
import { downloadImageTo } from './downloadImage';
import { messageOf } from './errors';
import { hasHost } from './host';
import { lastSegment } from './toolOutput';

export const DOWNLOAD_PHASE = '下载模型…';
export const DOWNLOAD_FAILED = '模型下载失败：';

export function isRemoteModel(location: string): boolean {
  return /^https?:\/\//i.test(location);
}

// One download per address and session: signed links expire, and a second run of the same model
// should not fetch it again.
const downloaded = new Map<string, string>();

async function downloadFolder(): Promise<string | undefined> {
  try {
    const { appDataDir } = await import('../platform/path');
    return `${await appDataDir()}/models/remote/${Date.now().toString(36)}`;
  } catch {
    return undefined;
  }
}

async function stillThere(path: string): Promise<boolean> {
  try {
    const { exists } = await import('../platform/fs');
    return await exists(path);
  } catch {
    return false;
  }
}

/**
 * The local file a bridge action should read for `location`: a local path as it is; a web address
 * downloaded into the app's data folder (each into a folder of its own, so the file keeps its name
 * and the tools' outputs beside it read well). `onPhase` hears "下载模型…" before a download.
 * Rejects with "模型下载失败：" and the reason.
 */
export async function localModelInput(location: string, onPhase?: (phase: string) => void): Promise<string> {
  if (!isRemoteModel(location)) return location;
  const known = downloaded.get(location);
  if (known && (await stillThere(known))) return known;
  onPhase?.(DOWNLOAD_PHASE);
  try {
    const name = lastSegment(location).replace(/[\\/:*?"<>|]/g, '_') || undefined;
    const file = await downloadImageTo(
      location,
      name && /\.[A-Za-z0-9]+$/.test(name) ? name : undefined,
      await downloadFolder(),
    );
    if (!hasHost()) return file.localPath;
    downloaded.set(location, file.localPath);
    return file.localPath;
  } catch (e) {
    throw new Error(DOWNLOAD_FAILED + messageOf(e).replace(/^下载文件失败: /, ''), { cause: e });
  }
}

/** Forgets the session's downloads (tests). */
export function forgetRemoteInputs(): void {
  downloaded.clear();
}
