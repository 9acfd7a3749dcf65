/** The shell plug-in: opens links, files and folders with the system's default handler. */
import { invoke } from './core';

/**
 * Opens the target with the system's handler. The host admits only targets its open rule
 * allows (web, mail and telephone links, absolute paths) and never runs a named program.
 */
export async function open(path: string, openWith?: string): Promise<void> {
  await invoke('plugin:shell|open', { path, with: openWith ?? null });
}
