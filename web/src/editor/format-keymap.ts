import type { Ctx, SliceType } from '@milkdown/kit/ctx';
import { historyKeymap } from '@milkdown/kit/plugin/history';
import {
  blockquoteKeymap,
  bulletListKeymap,
  codeBlockKeymap,
  emphasisKeymap,
  headingKeymap,
  inlineCodeKeymap,
  listItemKeymap,
  orderedListKeymap,
  paragraphKeymap,
  strongKeymap,
} from '@milkdown/kit/preset/commonmark';
import { strikethroughKeymap, tableKeymap } from '@milkdown/kit/preset/gfm';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { $prose } from '@milkdown/kit/utils';
import { keyName } from 'w3c-keyname';
import { isMac, matchesAccelerator, parseAccelerator, type Accelerator, type KeyEventLike } from '../keys/accelerators';
import { pageCommandsCtx, type PageCommand } from './core/context';
import { runFormatCommand } from './format-runner';

// The editor's own keymap: every editor command the page hands in, with its shortcuts, run through
// the command runner. The presets' own shortcuts for the same jobs are taken away.

export interface ShortcutEntry {
  id: string;
  shortcut: Accelerator;
  passThrough: boolean;
}

export const formatKeymapKey = new PluginKey('format-keymap');

/** The shortcuts of the editor commands, in the page's order; the clipboard's own keys are left to the page. */
export function buildEditorShortcuts(commands: readonly PageCommand[]): ShortcutEntry[] {
  const entries: ShortcutEntry[] = [];
  for (const command of commands) {
    if (command.scope !== 'editor' || command.native === true) continue;
    const texts = [command.accelerator, ...(command.alternateAccelerators ?? [])];
    for (const text of texts) {
      if (text !== undefined) entries.push({ id: command.id, shortcut: parseAccelerator(text), passThrough: command.passThrough === true });
    }
  }
  return entries;
}

type KeyEvent = KeyEventLike & Pick<KeyboardEvent, 'isComposing' | 'keyCode'>;

function isComposing(event: KeyEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

/** Tells whether a key event (not composing) is one of the shortcuts of the editor commands among `commands`. */
export function editorShortcutTest(commands: readonly PageCommand[]): (event: KeyEvent) => boolean {
  const shortcuts = buildEditorShortcuts(commands);
  return (event) => !isComposing(event) && shortcuts.some((entry) => matchesAccelerator(entry.shortcut, event, isMac));
}

/**
 * Tab and Shift+Tab that no key handler of the editor or of a block's own editor took: the web view
 * would move the focus to the next focusable element, out of the document or into another block's
 * editor, and the next keys would land there. They do nothing instead. A form field inside a block
 * (the code language field) keeps its own Tab.
 */
function keepTabInDocument(event: KeyboardEvent): void {
  // keyName: the web view names Shift+Tab "Unidentified"; the key code still says Tab.
  if (keyName(event) !== 'Tab' || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
  const target = event.target;
  if (target instanceof Element && target.closest('input, textarea, select, button')) return;
  event.preventDefault();
}

export function formatKeymapPlugin(ctx: Ctx): Plugin {
  const shortcuts = buildEditorShortcuts(ctx.get(pageCommandsCtx.key));
  return new Plugin({
    key: formatKeymapKey,
    // Registered after the view's own key listener, so every handler has seen the key by then.
    view(view) {
      view.dom.addEventListener('keydown', keepTabInDocument);
      return {
        destroy() {
          view.dom.removeEventListener('keydown', keepTabInDocument);
        },
      };
    },
    props: {
      handleKeyDown(_view, event) {
        if (isComposing(event)) return false;
        const entry = shortcuts.find((candidate) => matchesAccelerator(candidate.shortcut, event, isMac));
        if (!entry) return false;
        const done = runFormatCommand(ctx, entry.id);
        return entry.passThrough ? done : true;
      },
    },
  });
}

export const formatKeymap = $prose((ctx) => formatKeymapPlugin(ctx));

/** A keymap of the presets, as far as its shortcuts are set here. */
interface PresetKeymap {
  key: unknown;
}

type KeymapEntries = Record<string, { shortcuts: string | string[]; priority?: number }>;

/** Sets the shortcuts of one entry of a preset keymap. */
function bind(ctx: Ctx, keymap: PresetKeymap, name: string, shortcuts: string[]): void {
  ctx.update(keymap.key as SliceType<KeymapEntries>, (entries) => {
    const entry = entries[name];
    if (!entry) throw new Error(`The preset keymap has no ${name} entry.`);
    return { ...entries, [name]: { ...entry, shortcuts } };
  });
}

/** Takes the presets' shortcuts away where the editor's own commands answer the keys; rebinds the list and cell keys. */
export function overridePresetKeymaps(ctx: Ctx): void {
  const cleared: Array<[PresetKeymap, string[]]> = [
    [strongKeymap, ['ToggleBold']],
    [emphasisKeymap, ['ToggleEmphasis']],
    [inlineCodeKeymap, ['ToggleInlineCode']],
    [strikethroughKeymap, ['ToggleStrikethrough']],
    [headingKeymap, ['TurnIntoH1', 'TurnIntoH2', 'TurnIntoH3', 'TurnIntoH4', 'TurnIntoH5', 'TurnIntoH6']],
    [paragraphKeymap, ['TurnIntoText']],
    [codeBlockKeymap, ['CreateCodeBlock']],
    [blockquoteKeymap, ['WrapInBlockquote']],
    [bulletListKeymap, ['WrapInBulletList']],
    [orderedListKeymap, ['WrapInOrderedList']],
    [historyKeymap, ['Undo', 'Redo']],
    [tableKeymap, ['ExitTable']],
  ];
  for (const [keymap, names] of cleared) for (const name of names) bind(ctx, keymap, name, []);
  bind(ctx, listItemKeymap, 'SinkListItem', ['Tab']);
  bind(ctx, listItemKeymap, 'LiftListItem', ['Shift-Tab']);
  // Delete at the start of an item's text deletes the character after the caret, as it does at the
  // start of a paragraph; only Backspace there joins the item with what stands before it.
  bind(ctx, listItemKeymap, 'LiftFirstListItem', ['Backspace']);
  bind(ctx, tableKeymap, 'NextCell', ['Mod-]']);
  bind(ctx, tableKeymap, 'PrevCell', ['Mod-[']);
}
