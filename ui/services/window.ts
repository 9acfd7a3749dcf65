/** The current window's operations through the shell's window plug-in. */
import { invoke, listen } from '../platform/core';
import type { UnlistenFn } from '../platform/core';

export const RESIZE_EVENT = 'corvela://resize';

export const currentWindow = {
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized', {}),
  maximize: () => invoke<void>('plugin:window|maximize', {}),
  unmaximize: () => invoke<void>('plugin:window|unmaximize', {}),
  minimize: () => invoke<void>('plugin:window|minimize', {}),
  close: () => invoke<void>('plugin:window|close', {}),
  startDragging: () => invoke<void>('plugin:window|start_dragging', {}),
  onResized: (handler: () => void): Promise<UnlistenFn> => listen(RESIZE_EVENT, handler),
};

/** Maximises a restored window and restores a maximised one, asking the window first. */
export async function toggleMaximize(): Promise<void> {
  if (await currentWindow.isMaximized()) await currentWindow.unmaximize();
  else await currentWindow.maximize();
}
