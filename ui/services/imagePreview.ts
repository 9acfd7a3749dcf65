/** Turns a local image path into an address the web view can show. */
import { hasHost } from '../platform/core';

function imageType(path: string): string {
  const dot = path.lastIndexOf('.');
  const ext = (dot < 0 ? path : path.slice(dot + 1)).toLowerCase() || 'png';
  return ext === 'jpg' || ext === 'jpeg' ? 'image/jpeg' : 'image/' + ext;
}

/**
 * A URL that shows the image, or null (outside the shell, for an empty path, or when the file
 * cannot be read). Object URLs made here belong to the caller, who revokes them.
 */
export async function loadImagePreview(path: string): Promise<string | null> {
  if (!hasHost() || !path) return null;
  if (path.startsWith('http') || path.startsWith('data:') || path.startsWith('blob:')) return path;
  try {
    const { readFile } = await import('../platform/fs');
    const bytes = await readFile(path);
    return URL.createObjectURL(new Blob([bytes as BlobPart], { type: imageType(path) }));
  } catch {
    return null;
  }
}
