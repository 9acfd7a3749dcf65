/** The shell's file-system plug-in. Paths are absolute; contents travel as bytes. */
import { invoke } from './core';
import { fromHost, toBase64, type BinaryInput } from './bytes';

export interface MkdirOptions {
  recursive?: boolean;
  mode?: number;
}

export interface WriteFileOptions {
  append?: boolean;
  create?: boolean;
  createNew?: boolean;
  mode?: number;
}

export interface OpenOptions extends WriteFileOptions {
  write?: boolean;
  truncate?: boolean;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** Whether a file or folder exists at the path. */
export function exists(path: string, options: object = {}): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path, options });
}

export async function mkdir(path: string, options: MkdirOptions = {}): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, options });
}

export async function readFile(path: string, options: object = {}): Promise<Uint8Array> {
  return fromHost(await invoke('plugin:fs|read_file', { path, options }));
}

export async function readTextFile(path: string, options: object = {}): Promise<string> {
  return new TextDecoder().decode(fromHost(await invoke('plugin:fs|read_text_file', { path, options })));
}

/** Reads a text file line by line (line ends removed). */
export async function readTextFileLines(path: string, options: object = {}): Promise<AsyncIterableIterator<string>> {
  const rid = await invoke<number>('plugin:fs|read_text_file_lines', { path, options });
  let done = false;
  const lines: AsyncIterableIterator<string> = {
    [Symbol.asyncIterator]: () => lines,
    async next(): Promise<IteratorResult<string>> {
      if (done) return { done: true, value: undefined };
      const line = await invoke<string | null>('plugin:fs|read_text_file_lines_next', { rid });
      if (line === null) {
        done = true;
        return { done: true, value: undefined };
      }
      return { done: false, value: line };
    },
  };
  return lines;
}

export async function readDir(path: string, options: object = {}): Promise<DirEntry[]> {
  return invoke<DirEntry[]>('plugin:fs|read_dir', { path, options });
}

/** Writes the whole file (replacing it unless `append`). */
export async function writeFile(path: string, data: BinaryInput, options: WriteFileOptions = {}): Promise<void> {
  await invoke('plugin:fs|write_file', { path, data: toBase64(data), options });
}

export async function writeTextFile(path: string, data: string, options: WriteFileOptions = {}): Promise<void> {
  await invoke('plugin:fs|write_text_file', { path, data, options });
}

/** A file opened for writing. */
export class FileHandle {
  constructor(readonly rid: number) {}

  /** Writes the bytes; resolves with the number written. */
  write(data: BinaryInput): Promise<number> {
    return invoke<number>('plugin:fs|write', { rid: this.rid, data: toBase64(data) });
  }

  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

export async function open(path: string, options: OpenOptions = {}): Promise<FileHandle> {
  return new FileHandle(await invoke<number>('plugin:fs|open', { path, options }));
}
