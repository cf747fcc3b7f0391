import { schemaCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { isHistoryTransaction } from '@milkdown/kit/prose/history';
import type { Mark, Node as ProseNode, ResolvedPos } from '@milkdown/kit/prose/model';
import {
  NodeSelection,
  Plugin,
  TextSelection,
  type Command,
  type EditorState,
  type Transaction,
} from '@milkdown/kit/prose/state';
import { AddMarkStep, RemoveMarkStep, type Step } from '@milkdown/kit/prose/transform';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { $command } from '@milkdown/kit/utils';
import { nextRegionId } from './region-marks';
import { collapseDocument, collapseRegions, inlineParser, openRegion, regionCandidates, typingContext, type ParseFunction, type RegionCandidate, type RegionCaret } from './region-edit';
import { sourceRegionKey, type SourceRegionMeta } from './region-collapse';
import { closeRegionForEnter, downgradeShownHeading } from './region-keys';
import { loadedSourceCtx } from '../core/context';
import { extraSyntaxModesCtx, inlineMathModeCtx } from '../core/schema';
import { findRegions, isRegionUnchanged, isTypedRegion, originalFragment, regionsInBlock, setRegionDialect, type SourceRegion } from './region-source';
import { atomSourceEntry, isSourceMark } from './region-table';

// The plugin that opens the region at the caret and closes the regions the caret left, after every
// change of the document or the selection. It looks only at the blocks that hold open regions.

export interface SourceRegionState {
  /** The positions before the text blocks that hold open regions, ascending. */
  blocks: number[];
  previews: DecorationSet;
}

interface InputRuleRecord {
  transform: Transaction;
  from: number;
  to: number;
  text: string;
}

interface PendingRule {
  rule: InputRuleRecord;
  after: Transaction[];
}

/** What one editor view's plugin keeps besides its state. */
interface Instance {
  view: EditorView | null;
  focused: boolean;
  composing: boolean;
  pointerDown: boolean;
  pointerCaret: boolean;
  frame: number | null;
  timer: ReturnType<typeof setTimeout> | null;
  press: { x: number; y: number } | null;
  stopListening: (() => void) | null;
  pending: PendingRule | null;
}

const metaOf = (tr: Transaction): SourceRegionMeta | undefined => tr.getMeta(sourceRegionKey) as SourceRegionMeta | undefined;

// --- tracked blocks -------------------------------------------------------------------------------

function blocksOf(regions: SourceRegion[]): number[] {
  return [...new Set(regions.map((region) => region.blockPos))].sort((a, b) => a - b);
}

function markStepRange(step: Step): { from: number; to: number } | null {
  if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) return { from: step.from, to: step.to };
  return null;
}

/** The ranges a transaction changed, in positions of its result. */
function changedRanges(tr: Transaction): Array<{ from: number; to: number }> {
  const ranges: Array<{ from: number; to: number }> = [];
  tr.steps.forEach((step, index) => {
    const later = tr.mapping.slice(index + 1);
    const add = (from: number, to: number): void => {
      ranges.push({ from: later.map(from, -1), to: later.map(to, 1) });
    };
    step.getMap().forEach((_oldStart, _oldEnd, newStart, newEnd) => add(newStart, newEnd));
    const marked = markStepRange(step);
    if (marked) add(marked.from, marked.to);
  });
  return ranges;
}

function trackBlocks(tr: Transaction, previous: number[]): number[] {
  const doc = tr.doc;
  const kept = previous.flatMap((pos) => {
    const result = tr.mapping.mapResult(pos, 1);
    return result.deleted ? [] : [result.pos];
  });
  const found = blocksOf(findRegions(doc, changedRanges(tr)));
  return [...new Set([...kept, ...found])]
    .filter((pos) => pos >= 0 && pos < doc.content.size && regionsInBlock(doc, pos).length > 0)
    .sort((a, b) => a - b);
}

export function trackedRegions(state: EditorState): SourceRegion[] {
  const value = sourceRegionKey.getState(state) as SourceRegionState | undefined;
  return (value?.blocks ?? []).flatMap((pos) => regionsInBlock(state.doc, pos));
}

/** Documents that held open regions when a transaction made them. */
const docsWithRegions = new WeakSet<ProseNode>();

// --- previews -------------------------------------------------------------------------------------

type PreviewCache = Map<string, ProseNode[]>;

function previewsOf(doc: ProseNode, blocks: number[], cache: PreviewCache): DecorationSet {
  const used = new Set<string>();
  const widgets: Decoration[] = [];
  for (const region of blocks.flatMap((pos) => regionsInBlock(doc, pos))) {
    if (region.kind !== 'inline' || isTypedRegion(region)) continue;
    let atoms = cache.get(region.original);
    if (!atoms) {
      atoms = [];
      originalFragment(doc.type.schema, region.original).forEach((node) => {
        if (atomSourceEntry(node)?.preview) atoms!.push(node);
      });
      cache.set(region.original, atoms);
    }
    used.add(region.original);
    atoms.forEach((atom, index) => {
      const build = (): HTMLElement => atomSourceEntry(atom)?.preview?.(atom) ?? document.createElement('span');
      widgets.push(Decoration.widget(region.to, build, { side: 1, key: `md-preview-${region.id}-${index}` }));
    });
  }
  for (const key of [...cache.keys()]) if (!used.has(key)) cache.delete(key);
  return widgets.length > 0 ? DecorationSet.create(doc, widgets) : DecorationSet.empty;
}

// --- the machine ------------------------------------------------------------------------------------

function heldAt($pos: ResolvedPos, regions: SourceRegion[]): SourceRegion[] {
  if ($pos.depth === 0 || !$pos.parent.isTextblock) return [];
  const block = $pos.before();
  return regions.filter((region) => region.blockPos === block && (region.kind !== 'inline' || (region.from <= $pos.pos && $pos.pos <= region.to)));
}

function heldRegions(state: EditorState, regions: SourceRegion[]): { held: SourceRegion[]; headHeld: SourceRegion[] } {
  const selection = state.selection;
  if (selection instanceof TextSelection) {
    const headHeld = heldAt(selection.$head, regions);
    return { headHeld, held: [...new Set([...headHeld, ...heldAt(selection.$anchor, regions)])] };
  }
  if (selection.$from.parent !== selection.$to.parent) return { held: [], headHeld: [] };
  const pos = selection instanceof NodeSelection ? selection.from : selection.head;
  const both = heldAt(state.doc.resolve(pos), regions);
  return { held: both, headHeld: both };
}

const candidatePos = (candidate: RegionCandidate): number => (candidate.kind === 'inline' ? candidate.from : candidate.pos);

/** The plugins that hold input rules (the editor registers several). */
function inputRulesPlugins(state: EditorState): Plugin[] {
  return state.plugins.filter((plugin) => (plugin.spec as { isInputRules?: boolean }).isInputRules === true);
}

/** Offers typed text to the input rules; true only when a rule handled it. */
export function runInputRules(view: EditorView, from: number, to: number, text: string): boolean {
  const deflt = (): Transaction => view.state.tr.insertText(text, from, to);
  for (const plugin of inputRulesPlugins(view.state)) {
    const handle = plugin.props.handleTextInput;
    if (handle?.call(plugin, view, from, to, text, deflt) === true) return true;
  }
  return false;
}

/** Whether the DOM selection's focus lies in the view and maps to the selection head. */
export function domCaretInSync(view: EditorView): boolean {
  const selection = (view.root as Document).getSelection?.();
  const node = selection?.focusNode;
  if (!selection || !node || !view.dom.contains(node)) return false;
  try {
    return view.posAtDOM(node, selection.focusOffset) === view.state.selection.head;
  } catch (error) {
    console.debug('DOM caret not mappable', error);
    return false;
  }
}

/** Whether the press point lies on the character before the DOM caret. */
function pressOnCaretCharacter(view: EditorView, press: { x: number; y: number } | null): boolean {
  if (!press) return false;
  const selection = (view.root as Document).getSelection?.();
  const node = selection?.focusNode;
  if (!selection || !selection.isCollapsed || !node || node.nodeType !== 3 || !view.dom.contains(node)) return false;
  const offset = selection.focusOffset;
  if (offset <= 0) return false;
  const range = node.ownerDocument!.createRange();
  range.setStart(node, offset - 1);
  range.setEnd(node, offset);
  const rects = range.getClientRects();
  const last = rects[rects.length - 1];
  if (!last) return false;
  return press.y >= last.top && press.y <= last.bottom && press.x <= last.right;
}

function invertInto(tr: Transaction, done: Transaction): void {
  for (let i = done.steps.length - 1; i >= 0; i--) tr.step(done.steps[i]!.invert(done.docs[i]!));
}

/** The region plugin of one editor, reading region texts with the editor's parser. */
/** Puts typed text with the given marks in place of [from, to), the caret after it. */
function insertTyped(view: EditorView, from: number, to: number, text: string, marks: readonly Mark[]): void {
  const tr = view.state.tr.replaceWith(from, to, view.state.schema.text(text, marks));
  view.dispatch(tr.setSelection(TextSelection.create(tr.doc, from + text.length)).scrollIntoView());
}

export function sourceRegionPlugin(ctx: Ctx): Plugin<SourceRegionState> {
  const parse = inlineParser(ctx);
  const modes = ctx.get(extraSyntaxModesCtx.key);
  setRegionDialect(ctx.get(schemaCtx), {
    inlineMath: ctx.get(inlineMathModeCtx.key),
    highlight: modes.highlight,
    superscript: modes.superscript,
    subscript: modes.subscript,
    emoji: modes.emoji,
  });
  const cache: PreviewCache = new Map();
  const self: Instance = {
    view: null,
    focused: false,
    composing: false,
    pointerDown: false,
    pointerCaret: false,
    frame: null,
    timer: null,
    press: null,
    stopListening: null,
    pending: null,
  };

  const composing = (): boolean => self.composing || (self.view?.composing ?? false);

  const refresh = (): void => {
    const view = self.view;
    if (!view || view.isDestroyed) return;
    view.dispatch(view.state.tr.setMeta(sourceRegionKey, {} satisfies SourceRegionMeta));
  };

  const cancelRelease = (): void => {
    if (self.frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(self.frame);
    if (self.timer !== null) clearTimeout(self.timer);
    self.frame = null;
    self.timer = null;
  };

  const release = (): void => {
    cancelRelease();
    self.pointerDown = false;
    const view = self.view;
    if (!view || view.isDestroyed) return;
    self.pointerCaret = pressOnCaretCharacter(view, self.press);
    try {
      // The view reads the DOM selection now, before the regions settle.
      view.dom.ownerDocument.dispatchEvent(new Event('selectionchange'));
      refresh();
    } finally {
      self.pointerCaret = false;
    }
  };

  const scheduleRelease = (): void => {
    cancelRelease();
    if (typeof requestAnimationFrame === 'function') self.frame = requestAnimationFrame(release);
    // Animation frames pause in hidden views.
    self.timer = setTimeout(release, 100);
  };

  const startPress = (view: EditorView, event: MouseEvent): void => {
    self.press = { x: event.clientX, y: event.clientY };
    self.pointerDown = true;
    self.stopListening?.();
    const win = view.dom.ownerDocument.defaultView ?? window;
    const doc = view.dom.ownerDocument;
    const onUp = (): void => {
      stop();
      scheduleRelease();
    };
    // A release that never comes (outside the window during a grab, a context menu) must not keep
    // the regions frozen: leaving the window or the page releases at once.
    const onLeave = (): void => {
      stop();
      release();
    };
    const onVisibility = (): void => {
      if (doc.visibilityState === 'hidden') onLeave();
    };
    const stop = (): void => {
      win.removeEventListener('pointerup', onUp, true);
      win.removeEventListener('pointercancel', onUp, true);
      win.removeEventListener('dragend', onUp, true);
      win.removeEventListener('blur', onLeave, true);
      doc.removeEventListener('visibilitychange', onVisibility, true);
      if (self.stopListening === stop) self.stopListening = null;
    };
    win.addEventListener('pointerup', onUp, true);
    win.addEventListener('pointercancel', onUp, true);
    win.addEventListener('dragend', onUp, true);
    win.addEventListener('blur', onLeave, true);
    doc.addEventListener('visibilitychange', onVisibility, true);
    self.stopListening = stop;
  };

  /** Step 1 of a pass: the transactions after a fired input rule. */
  const followRule = (transactions: readonly Transaction[]): void => {
    for (const tr of transactions) {
      const pending = self.pending;
      if (!pending) return;
      const quiet = tr.getMeta('appendedTransaction') !== undefined || (tr.getMeta('addToHistory') === false && !tr.selectionSet);
      if (quiet) {
        if (tr.docChanged) pending.after.push(tr);
      } else if (tr.docChanged || tr.selectionSet) {
        self.pending = null;
      }
    }
  };

  const recordRule = (transactions: readonly Transaction[], state: EditorState, answer: Transaction): void => {
    const plugins = inputRulesPlugins(state);
    const index = transactions.findIndex((tr) => plugins.some((plugin) => tr.getMeta(plugin) !== undefined));
    if (index < 0) return;
    const plugin = plugins.find((candidate) => transactions[index]!.getMeta(candidate) !== undefined)!;
    const rule = transactions[index]!.getMeta(plugin) as InputRuleRecord;
    self.pending = { rule, after: [...transactions.slice(index + 1).filter((tr) => tr.docChanged), answer] };
  };

  const machine = (transactions: readonly Transaction[], state: EditorState): Transaction | null => {
    followRule(transactions);
    if (composing() || self.pointerDown) return null;
    const undoRedo = transactions.some(isHistoryTransaction);
    if (undoRedo) {
      // The history keeps a transaction appended to an undo as part of the step to redo (and one
      // appended to a redo as part of the next undo), while its other steps are never mapped over
      // it: regions opened or closed here would make a later undo or redo change the wrong text.
      // They settle in a pass of their own right after.
      queueMicrotask(refresh);
      return null;
    }
    const suspend = transactions.some((tr) => metaOf(tr)?.suspend === true);
    const regions = trackedRegions(state);
    const { held, headHeld } = self.focused ? heldRegions(state, regions) : { held: [], headHeld: [] };
    const loose = regions.filter((region) => !held.includes(region));
    const changed = loose.filter((region) => !isRegionUnchanged(state.doc, region));
    if (changed.length > 0) {
      const tr = state.tr.setMeta(sourceRegionKey, { own: true } satisfies SourceRegionMeta);
      collapseRegions(tr, changed, parse);
      // The state does not offer this transaction back to the plugin that appended it: the regions at
      // the caret open in a pass of their own, before the next key acts on the text.
      queueMicrotask(refresh);
      return tr;
    }
    const tr = state.tr;
    const unchanged = loose.filter((region) => !changed.includes(region));
    collapseRegions(tr, unchanged, parse);
    if (self.focused && !suspend) {
      const inlineHeld = headHeld.some((region) => region.kind === 'inline');
      const prefixHeld = headHeld.some((region) => region.kind !== 'inline');
      const candidates = regionCandidates(tr)
        .filter((candidate) => (candidate.kind === 'inline' ? !inlineHeld : !prefixHeld))
        .sort((a, b) => candidatePos(b) - candidatePos(a));
      if (candidates.length > 0) {
        const selection = tr.selection;
        let caret: RegionCaret = {
          anchor: selection.anchor,
          head: selection.head,
          effective: tr.storedMarks ?? selection.$head.marks(),
          pointer: self.pointerCaret || transactions.some((tr) => metaOf(tr)?.inside === true),
        };
        if (selection instanceof NodeSelection) caret = { ...caret, anchor: selection.to, head: selection.to };
        const loaded = ctx.get(loadedSourceCtx.key);
        for (const candidate of candidates) caret = openRegion(tr, candidate, caret, nextRegionId(), loaded);
        tr.setSelection(TextSelection.create(tr.doc, caret.anchor, caret.head));
      }
    }
    if (!tr.docChanged) return null;
    tr.setMeta(sourceRegionKey, { own: true } satisfies SourceRegionMeta).setMeta('addToHistory', false);
    if (unchanged.length === 0) recordRule(transactions, state, tr);
    return tr;
  };

  /** Backspace right after an input rule: the rule and what followed it are taken back. */
  const undoRule = (view: EditorView, event: KeyboardEvent): boolean => {
    if (event.key !== 'Backspace' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
    if (!view.state.selection.empty || composing() || !self.pending) return false;
    if (!domCaretInSync(view)) {
      self.pending = null;
      return false;
    }
    const { rule, after } = self.pending;
    self.pending = null;
    const last = after[after.length - 1];
    if (!last || !view.state.doc.eq(last.doc)) return false;
    const tr = view.state.tr;
    for (let i = after.length - 1; i >= 0; i--) invertInto(tr, after[i]!);
    invertInto(tr, rule.transform);
    if (rule.text) tr.replaceWith(rule.from, rule.to, view.state.schema.text(rule.text, tr.doc.resolve(rule.from).marks()));
    else tr.delete(rule.from, rule.to);
    view.dispatch(tr.setMeta(sourceRegionKey, { own: true, suspend: true } satisfies SourceRegionMeta));
    return true;
  };

  /**
   * A plain Enter inside an open inline region closes it first, the caret at the same place of its
   * text; the key then goes on to split the block there.
   */
  const enterInRegion = (view: EditorView, event: KeyboardEvent): void => {
    if (event.key !== 'Enter' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    if (composing() || event.isComposing) return;
    const tr = closeRegionForEnter(view.state, parse);
    if (tr) view.dispatch(tr);
  };

  /** Backspace or Delete at the start of a heading whose prefix region is open; true when it lowered the heading. */
  const downgradeHeading = (view: EditorView, event: KeyboardEvent): boolean => {
    if ((event.key !== 'Backspace' && event.key !== 'Delete') || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
    if (composing() || event.isComposing) return false;
    const tr = downgradeShownHeading(view.state);
    if (!tr) return false;
    view.dispatch(tr.scrollIntoView());
    return true;
  };

  return new Plugin<SourceRegionState>({
    key: sourceRegionKey,
    regionParse: parse,
    state: {
      init: (_config, state) => {
        // Regions come only from transactions this plugin saw: a document it never saw holding
        // one (a text just read, each slice of a long load) is not walked.
        const blocks = docsWithRegions.has(state.doc) ? blocksOf(findRegions(state.doc)) : [];
        return { blocks, previews: previewsOf(state.doc, blocks, cache) };
      },
      apply: (tr, value) => {
        if (!tr.docChanged) return value;
        const blocks = trackBlocks(tr, value.blocks);
        if (blocks.length > 0) docsWithRegions.add(tr.doc);
        return { blocks, previews: previewsOf(tr.doc, blocks, cache) };
      },
    },
    filterTransaction: (tr) => {
      if (metaOf(tr)?.own === true || isHistoryTransaction(tr)) return true;
      const regionMark = tr.doc.type.schema.marks['mdSource'];
      if (!regionMark) return true;
      return !tr.steps.some((step, index) => {
        if (!(step instanceof AddMarkStep || step instanceof RemoveMarkStep) || !isSourceMark(step.mark)) return false;
        return tr.docs[index]!.rangeHasMark(step.from, step.to, regionMark);
      });
    },
    appendTransaction: (transactions, _old, state) => machine(transactions, state),
    props: {
      decorations: (state) => (sourceRegionKey.getState(state) as SourceRegionState | undefined)?.previews ?? DecorationSet.empty,
      handleTextInput: (view, from, to, text) => {
        if (composing()) return false;
        const context = typingContext(view, from, text);
        if (!context.marks) return false;
        if (!context.inRegion && runInputRules(view, from, to, text)) return true;
        insertTyped(view, from, to, text, context.marks);
        return true;
      },
      handleKeyDown: (view, event) => {
        if (self.frame !== null || self.timer !== null) {
          if (!event.isComposing && event.keyCode !== 229 && !view.composing) release();
        }
        // Enter is never consumed here: it goes on to split the block.
        enterInRegion(view, event);
        return undoRule(view, event) || downgradeHeading(view, event);
      },
      handleDOMEvents: {
        focus: () => {
          self.focused = true;
          refresh();
          return false;
        },
        blur: () => {
          self.focused = false;
          refresh();
          return false;
        },
        // A letter typed at the end of a region's text can land in the page outside the region's
        // element; read back from the page, the region would then lose its marks without being read
        // again. Text that goes into a region is inserted here instead, as typed input is.
        beforeinput: (view, event) => {
          const input = event as InputEvent;
          if (input.inputType !== 'insertText' || !input.data || composing() || input.isComposing) return false;
          const { from, to } = view.state.selection;
          const context = typingContext(view, from, input.data);
          if (!context.marks || !context.inRegion) return false;
          insertTyped(view, from, to, input.data, context.marks);
          event.preventDefault();
          return true;
        },
        compositionstart: () => {
          self.composing = true;
          return false;
        },
        compositionend: () => {
          self.composing = false;
          setTimeout(refresh, 0);
          return false;
        },
        mousedown: (view, event) => {
          startPress(view, event);
          return false;
        },
      },
    },
    view: (view) => {
      self.view = view;
      self.focused = view.hasFocus();
      return {
        destroy: () => {
          self.stopListening?.();
          cancelRelease();
          self.pointerDown = false;
          self.view = null;
        },
      };
    },
  });
}

// --- the collapsed document -------------------------------------------------------------------------

const collapsedDocs = new WeakMap<ProseNode, ProseNode>();

/** The state's document with the regions of the tracked blocks closed; the document itself when none is open. */
export function collapsedTrackedDocument(state: EditorState): ProseNode {
  const plugin = sourceRegionKey.get(state);
  const value = sourceRegionKey.getState(state) as SourceRegionState | undefined;
  if (!plugin || !value || value.blocks.length === 0) return state.doc;
  const known = collapsedDocs.get(state.doc);
  if (known) return known;
  const parse = (plugin.spec as { regionParse?: ParseFunction }).regionParse;
  if (!parse) return state.doc;
  const collapsed = collapseDocument(state.doc, parse, value.blocks);
  collapsedDocs.set(state.doc, collapsed);
  return collapsed;
}

/** Closes every region of the tracked blocks in one transaction; false when none is open. */
export function collapseTrackedRegions(ctx: Ctx): Command {
  const parse = inlineParser(ctx);
  return (state, dispatch) => {
    const regions = trackedRegions(state);
    if (regions.length === 0) return false;
    if (dispatch) {
      const changed = regions.some((region) => !isRegionUnchanged(state.doc, region));
      const tr = state.tr.setMeta(sourceRegionKey, { own: true, suspend: true } satisfies SourceRegionMeta);
      collapseRegions(tr, regions, parse);
      if (!changed) tr.setMeta('addToHistory', false);
      dispatch(tr);
    }
    return true;
  };
}

export const collapseSourceRegionsCommand = $command('CollapseSourceRegions', (ctx) => () => collapseTrackedRegions(ctx));
