/** The shell's dialog plug-in: file pickers, save dialog, message box and yes/no confirmation. */
import { invoke } from './core';

export interface DialogFilter {
  /** The text the dialog shows for the filter. */
  name: string;
  /** Extensions without the dot, matched without regard to case; "*" admits any file. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  /** A suggested file name, or a path whose folder opens first. */
  defaultPath?: string;
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
}

export interface ConfirmDialogOptions extends MessageDialogOptions {
  cancelLabel?: string;
}

type OpenResult<T extends OpenDialogOptions> = T['multiple'] extends true ? string[] | null : string | null;

/** Opens a file or folder picker; null when cancelled. */
export function open<T extends OpenDialogOptions>(options: T = {} as T): Promise<OpenResult<T>> {
  return invoke<OpenResult<T>>('plugin:dialog|open', { options });
}

/** Opens a save dialog (it asks before replacing a file); null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

function messageArgs(message: string, options?: string | ConfirmDialogOptions) {
  const o: ConfirmDialogOptions = typeof options === 'string' ? { title: options } : (options ?? {});
  return {
    message,
    title: o.title,
    kind: o.kind,
    okButtonLabel: o.okLabel,
    cancelButtonLabel: o.cancelLabel,
  };
}

export async function message(text: string, options?: string | MessageDialogOptions): Promise<void> {
  await invoke('plugin:dialog|message', messageArgs(text, options));
}

/** Asks a yes/no question; true for OK. */
export function confirm(text: string, options?: string | ConfirmDialogOptions): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|confirm', messageArgs(text, options));
}
