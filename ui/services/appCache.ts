/** The application's cache folder as the settings page shows it: its measured size and its clearing. */
import { hasHost, invoke } from '../platform/core';

interface CacheUsage {
  bytes: number;
}

/** The cache folder's size in bytes; 0 outside the desktop shell. */
export async function getCacheUsage(): Promise<number> {
  if (!hasHost()) return 0;
  return (await invoke<CacheUsage>('get_cache_usage')).bytes;
}

/** Clears the web view's caches, the updater's downloads and partial files; resolves with what is left. */
export async function clearCache(): Promise<number> {
  if (!hasHost()) return 0;
  return (await invoke<CacheUsage>('clear_cache')).bytes;
}
