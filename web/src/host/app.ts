// The program's identity as the host knows it.
import { invoke } from './bridge';

export const getName = (): Promise<string> => invoke('plugin:app|name');
export const getVersion = (): Promise<string> => invoke('plugin:app|version');
export const getIdentifier = (): Promise<string> => invoke('plugin:app|identifier');
