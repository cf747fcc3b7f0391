// How the open document is named: the name of a document without a file, the copy name offered when
// a text must not overwrite its file, the window title, and the file's status as the native side
// reports it. The name in a path and path equality are the files' own (files/names.ts).

import { productName } from '../commands/registry';

/** The status of a file as the native side reports it. */
export interface FileStat {
  modifiedMs: number;
  size: number;
  /** Which file and which version of it, finer than the time and length; absent when not told. */
  stamp?: string;
}

/** The name a document without a file is shown by. */
export const untitledName = 'Untitled';

/** The file name offered when an untitled document is saved. */
export const untitledFileName = 'Untitled.md';

/** The path with " - Copy" before the extension of its file name (notes.md gives notes - Copy.md). */
export function copyName(path: string): string {
  const nameStart = path.lastIndexOf('/') + 1;
  const dot = path.lastIndexOf('.');
  if (dot > nameStart) return `${path.slice(0, dot)} - Copy${path.slice(dot)}`;
  return `${path} - Copy`;
}

/** The window title: "*" when dirty, the display name, " - " and the product name. */
export function windowTitle(name: string, dirty: boolean): string {
  return `${dirty ? '*' : ''}${name} - ${productName}`;
}

/** A file status when the value is an object with numeric `modifiedMs` and `size` (and a text `stamp`, kept), else null. */
export function parseFileStat(value: unknown): FileStat | null {
  if (typeof value !== 'object' || value === null) return null;
  const { modifiedMs, size, stamp } = value as Record<string, unknown>;
  if (typeof modifiedMs !== 'number' || typeof size !== 'number') return null;
  return typeof stamp === 'string' ? { modifiedMs, size, stamp } : { modifiedMs, size };
}

/**
 * Two statuses are the same when both numbers are equal, and their stamps where both have one. A
 * stamp is the file's identity and times, then, where those cannot tell a change, "|" and a hash
 * of its content: the hashes are compared where both stamps have one (the native side leaves out
 * one it found unchanged once the times tell again).
 */
export function sameStat(a: FileStat, b: FileStat): boolean {
  if (a.stamp !== undefined && b.stamp !== undefined && !sameVersion(a.stamp, b.stamp)) return false;
  return a.modifiedMs === b.modifiedMs && a.size === b.size;
}

function sameVersion(a: string, b: string): boolean {
  const [baseA, hashA] = a.split('|');
  const [baseB, hashB] = b.split('|');
  return baseA === baseB && (hashA === undefined || hashB === undefined || hashA === hashB);
}
