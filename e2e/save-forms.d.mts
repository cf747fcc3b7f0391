/** A sound form of a save: its name, what writes it, and what it is. */
export interface SoundForm {
  name: string;
  writer: 'strategy' | 'containers' | 'writer';
  about: string;
}

/** How the engine's test puts the caret where a case's letter goes. */
export type EngineCaret = { open?: string; after: string } | { textblock: number; offset?: number; unmarked?: boolean };

export interface SoundFormCase {
  form: string;
  marked: string;
  kind: string;
  markers?: Array<[number, number]>;
  empty?: boolean;
  saved: string;
  engine: EngineCaret;
}

export const SOUND_FORMS: readonly SoundForm[];
export const SOUND_FORM_CASES: readonly SoundFormCase[];
export function caretAt(marked: string, kind: string, options?: { markers?: Array<[number, number]>; offsetAt?: number | null; empty?: boolean }): { file: string; place: Record<string, unknown> };
