/**
 * The page's road to the desktop shell: host detection, file pickers, the opener and path helpers.
 * Outside the shell (a plain browser) every operation degrades quietly.
 */
import { hasHost, invoke } from '../platform/core';
import { open } from '../platform/shell';
import { toast } from './feedback/toast';
import { createLogger } from './logger';

export { hasHost, invoke, listen } from '../platform/core';
export { createLogger } from './logger';
export type { Logger } from './logger';

const log = createLogger('Shell');

export interface FileFilter {
  name: string;
  extensions: string[];
}

type DialogAnswer = string | string[] | null | undefined;

function openDialog(options: Record<string, unknown>): Promise<DialogAnswer> {
  return invoke<DialogAnswer>('plugin:dialog|open', { options });
}

export async function selectDirectory(): Promise<string | null> {
  if (!hasHost()) {
    log.warn('selectDirectory: 不在桌面客户端中运行，无法选择文件夹');
    return null;
  }
  try {
    const answer = await openDialog({ directory: true, multiple: false });
    return firstPath(answer);
  } catch (e) {
    log.error('selectDirectory failed:', e);
    return null;
  }
}

export async function selectFile(filters?: FileFilter[]): Promise<string | null> {
  if (!hasHost()) return null;
  try {
    const answer = await openDialog({ directory: false, multiple: false, filters });
    return firstPath(answer);
  } catch (e) {
    log.error('selectFile failed:', e);
    return null;
  }
}

export async function selectFiles(filters?: FileFilter[]): Promise<string[]> {
  if (!hasHost()) return [];
  try {
    const answer = await openDialog({ directory: false, multiple: true, filters });
    if (!answer) return [];
    return (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === 'string' && p !== '');
  } catch (e) {
    log.error('selectFiles failed:', e);
    return [];
  }
}

function firstPath(answer: DialogAnswer): string | null {
  const path = Array.isArray(answer) ? answer[0] : answer;
  return typeof path === 'string' && path !== '' ? path : null;
}

/** The folder part of a path, trailing separator included; "" for a bare name. */
export function dirname(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? '' : path.slice(0, cut + 1);
}

const LINK = /^(https?|mailto|tel):/i;

/**
 * Opens a file, folder or link with the system's handler; never rejects. A data URL is no file (see
 * `openImage`): it is refused without being shown or logged, for it can hold megabytes.
 */
export async function openPath(target: string): Promise<void> {
  if (!hasHost() || !target) return;
  if (/^data:/i.test(target)) {
    log.error('openPath: 内嵌图片数据不是文件，无法直接打开');
    toast.error('无法打开: 内嵌图片数据');
    return;
  }
  try {
    if (!LINK.test(target)) {
      const exists = await invoke<boolean>('plugin:fs|exists', { path: target, options: {} });
      if (!exists) {
        log.error('openPath: 文件不存在:', target);
        toast.error('文件不存在: ' + target);
        return;
      }
    }
    await open(target);
  } catch (e) {
    log.error('openPath failed:', e);
    try {
      toast.error('无法打开: ' + target);
    } catch {
      // The toast is a courtesy; a failure to show it changes nothing.
    }
  }
}
