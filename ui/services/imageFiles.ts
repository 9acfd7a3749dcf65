/**
 * Image files built from what the image library holds, ready to upload: a local file read through
 * the shell, or the page's own data: or blob: address. The upload needs a file name and type the
 * service accepts.
 */
import { hasHost } from '../platform/core';

const IMAGE_NAME = /\.[A-Za-z0-9]+$/;

/** The type and upload name of a local image: extension from the path, else the format, else png. */
export function localImageNaming(path: string, name: string, format?: string): { type: string; fileName: string } {
  const file = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = file.lastIndexOf('.');
  const ext = (dot >= 0 ? file.slice(dot + 1) : '').toLowerCase() || (format ?? '').toLowerCase() || 'png';
  const type = ext === 'jpg' || ext === 'jpeg' ? 'image/jpeg' : 'image/' + ext;
  const fileName = IMAGE_NAME.test(name) ? name : `${name || 'image'}.${ext === 'jpeg' ? 'jpg' : ext}`;
  return { type, fileName };
}

/** Reads a local image file through the shell; rejects outside it or when the file cannot be read. */
export async function readLocalImage(path: string, name: string, format?: string): Promise<File> {
  if (!hasHost()) throw new Error('无法读取本地图片');
  const { readFile } = await import('../platform/fs');
  const bytes = await readFile(path);
  const { type, fileName } = localImageNaming(path, name, format);
  return new File([bytes as BlobPart], fileName, { type });
}

/** A file of the page's own data: or blob: address, named after `name` and its image type. */
export async function pageAddressImage(address: string, name: string): Promise<File> {
  const blob = await (await fetch(address)).blob();
  const ext = (/^image\/([\w.+-]+)/.exec(blob.type)?.[1] ?? 'png').replace('jpeg', 'jpg');
  const fileName = IMAGE_NAME.test(name) ? name : `${name || 'image'}.${ext}`;
  return new File([blob], fileName, { type: blob.type || 'image/png' });
}

/** Whether a local file exists; false outside the shell. */
export async function localFileExists(path: string): Promise<boolean> {
  if (!hasHost()) return false;
  const { exists } = await import('../platform/fs');
  return exists(path);
}
