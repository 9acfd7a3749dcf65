/**
 * The shell's updater plug-in from the page: ask for a newer version, then download, verify and
 * install it while the host reports the download's progress.
 */
import { invoke, listen } from './core';

/** What the host sends while it downloads a package, in this order. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The progress reports of the one download the host runs at a time. */
export const DOWNLOAD_EVENT = 'updater-download-progress';

interface UpdateMetadata {
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
}

export class Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly body?: string;
  readonly date?: string;

  constructor(meta: UpdateMetadata) {
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.body = meta.body ?? undefined;
    this.date = meta.date ?? undefined;
  }

  /**
   * Downloads, verifies and installs this version; the host then restarts the program, so a
   * success seldom returns. Rejects with the host's text.
   */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const unlisten = await listen<DownloadEvent>(DOWNLOAD_EVENT, (e) => onEvent?.(e.payload));
    try {
      await invoke('plugin:updater|download_and_install', { version: this.version });
    } finally {
      await unlisten().catch(() => undefined);
    }
  }
}

/** The offered update, or null when the running version is the newest. */
export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
  return meta ? new Update(meta) : null;
}
