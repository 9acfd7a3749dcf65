/** Object URLs for library images that have only a local file, typed by the file's extension. */
import { readLocalImage } from '../../services/imageFiles';

export async function readLocalImageUrl(path: string): Promise<string | null> {
  try {
    const file = await readLocalImage(path, path.split(/[/\\]/).pop() || 'image');
    return URL.createObjectURL(file);
  } catch {
    return null;
  }
}
