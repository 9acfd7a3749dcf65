/** The current window through the shell's window plug-in, and its resize event. */
import { invoke, listen, type EventCallback, type UnlistenFn } from './core';

/** Sent to the page whenever the window's size or its maximised state changes. */
export const RESIZE_EVENT = 'corvela://resize';

export interface PhysicalSize {
  width: number;
  height: number;
}

export class CorvelaWindow {
  constructor(readonly label: string) {}

  private call<T = void>(command: string): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label });
  }

  isMaximized = (): Promise<boolean> => this.call<boolean>('is_maximized');
  maximize = (): Promise<void> => this.call('maximize');
  unmaximize = (): Promise<void> => this.call('unmaximize');
  toggleMaximize = (): Promise<void> => this.call('internal_toggle_maximize');
  minimize = (): Promise<void> => this.call('minimize');
  close = (): Promise<void> => this.call('close');
  show = (): Promise<void> => this.call('show');
  hide = (): Promise<void> => this.call('hide');
  setFocus = (): Promise<void> => this.call('set_focus');
  /** Starts moving the window with the mouse button that is held down right now. */
  startDragging = (): Promise<void> => this.call('start_dragging');
  innerSize = (): Promise<PhysicalSize> => this.call<PhysicalSize>('inner_size');

  /** Follows resizes, maximising, restoring and snapping. */
  onResized = (handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> =>
    listen<PhysicalSize>(RESIZE_EVENT, handler);
}

let current: CorvelaWindow | undefined;

/** The window this page lives in (the app has one, labelled "main"). */
export function getCurrentWindow(): CorvelaWindow {
  current ??= new CorvelaWindow('main');
  return current;
}
