// ProseMirror needs its own base rules (white-space handling and the like) on the editable element.
import '@milkdown/kit/prose/view/style/prosemirror.css';
import {
  Editor as MilkdownEditor,
  editorStateCtx,
  editorViewCtx,
  editorViewOptionsCtx,
  prosePluginsCtx,
  rootCtx,
  schemaCtx,
  serializerCtx,
} from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { closeHistory, redoDepth } from '@milkdown/kit/prose/history';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, Selection, TextSelection, type Plugin, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView, MarkViewConstructor } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { configureMarkdown, editorPlugins } from './assembly';
import { documentPathCtx, editorSettingsCtx, loadedSourceCtx, type PageCommand } from './core/context';
import {
  bodyOf,
  createFrontmatterNode,
  documentFrontmatter,
  frontmatterNodeOf,
  sameFrontmatter,
  type FrontmatterValue,
} from './core/frontmatter';
import { collectHeadings, type HeadingEntry } from './blocks/toc/headings';
import { markerChanges, writtenMarkers } from './save/written-markers';
import { beforeTakenClose, tagChanges } from './save/written-tags';
import { HeldBlocks } from './save/held-blocks';
import { blockSourceFromIndex, buildSavePlan, buildSavePlanWith, commitPlan, differsFromBase, setRereadGroupLookup, type MarkdownTools, type PreparedSave, type SaveBase, type SaveOptions, type SavePlan } from './save/plan';
import { createFindTarget } from './find/editor-target';
import type { FindTarget } from './find/target';
import { buildSourceIndex, listMarkerOf, type SourceIndex } from './save/source-index';
import { nearCaretPlugin } from './core/near-caret';
import { stagedChangeCheck } from './read/staged-check';
import { rebaseHistory, type RebaseSide } from './save/rebase-undo';
import { readSlice } from './save/rebase-slice';
import { shownDocumentOf } from './regions/shown-document';
import { collapseTrackedRegions } from './regions/region-plugin';
import { closeUnchangedRegions, serializeCollapsed, sourceRegionKey, type SourceRegionMeta } from './regions/region-collapse';
import { positionAtSourceOffset, sourceOffsetAt } from './save/caret';
import { buildSourceMap, flatSourceMap, type SourceMap } from './save/source-map';
import { loadedSpan } from './save/span-source';
import { nodeTypeOf } from './core/schema-types';
import { bulletMarkerCtx } from './core/schema';
import { markFrontmatterLoad } from './blocks/frontmatter-block/guard';
import { rereadGroupAt } from './core/html-reread';
import { setBlockSourceLookup } from './blocks/html/reader-tools';
import { nextFrame, yieldToPage } from './core/next-frame';
import { insertImageNodes, setImageRootInFrontmatter, type InsertedImage } from './blocks/image/insert';
import { defaultEditorSettings, mergeSettings, spellcheckAttributes, type EditorSettings } from './core/settings';
import { readBody, guardedParse } from './read/read';
import { errorText } from '../errors';
import { readerLifetime } from './read/reader-lifetime';
import { startBackgroundReader, type BackgroundReader } from './read/background-read';
import { BACKGROUND_READ_CHARS, carriedSelection, loadedState, loadInBackground } from './read/load';
import { finishPendingSave, readPlanWindow } from './read/plan-checks';
import { plainTextBetween, readDocument, shownBodyBlocks } from './read/plain-text';
import { setPasteReader } from './clipboard/long-paste';
import { editGuard, finishStagedEdit, stagedEditRunning } from './read/long-edit';
import type { MdNode } from './syntax/tree';
import { createChangeWatch, type ChangeWatch } from './read/change-watch';
import { applyCodeBlockSettings, codeBlockViewPlugins } from './blocks/code/view';
import { lightPage, type PageTheme } from './blocks/diagrams/preview';
import { markEditStep } from './core/undo-grouping';
import { runFormatCommand, syntaxAllows } from './format-runner';
import { editorShortcutTest } from './format-keymap';
import { MERGE_LISTS_OFF, mergeListsKey, mergeListsPlugin, rememberedListMarker, typedListMarker, type ListMarkerLookup } from './typing/merge-lists';
import { linkAddressesAtCaret } from './typing/linkify-on-leave';

export { documentPathCtx, documentMediaCtx, editorSettingsCtx, formatCommandListenerCtx, editClipboardCtx } from './core/context';
export type { FrontmatterValue } from './core/frontmatter';
export type { SavePlan, SaveBase, MarkdownTools } from './save/plan';

/** A point in window coordinates. */
export interface ScreenPoint {
  left: number;
  top: number;
}

export type { InsertedImage } from './blocks/image/insert';

export interface EditorOptions {
  onOpenLink?: (url: string) => void;
  clipboard?: unknown;
  settings?: Partial<EditorSettings> | null;
  media?: unknown;
  onCommand?: (id: string) => void;
  /** The reader of long texts off the page's thread; by default one is started when first needed. */
  reader?: BackgroundReader | null;
  /** The page's light or dark mode, which diagrams are drawn in; light when not given. */
  theme?: PageTheme;
  /** The page's commands: the editor's keys and the table toolbar's labels come from them; none when not given. */
  commands?: readonly PageCommand[];
}

export interface Editor {
  setMarkdown(markdown: string, frontmatter?: FrontmatterValue | null): Promise<void>;
  frontmatter(): FrontmatterValue | null;
  view(): EditorView;
  parse(markdown: string): ProseNode;
  saveBase(): SaveBase;
  /** The body text ("\n" line breaks) the current save base was made from; null before the first load. */
  saveBaseText(): string | null;
  setSerializeHook(hook: ((text: string) => string) | null): void;
  shownDocument(): ProseNode;
  getMarkdown(): string;
  plainText(): { text: string; selection: boolean };
  /** The document a body text ("\n" line breaks, no front matter) reads as; a long one is read off the page's thread. */
  readDocument(markdown: string): Promise<ProseNode>;
  /**
   * A text of `bytes` is about to be loaded, before it is read from disk: for a long one the
   * background reader starts now, so that its workers are up by the time the text is.
   */
  willLoad(bytes: number): void;
  /**
   * With nothing selected, the top-level blocks whose texts make `plainText()`'s text (see
   * plain-text.ts), so that a count can be kept per block; null while a selection exists.
   */
  plainTextBlocks(): ProseNode[] | null;
  rebaseLevel(): number;
  onChange(listener: () => void): void;
  isModified(): boolean;
  prepareSave(options?: SaveOptions): SavePlan;
  /**
   * Makes the plan `prepareSave` would answer with these options for the document shown now, with
   * a long window read back by the background reader while the page goes on; `prepareSave` then
   * answers it at once while nothing changes. Resolves with that plan; null when the document is
   * loading, or the reader or the writer failed (`prepareSave` then makes the plan, or raises its
   * error, itself).
   */
  checkSave(options?: SaveOptions): Promise<SavePlan | null>;
  /**
   * A plan asked with `readBackLater` whose text was not written and read back yet, written and read
   * back now (a long text a slice at a time, read back by the background readers, off the page's
   * thread): the plan with its markdown and its true mismatch, ready to commit. With `check`
   * false the text is only written: the plan has its markdown, and its mismatch still says it was
   * not read back. Any other plan of this editor is answered as it is.
   */
  readBack(plan: SavePlan, check?: boolean): Promise<SavePlan>;
  /** Whether a change built over several tasks (a long paste) is under way; reading the document for a save finishes it at once. */
  changing(): boolean;
  commitSave(plan: SavePlan, text: string): void;
  focus(): void;
  runCommand(id: string): boolean;
  /** False for a command whose syntax the document's dialect leaves out (its menu item is disabled). */
  commandAllowed(id: string): boolean;
  applySettings(settings: Partial<EditorSettings>): void;
  rebase(markdown: string, frontmatter?: FrontmatterValue | null): Promise<void>;
  caretInSource(body: string): { part: 'frontmatter' | 'body'; offset: number };
  setCaretFromSource(body: string, part: 'frontmatter' | 'body', offset: number): void;
  findTarget(): FindTarget;
  setDocumentPath(path: string | null): void;
  insertImages(images: InsertedImage[], at?: ScreenPoint): boolean;
  setImageRootPath(path: string | null): boolean;
  headings(): HeadingEntry[];
  revealHeading(pos: number): void;
  activeHeading(): number;
  revision(): ProseNode;
}

/** Inline code is shown through its mark's DOM form with spell checking off. */
const inlineCodeMarkView: MarkViewConstructor = (mark) => {
  const dom = document.createElement('code');
  dom.spellcheck = false;
  void mark;
  return { dom };
};

function whenIdle(work: () => void): void {
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void, options: { timeout: number }) => void }).requestIdleCallback;
  if (idle) idle(work, { timeout: 2000 });
  else setTimeout(work, 0);
}

const STILL_LOADING = 'The document is still loading.';

/** How long after the background reader starts its workers warm up. */
const WARM_UP_DELAY_MS = 2000;

const toolsOfEditor = new WeakMap<Editor, (withHook: boolean) => MarkdownTools>();

/** The Markdown tools an editor made by `createEditor` reads and writes with. */
export function markdownToolsOf(editor: Editor, withHook = false): MarkdownTools {
  const make = toolsOfEditor.get(editor);
  if (!make) throw new Error('The editor was not made by createEditor.');
  return make(withHook);
}

/** Creates the editor of a document window on the given element. */
export async function createEditor(element: HTMLElement, options: EditorOptions = {}): Promise<Editor> {
  const settings = mergeSettings(defaultEditorSettings, options.settings ?? null);
  let liveSettings = settings;
  const changeListeners: Array<() => void> = [];
  const changeWatch: ChangeWatch = createChangeWatch(() => {
    // A long change is reported once it is complete; a warm-up it held back is asked for again.
    if (busy()) return;
    if (readers.running()) whenIdle(warmUp);
    for (const listener of changeListeners) {
      try {
        listener();
      } catch (error) {
        console.error('A change listener failed', error);
      }
    }
  });

  // Swaps the save base when undo or redo crosses a rebase; filled in once the base exists.
  let swapSide: (side: RebaseSide) => RebaseSide = (side) => side;
  const rebases = rebaseHistory((side) => swapSide(side));
  // Answers a list's marker from the current save base; filled in once the base exists.
  let baseListMarker: ListMarkerLookup = () => null;

  // While a long text loads, the view shows it as it arrives but takes no edit, and the document
  // cannot be saved (see load.ts).
  let loading = false;
  let loads: Promise<unknown> = Promise.resolve();
  // A long paste is built over several tasks in the same way (see long-edit.ts); whatever reads the
  // document to write it or show it elsewhere finishes it first (settle).
  let editorView: EditorView | null = null;
  const busy = (): boolean => loading || (editorView !== null && stagedEditRunning(editorView));
  const settle = (): void => {
    if (editorView) finishStagedEdit(editorView);
  };
  // The background reader runs only while long texts use it (reader-lifetime.ts). Its workers warm up
  // a while after it starts, and after each long load, once no text is loading, for the next long
  // text and the save.
  const readers = readerLifetime(() => {
    const started = options.reader !== undefined ? options.reader : startBackgroundReader(settings, undefined, busy);
    if (started?.warmUp) setTimeout(() => whenIdle(warmUp), WARM_UP_DELAY_MS);
    return started;
  });
  // Whether the reader was started for a file whose size said long, before its text was read, and
  // not used since.
  let startedAhead = false;
  const backgroundReader = (): BackgroundReader | null => {
    startedAhead = false;
    return readers.use();
  };
  const warmUp = (): void => {
    if (loading) void loads.then(warmUp);
    else readers.running()?.warmUp?.();
  };

  const milkdown = MilkdownEditor.make()
    .config((ctx) => {
      ctx.set(rootCtx, element);
      configureMarkdown(ctx, {
        settings,
        onCommand: options.onCommand,
        onOpenLink: options.onOpenLink,
        clipboard: options.clipboard,
        media: options.media,
        commands: options.commands,
      });
      ctx.set(editorViewOptionsCtx, {
        attributes: () => spellcheckAttributes(ctx.get(editorSettingsCtx.key)),
        markViews: { inlineCode: inlineCodeMarkView },
      });
    })
    .use(
      editorPlugins([
        $prose(() => editGuard(busy)),
        $prose(() => changeWatch.plugin),
        // Staged changes are long pastes, which come once the editor is made.
        $prose(() => stagedChangeCheck(() => differsFromSaved())),
        $prose(() => nearCaretPlugin()),
        $prose(() => rebases.plugin),
        $prose(() => mergeListsPlugin((list) => baseListMarker(list))),
        ...codeBlockViewPlugins({ isCommandKey: editorShortcutTest(options.commands ?? []), theme: options.theme ?? lightPage }),
      ]),
    );

  await milkdown.create();
  const ctx: Ctx = milkdown.action((c) => c);
  editorView = ctx.get(editorViewCtx);

  // --- state closed over by the members -----------------------------------------------------
  let base: SaveBase = { doc: null, map: null };
  /** The blocks the file held at its load and at each save in this window, with their bytes. */
  const heldBlocks = new HeldBlocks();
  /** Whether the shown document differs from the one last loaded or saved. */
  const differsFromSaved = (): boolean => {
    if (!base.doc) return true;
    const shown = shownDocumentOf(view().state);
    if (!sameFrontmatter(documentFrontmatter(shown), savedFrontmatter)) return true;
    const baseDoc = base.doc;
    return differsFromBase(baseDoc, bodyOf(shown), (doc) => writtenMarkers(tools(true), baseDoc, doc));
  };
  let savedFrontmatter: FrontmatterValue | null = null;
  let serializeHook: ((text: string) => string) | null = null;
  const prepared = new WeakMap<object, PreparedSave>();
  const preparedFrontmatter = new WeakMap<object, FrontmatterValue | null>();
  let baseGeneration = 0;
  let findTarget: FindTarget | null = null;
  // The last plan made, and what it was made from: the unsaved text kept after each pause and the
  // save after it ask for the same plan of the same document, which a long block takes seconds to
  // check. The shown document is a new node after every edit (the list markers remembered for it
  // change only with an edit); a move of the caret keeps it.
  // `order` counts the asks: a later ask is of the same document or a newer one.
  type PlanAsk = { shown: ProseNode; base: SaveBase; hook: ((text: string) => string) | null; options: SaveOptions; order: number };
  let asks = 0;
  let lastPlan: (PlanAsk & { plan: SavePlan }) | null = null;
  /** Whether a plan asked for `shown` with `options` now is asked as `last` was. */
  const sameAsk = (last: PlanAsk, shown: ProseNode, options: SaveOptions): boolean =>
    last.shown === shown &&
    last.base === base &&
    last.hook === serializeHook &&
    last.options.fullReason === options.fullReason &&
    last.options.guardStartRule === options.guardStartRule &&
    last.options.readBackLater === options.readBackLater;
  const samePlanAsked = (last: NonNullable<typeof lastPlan>, shown: ProseNode, options: SaveOptions): boolean =>
    // Reading back later changes only a plan that writes the whole text.
    sameAsk(last, shown, last.plan.kind === 'spliced' ? { ...options, readBackLater: last.options.readBackLater } : options);
  // The plan being made ahead (`checkSave`) while a window is read back off the page.
  let checking: (PlanAsk & { done: Promise<SavePlan | null> }) | null = null;
  /**
   * Keeps a plan made as asked, as the one to answer again while what it was made from stays the
   * same; a plan made ahead that ends after a plan asked later never takes its place (that one is of
   * the document shown, or of one newer than this).
   */
  const keepPlan = (ask: PlanAsk, result: PreparedSave): SavePlan => {
    prepared.set(result.plan, result);
    preparedFrontmatter.set(result.plan, documentFrontmatter(ask.shown));
    if (!lastPlan || ask.order >= lastPlan.order) lastPlan = { ...ask, plan: result.plan };
    return result.plan;
  };
  const headingCache = new WeakMap<ProseNode, HeadingEntry[]>();

  const view = (): EditorView => ctx.get(editorViewCtx);
  const schema = () => ctx.get(schemaCtx);

  const parseBody = (text: string): { doc: ProseNode; tree: MdNode | null } => readBody(ctx, text);

  const serializeBody = (doc: ProseNode): string => guardedParse(() => ctx.get(serializerCtx)(doc));

  const tools = (withHook: boolean): MarkdownTools => ({
    schema: schema(),
    serialize: (doc) => {
      const text = serializeBody(doc);
      return withHook && serializeHook ? serializeHook(text) : text;
    },
    parse: parseBody,
    listMarker: (list) => rememberedListMarker(view().state, list),
  });

  let sourceIndex: SourceIndex | null = null;
  const currentSourceIndex = (): SourceIndex => {
    sourceIndex ??= buildSourceIndex(base.doc, base.map);
    return sourceIndex;
  };
  baseListMarker = (list) => listMarkerOf(currentSourceIndex(), list);
  // A bullet list the user typed is written with the bullet typed.
  ctx.set(bulletMarkerCtx.key, (list) => typedListMarker(view().state, list));
  // Source regions show the loaded text's own characters for what still stands as it was loaded.
  ctx.set(loadedSourceCtx.key, (doc, from, to) =>
    base.doc && base.map ? loadedSpan(base.doc, base.map, doc, from, to, frontmatterNodeOf(doc) ? 1 : 0) : null,
  );

  // The base is replaced whole: its document, its map and the text the map describes always travel together.
  const setBase = (next: SaveBase, frontmatter: FrontmatterValue | null): void => {
    base = { ...next, held: heldBlocks };
    savedFrontmatter = frontmatter;
    sourceIndex = null;
    const generation = ++baseGeneration;
    whenIdle(() => {
      if (generation !== baseGeneration) return;
      currentSourceIndex();
    });
  };

  /**
   * The shown document taking the forms a save wrote where they differ from its own: the emphasis
   * and strong markers (a "_" run a letter then touched, written with "*"; runs side by side), and
   * the element that tags with text typed between them were written as. So it maps to the file, a
   * region opening on it shows the file's characters and the caret's place in the file is known.
   * Unchanged regions close first (a caret inside keeps its place in the text) and open again at
   * the caret from the new base. The forms go into the undo step of the edit before them, so that
   * undoing it brings back the text as it was loaded: the tags an element came from, the markers
   * of the file. A step joined to the history drops what waits to be redone: while something does,
   * markers (which change no text) stay out of the history, which maps over them; tags, which
   * undoing would lose, always go in.
   */
  const takeWrittenForms = (written: ProseNode): void => {
    const v = view();
    const state = v.state;
    const closed = closeUnchangedRegions(ctx, state);
    const offset = frontmatterNodeOf(closed.doc)?.nodeSize ?? 0;
    const markers = markerChanges(written, bodyOf(closed.doc), offset);
    let tags = tagChanges(tools(true), written, bodyOf(closed.doc), offset);
    if (markers.length === 0 && tags.length === 0) return;
    const redoWaits = redoDepth(state) > 0;
    // Marks move no position: the forms found in the document with those regions closed stand.
    if (redoWaits) for (const { from, to, marks } of markers) for (const mark of marks) closed.addMark(from, to, mark);
    const closedDoc = closed.doc;
    // No region opens in between: the forms are taken with those regions closed.
    if (closed.docChanged) v.dispatch(closed);
    const tr = v.state.tr;
    // Where a plugin added to that document, the forms are found in it again.
    const moved = tr.doc !== closedDoc;
    if (moved) tags = tagChanges(tools(true), written, bodyOf(tr.doc), offset);
    if (!redoWaits) for (const { from, to, marks } of moved ? markerChanges(written, bodyOf(tr.doc), offset) : markers) for (const mark of marks) tr.addMark(from, to, mark);
    const inside = beforeTakenClose(tags, tr.doc, tr.selection.head);
    // The last block first: a block's steps leave the positions before it as they were.
    for (const { remove, marks } of [...tags].reverse()) {
      for (const at of [...remove].reverse()) tr.delete(at, at + 1);
      for (const { from, to, mark } of marks) tr.addMark(from, to, mark);
    }
    // Joined to the last undo step as a transaction appended to one is; what comes next starts one
    // of its own, so that undoing the step meets the document the forms were taken in. Without
    // steps, it lets the regions at the caret open again.
    v.dispatch(tr.setMeta(sourceRegionKey, { own: true, inside } satisfies SourceRegionMeta).setMeta('appendedTransaction', state.tr));
    if (tr.docChanged) v.dispatch(closeHistory(v.state.tr));
  };

  const shownDocument = (): ProseNode => {
    settle();
    return shownDocumentOf(view().state);
  };

  swapSide = (side) => {
    const replaced: RebaseSide = { base, frontmatter: savedFrontmatter };
    setBase(side.base, side.frontmatter);
    return replaced;
  };

  const mapFor = (body: string): { doc: ProseNode; map: SourceMap | null } => {
    if (base.doc && base.map && base.map.text === body) return { doc: base.doc, map: base.map };
    const parsed = parseBody(body);
    return { doc: parsed.doc, map: parsed.tree ? buildSourceMap(parsed.tree, parsed.doc, body) : null };
  };

  /**
   * Makes a read document the editor's: a new state and history, the text's map as the save base.
   * `ended` is the state a background load ended on, taken on where it will do (`loadedState`).
   */
  const install = (body: ProseNode, frontmatterNode: ProseNode | null, map: SourceMap, plugins: readonly Plugin[], ended: EditorState | null = null): void => {
    const made = (): EditorState => {
      const doc = frontmatterNode ? body.copy(body.content.addToStart(frontmatterNode)) : body;
      // The caret stays where the user put it while the load ran.
      const selection = ended ? carriedSelection(ended.selection, doc, frontmatterNode?.nodeSize ?? 0) : undefined;
      return EditorState.create({ schema: body.type.schema, doc, selection, plugins: [...plugins] });
    };
    const state = (ended && loadedState(ended, body, frontmatterNode, plugins)) ?? made();
    rebases.clear();
    heldBlocks.clear();
    view().updateState(state);
    const shown = shownDocument();
    setBase({ doc: bodyOf(shown), map }, documentFrontmatter(shown));
    changeWatch.reset(view().state.doc);
  };

  const statePlugins = (): readonly Plugin[] => {
    const current = view().state.plugins;
    return current.length > 0 ? current : ctx.get(prosePluginsCtx);
  };

  /** Reads and shows the text on the page, in one go. */
  const loadOnPage = (markdown: string, frontmatter: FrontmatterValue | null): void => {
    // Parse first: a text that cannot be read leaves document, history and base as they were.
    const parsed = parseBody(markdown);
    const frontmatterNode = frontmatter ? createFrontmatterNode(schema(), frontmatter) : null;
    const map = parsed.tree ? buildSourceMap(parsed.tree, parsed.doc, markdown) : flatSourceMap(markdown);
    install(parsed.doc, frontmatterNode, map, statePlugins());
  };

  const loadText = async (markdown: string, frontmatter: FrontmatterValue | null): Promise<void> => {
    settle();
    const long = markdown.length >= BACKGROUND_READ_CHARS;
    // A file long in bytes may be short in characters (wide ones): the reader started for it ends.
    if (startedAhead && !long) readers.end();
    // Workers that ran before this load have read before, and read the first screen well ahead of
    // the page; those starting now (ahead of it, or here) are still loading their code.
    const warm = readers.running() !== null && !startedAhead;
    const reader = long ? backgroundReader() : null;
    if (!reader) {
      loadOnPage(markdown, frontmatter);
      return;
    }
    const frontmatterNode = frontmatter ? createFrontmatterNode(schema(), frontmatter) : null;
    const before = view().state;
    const plugins = statePlugins();
    loading = true;
    let loaded: { doc: ProseNode; map: SourceMap };
    try {
      const readHead = warm ? undefined : (head: string): ProseNode => parseBody(head).doc;
      loaded = await loadInBackground(reader, markdown, { view: view(), plugins, root: element, readHead });
    } catch (error) {
      // The page reads it instead, and gives the reader's own answer on a text it cannot read.
      loading = false;
      view().updateState(before);
      console.warn(`The background load failed; reading on the page: ${errorText(error)}`);
      loadOnPage(markdown, frontmatter);
      return;
    }
    // The last show's frame and making the document the editor's, each in a task of its own.
    await yieldToPage();
    loading = false;
    install(loaded.doc, frontmatterNode, loaded.map, plugins, view().state);
    // The workers that read it have not written yet (a save writes on them), and a warm-up the load
    // called off is given again.
    whenIdle(warmUp);
  };

  const editor: Editor = {
    setMarkdown(markdown, frontmatter = null) {
      // One load at a time, in the order asked.
      const run = loads.then(() => loadText(markdown, frontmatter));
      loads = run.catch(() => undefined);
      return run;
    },

    frontmatter: () => documentFrontmatter(view().state.doc),
    view,
    parse: (markdown) => parseBody(markdown).doc,
    saveBase: () => base,
    saveBaseText: () => base.map?.text ?? null,
    setSerializeHook(hook) {
      serializeHook = hook;
    },
    shownDocument,
    getMarkdown() {
      if (loading) throw new Error(STILL_LOADING);
      settle();
      return guardedParse(() => serializeCollapsed(ctx, bodyOf(view().state.doc)));
    },

    plainText() {
      // The word count may count a long paste's rows in so far; it counts again once the paste is
      // complete (a change), and finishing the paste for it would hold the page meanwhile.
      const state = view().state;
      const { from, to, empty } = state.selection;
      if (empty) {
        const doc = shownDocumentOf(view().state);
        const start = frontmatterNodeOf(doc)?.nodeSize ?? 0;
        return { text: plainTextBetween(doc, start, doc.content.size), selection: false };
      }
      return { text: plainTextBetween(state.doc, from, to), selection: true };
    },

    readDocument(markdown) {
      const reader = markdown.length >= BACKGROUND_READ_CHARS ? backgroundReader() : null;
      return readDocument(markdown, (text) => parseBody(text).doc, view().state.schema, reader);
    },

    plainTextBlocks() {
      const state = view().state;
      return state.selection.empty ? shownBodyBlocks(state) : null;
    },

    willLoad(bytes) {
      if (bytes < BACKGROUND_READ_CHARS || readers.running()) return;
      startedAhead = readers.use() !== null;
    },

    rebaseLevel: () => rebases.level(),
    onChange(listener) {
      changeListeners.push(listener);
    },

    isModified() {
      // A document still loading is the text being read, unchanged.
      if (loading) return false;
      // A long paste under way is a change, even while its text is still being read; it is not
      // finished for this (a save finishes it).
      if (busy()) return true;
      return differsFromSaved();
    },

    prepareSave(saveOptions = {}) {
      if (loading) throw new Error(STILL_LOADING);
      settle();
      const shown = shownDocument();
      const reused = lastPlan && samePlanAsked(lastPlan, shown, saveOptions) ? lastPlan.plan : null;
      if (reused) return reused;
      return keepPlan({ shown, base, hook: serializeHook, options: saveOptions, order: ++asks }, buildSavePlan(tools(true), base, bodyOf(shown), saveOptions));
    },

    async checkSave(saveOptions = {}) {
      if (loading) return null;
      settle();
      const shown = shownDocument();
      if (lastPlan && samePlanAsked(lastPlan, shown, saveOptions)) return lastPlan.plan;
      // The kept text and a save asked while it is checked wait for the same check.
      if (checking && sameAsk(checking, shown, saveOptions)) return checking.done;
      // What the plan is made from, as it stands now: the page may change them while a window is read.
      const ask = { shown, base, hook: serializeHook, options: saveOptions, order: ++asks };
      const planTools = tools(true);
      const done = buildSavePlanWith(planTools, ask.base, bodyOf(shown), saveOptions, (check) => readPlanWindow(planTools, backgroundReader, check)).then(
        (result) => keepPlan(ask, result),
        // A reader that stopped, or a writer that failed: `prepareSave` makes the plan, or raises its error, itself.
        (error: unknown) => {
          console.warn(`The save plan could not be made ahead; making it on the page: ${errorText(error)}`);
          return null;
        },
      );
      checking = { ...ask, done };
      try {
        return await done;
      } finally {
        if (checking?.done === done) checking = null;
      }
    },

    async readBack(plan, check = true) {
      const made = prepared.get(plan);
      if (!made?.readBack) return plan;
      // A hook rewrites the whole text at once, so a text written with one is written whole.
      const long = made.doc.content.size >= BACKGROUND_READ_CHARS && !serializeHook;
      const done = await finishPendingSave(tools(true), made, { long, check, reader: backgroundReader });
      prepared.set(done.plan, done);
      preparedFrontmatter.set(done.plan, preparedFrontmatter.get(plan) ?? null);
      return done.plan;
    },

    changing: () => stagedEditRunning(view()),

    commitSave(plan, text) {
      const made = prepared.get(plan);
      if (!made) throw new Error('commitSave: the plan was not made by this editor.');
      // The blocks of the text this save replaces, which an undo may show again.
      heldBlocks.remember(base, made.doc);
      setBase(commitPlan(tools(false), made, text), preparedFrontmatter.get(plan) ?? null);
      if (base.doc) takeWrittenForms(base.doc);
      // Addresses typed out where the caret still is were saved as links: the block shows them so.
      const linked = linkAddressesAtCaret(view().state);
      if (linked) view().dispatch(linked);
    },

    focus: () => view().focus(),

    runCommand(id) {
      if (busy()) return false;
      return runFormatCommand(ctx, id);
    },

    commandAllowed: (id) => syntaxAllows(ctx, id),

    applySettings(patch) {
      const before = JSON.stringify(spellcheckAttributes(liveSettings));
      liveSettings = mergeSettings(liveSettings, patch);
      ctx.set(editorSettingsCtx.key, liveSettings);
      applyCodeBlockSettings(view(), liveSettings);
      if (JSON.stringify(spellcheckAttributes(liveSettings)) !== before) view().setProps({});
    },

    async rebase(markdown, frontmatter = null) {
      settle();
      // A text that differs in a few blocks is read by those blocks only.
      const sliced = base.doc && base.map ? readSlice({ doc: base.doc, map: base.map }, bodyOf(shownDocument()), markdown, parseBody) : null;
      const parsed = sliced ? { doc: sliced.doc, tree: null } : parseBody(markdown);
      const v = view();
      const nodes: ProseNode[] = [];
      if (frontmatter && schema().nodes['frontmatter']) nodes.push(createFrontmatterNode(schema(), frontmatter));
      parsed.doc.forEach((child) => nodes.push(child));
      collapseTrackedRegions(ctx)(v.state, v.dispatch);
      const before: RebaseSide = { base, frontmatter: savedFrontmatter };
      const tr = v.state.tr;
      replaceTopLevelBlocks(tr, nodes);
      // A text that reads as the same document changes nothing the user could undo: nothing is
      // dispatched, and the rebase is undone together with the step before it.
      if (tr.docChanged) {
        markFrontmatterLoad(tr);
        // The new text already reads as the lists it holds; the base that knows their markers comes later.
        tr.setMeta(mergeListsKey, MERGE_LISTS_OFF);
        v.dispatch(markEditStep(tr));
      }
      rebases.add(v.state, before);
      // Typing right after the rebase is a step of its own.
      if (tr.docChanged) v.dispatch(closeHistory(v.state.tr.setMeta('addToHistory', false)));
      const map = sliced ? sliced.map : parsed.tree ? buildSourceMap(parsed.tree, parsed.doc, markdown) : flatSourceMap(markdown);
      await nextFrame();
      const shown = shownDocument();
      setBase({ doc: bodyOf(shown), map }, documentFrontmatter(shown));
      changeWatch.reset(view().state.doc);
    },

    caretInSource(body) {
      settle();
      const state = view().state;
      const head = state.selection.head;
      const front = frontmatterNodeOf(state.doc);
      if (front && head < front.nodeSize) {
        return { part: 'frontmatter', offset: Math.min(Math.max(head - 1, 0), front.textContent.length) };
      }
      const { doc, map } = mapFor(body);
      const position = Math.min(Math.max(head - (front?.nodeSize ?? 0), 0), doc.content.size);
      return { part: 'body', offset: map ? sourceOffsetAt(doc, map, position) : 0 };
    },

    setCaretFromSource(body, part, offset) {
      settle();
      const v = view();
      const front = frontmatterNodeOf(v.state.doc);
      let target: number;
      if (part === 'frontmatter' && front) {
        target = 1 + Math.min(Math.max(offset, 0), front.textContent.length);
      } else {
        const { doc, map } = mapFor(body);
        target = (front?.nodeSize ?? 0) + (map ? positionAtSourceOffset(doc, map, offset) : 0);
      }
      const size = v.state.doc.content.size;
      const clamped = Math.min(Math.max(target, 0), size);
      const selection = Selection.near(v.state.doc.resolve(clamped));
      v.dispatch(v.state.tr.setSelection(selection).setMeta('addToHistory', false).scrollIntoView());
    },

    findTarget() {
      if (!findTarget) {
        const target = createFindTarget(ctx);
        // Replacing reads and writes the whole document: a long paste is finished first.
        findTarget = {
          ...target,
          replace: (text) => (settle(), target.replace(text)),
          replaceAll: (text) => (settle(), target.replaceAll(text)),
        };
      }
      return findTarget;
    },

    setDocumentPath(path) {
      ctx.set(documentPathCtx.key, path);
      const v = view();
      v.dispatch(v.state.tr.setMeta('documentPathChanged', path).setMeta('addToHistory', false));
    },

    insertImages(images, at) {
      if (busy()) return false;
      return insertImageNodes(ctx, view(), images, at);
    },

    setImageRootPath(path) {
      if (busy()) return false;
      return setImageRootInFrontmatter(view(), path);
    },

    headings() {
      const doc = view().state.doc;
      let list = headingCache.get(doc);
      if (!list) {
        list = collectHeadings(doc);
        headingCache.set(doc, list);
      }
      return list.map((entry) => ({ ...entry }));
    },

    revealHeading(pos) {
      const v = view();
      const doc = v.state.doc;
      if (!Number.isInteger(pos) || pos < 0 || pos >= doc.content.size) return;
      if (doc.nodeAt(pos)?.type.name !== 'heading') return;
      v.dispatch(v.state.tr.setSelection(TextSelection.create(doc, pos + 1)));
      const head = v.state.selection.$head;
      const block = head.depth > 0 ? v.nodeDOM(head.before(1)) : null;
      if (block instanceof HTMLElement && typeof block.scrollIntoView === 'function') block.scrollIntoView({ block: 'start' });
    },

    activeHeading() {
      const v = view();
      const container = element ?? v.dom.parentElement;
      const list = editor.headings();
      if (!container || list.length === 0 || container.getClientRects().length === 0) return -1;
      const style = getComputedStyle(container);
      const padding = Math.max(0, (Number.parseFloat(style.paddingTop) || 0) - container.scrollTop);
      const line = container.getBoundingClientRect().top + padding + 4;
      const topOf = (entry: HeadingEntry): number => {
        const dom = v.nodeDOM(entry.pos);
        return dom instanceof HTMLElement ? dom.getBoundingClientRect().top : Number.POSITIVE_INFINITY;
      };
      let low = 0;
      let high = list.length - 1;
      let found = -1;
      while (low <= high) {
        const middle = (low + high) >> 1;
        if (topOf(list[middle]!) <= line) {
          found = middle;
          low = middle + 1;
        } else {
          high = middle - 1;
        }
      }
      // Scrolled to the end, the headings below the top line can never reach it: the one the caret
      // is in (where a jump from the outline put it) is marked when it is on screen.
      if (container.scrollTop + container.clientHeight < container.scrollHeight - 2) return found;
      const head = v.state.selection.head;
      let caret = found;
      while (caret + 1 < list.length && list[caret + 1]!.pos < head) caret += 1;
      return caret > found && topOf(list[caret]!) < container.getBoundingClientRect().bottom ? caret : found;
    },

    revision: () => {
      settle();
      return view().state.doc;
    },
  };

  // The HTML re-read reads runs of blocks as a save would write them, and a save writes a run
  // that one re-read made from the text it was read from.
  setBlockSourceLookup(ctx, (parent, from, to) => {
    if (parent.type !== schema().topNodeType || to !== parent.childCount) return null;
    const index = from - (frontmatterNodeOf(parent) ? 1 : 0);
    return index < 0 ? null : blockSourceFromIndex(tools(false), base, bodyOf(parent), index);
  });
  setPasteReader(ctx, backgroundReader);
  setRereadGroupLookup((blocks) => {
    const group = rereadGroupAt(blocks);
    return group ? { index: group.at, text: group.markdown } : null;
  });

  void nodeTypeOf;
  void editorStateCtx;
  toolsOfEditor.set(editor, tools);
  return editor;
}

/**
 * Replaces the changed run of top-level blocks: leading and trailing children equal to the new
 * nodes keep their node objects.
 */
export function replaceTopLevelBlocks(tr: Transaction, nodes: ProseNode[]): void {
  const doc = tr.doc;
  const count = doc.childCount;
  let lead = 0;
  while (lead < count && lead < nodes.length && doc.child(lead).eq(nodes[lead]!)) lead++;
  if (lead === count && lead === nodes.length) return;
  let trail = 0;
  while (
    trail < count - lead &&
    trail < nodes.length - lead &&
    doc.child(count - 1 - trail).eq(nodes[nodes.length - 1 - trail]!)
  ) {
    trail++;
  }
  let from = 0;
  for (let i = 0; i < lead; i++) from += doc.child(i).nodeSize;
  let to = doc.content.size;
  for (let i = 0; i < trail; i++) to -= doc.child(count - 1 - i).nodeSize;
  tr.replaceWith(from, to, nodes.slice(lead, nodes.length - trail));
}
