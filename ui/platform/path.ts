/** The shell's path service: the app's folders and path arithmetic done by the host. */
import { invoke } from './core';

/** Folder kinds the host resolves (the numbers are shared with the host). */
export enum BaseDirectory {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
}

function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory, path });
}

/** The app's per-user data folder ($XDG_DATA_HOME/<identifier>). */
export const appDataDir = () => resolveDirectory(BaseDirectory.AppData);
export const appLocalDataDir = () => resolveDirectory(BaseDirectory.AppLocalData);
/** The app's per-user configuration folder ($XDG_CONFIG_HOME/<identifier>). */
export const appConfigDir = () => resolveDirectory(BaseDirectory.AppConfig);
export const appCacheDir = () => resolveDirectory(BaseDirectory.AppCache);
export const appLogDir = () => resolveDirectory(BaseDirectory.AppLog);
/** The folder of the program's own files (the executable's folder). */
export const resourceDir = () => resolveDirectory(BaseDirectory.Resource);
export const tempDir = () => resolveDirectory(BaseDirectory.Temp);
export const homeDir = () => resolveDirectory(BaseDirectory.Home);
export const downloadDir = () => resolveDirectory(BaseDirectory.Download);
export const documentDir = () => resolveDirectory(BaseDirectory.Document);
export const desktopDir = () => resolveDirectory(BaseDirectory.Desktop);
export const pictureDir = () => resolveDirectory(BaseDirectory.Picture);

/** Resolves a path below one of the base folders. */
export const resolveResource = (path: string) => resolveDirectory(BaseDirectory.Resource, path);

export const sep = '/';
export const delimiter = ':';

export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
export const resolve = (...paths: string[]) => invoke<string>('plugin:path|resolve', { paths });
export const normalize = (path: string) => invoke<string>('plugin:path|normalize', { path });
export const dirname = (path: string) => invoke<string>('plugin:path|dirname', { path });
export const basename = (path: string, ext?: string) => invoke<string>('plugin:path|basename', { path, ext });
export const extname = (path: string) => invoke<string>('plugin:path|extname', { path });
export const isAbsolute = (path: string) => invoke<boolean>('plugin:path|is_absolute', { path });
