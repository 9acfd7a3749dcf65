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

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A byte count in the largest unit that keeps the figure at 1 or more, with one decimal above bytes. */
export function formatBytes(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${UNITS[unit]}`;
}
