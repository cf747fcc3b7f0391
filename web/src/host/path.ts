// Path helpers of the host; only "/" separates names.
import { invoke } from './bridge';

export const basename = (path: string, ext?: string): Promise<string> => invoke('plugin:path|basename', { path, ext });
export const dirname = (path: string): Promise<string> => invoke('plugin:path|dirname', { path });
export const extname = (path: string): Promise<string> => invoke('plugin:path|extname', { path });
export const isAbsolute = (path: string): Promise<boolean> => invoke('plugin:path|is_absolute', { path });
export const join = (...paths: string[]): Promise<string> => invoke('plugin:path|join', { paths });
export const normalize = (path: string): Promise<string> => invoke('plugin:path|normalize', { path });
export type DirectoryKind =
  | 'appConfig' | 'appData' | 'appLocalData' | 'appCache' | 'home' | 'temp' | 'config' | 'data' | 'cache'
  | 'document' | 'desktop' | 'download' | 'picture';
export const resolveDirectory = (directory: DirectoryKind, path?: string): Promise<string> =>
  invoke('plugin:path|resolve_directory', { directory, path });
