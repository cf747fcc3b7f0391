// Native message, open and save dialogs of the calling window.
import { invoke } from './bridge';

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  /** Button labels, shown as written; the first is the default. */
  buttons?: string[];
}

/** Shows a message; answers the label of the button pressed, or null when dismissed. */
export function message(text: string, options: MessageOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|message', {
    message: text,
    title: options.title,
    kind: options.kind ?? 'info',
    buttons: options.buttons ?? ['OK'],
  });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  filters?: DialogFilter[];
  directory?: boolean;
  defaultPath?: string;
}

/** Asks for several files; answers their paths or null when cancelled. */
export function openMany(options: Omit<OpenOptions, 'directory'> = {}): Promise<string[] | null> {
  return invoke('plugin:dialog|open', { ...options, filters: options.filters ?? [], directory: false, multiple: true });
}

/** Asks for a file (or a folder with `directory`); answers its path or null when cancelled. */
export function open(options: OpenOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|open', { ...options, filters: options.filters ?? [], directory: options.directory ?? false });
}

export interface SaveOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** Asks for a file to write; answers its path or null when cancelled. */
export function save(options: SaveOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { ...options, filters: options.filters ?? [] });
}
