/** The pixel size of an image file, read by the web view's decoder; null when it cannot be decoded. */
export async function imageSizeOf(file: Blob): Promise<{ width: number; height: number } | null> {
  if (typeof createImageBitmap !== 'function') return null;
  try {
    const bitmap = await createImageBitmap(file);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  } catch {
    return null;
  }
}

/**
 * The natural size of the image at `url`, loaded as the page shows images; {0, 0} when it fails
 * to load or has not loaded after `timeoutMs`.
 */
export function measureImageUrl(url: string, timeoutMs = 8_000): Promise<{ width: number; height: number }> {
  return new Promise((resolve) => {
    const img = new Image();
    let done = false;
    const finish = (size: { width: number; height: number }) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      img.onload = img.onerror = null;
      resolve(size);
    };
    const timer = setTimeout(() => finish({ width: 0, height: 0 }), timeoutMs);
    img.onload = () => finish({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => finish({ width: 0, height: 0 });
    img.src = url;
  });
}
