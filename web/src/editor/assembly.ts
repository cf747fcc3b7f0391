// The editor's context configuration and plugin list, in the order the editor fixes. The page's
// editor and the background reader (load-worker.ts) assemble the same schema and Markdown reader
// from here, so that a text reads the same on either side.

import { remarkStringifyOptionsCtx } from '@milkdown/kit/core';
import type { Ctx, MilkdownPlugin } from '@milkdown/kit/ctx';
import { history, historyProviderConfig } from '@milkdown/kit/plugin/history';
import {
  commonmark,
  createCodeBlockInputRule,
  insertHrInputRule,
  remarkHtmlTransformer,
  syncHeadingIdPlugin,
  wrapInBulletListInputRule,
  wrapInHeadingInputRule,
} from '@milkdown/kit/preset/commonmark';
import {
  gfm,
  insertTableInputRule,
  remarkGFMPlugin,
  strikethroughInputRule,
  tableCellSchema,
  tableHeaderSchema,
  tableRowSchema,
  tableSchema,
  wrapInTaskListInputRule,
} from '@milkdown/kit/preset/gfm';
import { $prose } from '@milkdown/kit/utils';
import { defaultHandlers, type Handle } from 'mdast-util-to-markdown';
import { autoPair } from './typing/auto-pair/plugin';
import { domSelectionFirstPlugin } from './core/dom-selection';
import { htmlGroup } from './blocks/html/group';
import { imageGroup } from './blocks/image/group';
import { imageInsertPlugin } from './blocks/image/insert';
import { frontmatterGroup } from './blocks/frontmatter-block/group';
import { footnoteGroup } from './blocks/footnote/group';
import { codeFenceEnterRule, enterRulesPlugin, mathBlockEnterRule, tableEnterRule, thematicBreakEnterRule } from './typing/enter-rules';
import { inlineParser } from './regions/region-edit';
import { htmlBlockEnterRule } from './blocks/html/enter-rule';
import { frontmatterEnterRule } from './blocks/frontmatter-block/commands';
import { inlineMathInputRule, typingInputRules } from './typing/input-rules';
import { linkifyOnLeave } from './typing/linkify-on-leave';
import { extraSyntaxInputRules } from './blocks/math/extra-syntax-rules';
import { emojiViewPlugin } from './blocks/math/emoji-view';
import { mathBlockEditing } from './blocks/math/view';
import { linkClickPlugin } from './typing/links';
import { literalNormalise } from './typing/literal-normalise';
import {
  captureSourceTree,
  extraSyntaxRemark,
  headingUnderlines,
  htmlBlockTransformer,
  keepEscapedLiterals,
  keepReferenceForms,
  mathRemark,
  pairHtmlTags,
  paragraphWriter,
  tableSurplusCells,
  tocRemark,
} from './read/remark';
import {
  codeBlockWithMeta,
  headingWithUnderline,
  emojiSchema,
  escapedLiteralSchema,
  extraSyntaxModesCtx,
  highlightSchema,
  htmlBlockSchema,
  htmlInlineSchema,
  inlineMathModeCtx,
  linkWithLiteral,
  mathBlockSchema,
  mathInlineSchema,
  subscriptSchema,
  superscriptSchema,
  tableWithHeaderOnly,
  tightListItems,
  bulletMarkerCtx,
  bulletListWithMarker,
  tocSchema,
  underlineSchema,
} from './core/schema';
import { extraSyntaxModesOf, type EditorSettings } from './core/settings';
import {
  documentMediaCtx,
  documentPathCtx,
  editClipboardCtx,
  editorSettingsCtx,
  formatCommandListenerCtx,
  loadedSourceCtx,
  openLinkCtx,
  pageCommandsCtx,
  type PageCommand,
} from './core/context';
import { mdMarkerSchema, mdSourceSchema } from './regions/region-marks';
import { collapseSourceRegionsCommand, sourceRegionPlugin } from './regions/region-plugin';
import { selectAllKeys, undoGroupingPlugin } from './core/undo-grouping';
import { editClipboardPlugin } from './clipboard/plugin';
import { fillingTablePlugin } from './read/filling-table';
import { tableGroup } from './blocks/table';
import { tableCellWithoutDefault, tableHeaderWithoutDefault, tableRowWithSurplus } from './blocks/table/schema';
import { escapedLiteralHandle, htmlInlineHandle, linkReferenceHandle, underlineHandle, wrapAttentionHandler, wrapListHandler, wrapTextHandler } from './writer/handlers';
import { focusPlugin } from './core/focus';
import { findPlugin } from './find/find-plugin';
import { revealUnfocusedPlugin } from './typing/reveal-selection';
import { allSelectedPlugin } from './typing/all-selected';
import { underlineSpaceWriter } from './writer/underline-space';
import { trailingSoftBreaksPlugin } from './typing/soft-breaks';
import { extraSyntaxNormalise } from './typing/extra-syntax-normalise';
import { taskBoxes, taskKeys, taskRule } from './blocks/task/keys';
import { orderedTaskBoxes } from './blocks/task/ordered-boxes';
import { tocEnterRule, tocPlugins } from './blocks/toc/view';
import { formatKeymap, overridePresetKeymaps } from './format-keymap';
import { runFormatCommand } from './format-runner';

/** What the configuration takes from the editor's options. */
export interface MarkdownConfig {
  settings: EditorSettings;
  onCommand?: (id: string) => void;
  onOpenLink?: (url: string) => void;
  clipboard?: unknown;
  media?: unknown;
  /** The page's commands, whose shortcuts and labels the keymap and the table toolbar show. */
  commands?: readonly PageCommand[];
}

// Heading ids are left to the rendered element (the schema makes one there); keeping them in the
// document would cost a transaction per heading on every load and edit, and nothing reads them.
// The bullet list rule is the editor's own, which keeps the marker typed.
const leftOutOfCommonmark = new Set<unknown>([
  syncHeadingIdPlugin,
  wrapInHeadingInputRule,
  wrapInBulletListInputRule,
  createCodeBlockInputRule,
  insertHrInputRule,
  ...remarkHtmlTransformer,
]);

const leftOutOfGfm = new Set<unknown>([
  ...tableSchema,
  ...tableCellSchema,
  ...tableHeaderSchema,
  ...tableRowSchema,
  strikethroughInputRule,
  insertTableInputRule,
  wrapInTaskListInputRule,
]);

/** Enter at the end of a line of block syntax: the rules in the order they are tried ("---" on the first line is front matter before it is a rule). */
const enterRules = $prose((ctx) =>
  enterRulesPlugin(ctx, () => [
    codeFenceEnterRule,
    frontmatterEnterRule,
    thematicBreakEnterRule,
    tableEnterRule(inlineParser(ctx)),
    mathBlockEnterRule,
    htmlBlockEnterRule,
    tocEnterRule(ctx),
  ]),
);

function flatPlugins(list: unknown[]): MilkdownPlugin[] {
  return list.flat(Infinity as 1) as MilkdownPlugin[];
}

/** Sets the context slices that decide how text is read and written (every slice but the view's). */
export function configureMarkdown(ctx: Ctx, config: MarkdownConfig): void {
  const { settings } = config;
  ctx.update(remarkStringifyOptionsCtx, (writer) => {
    const handlers = { ...(writer.handlers ?? {}) } as Record<string, Handle>;
    const text = handlers['text'];
    if (!text) throw new Error('Milkdown has no text handler to wrap.');
    const { strong, emphasis } = handlers;
    return {
      ...writer,
      rule: '-' as const,
      encode: [],
      handlers: {
        ...handlers,
        text: wrapTextHandler(text),
        list: wrapListHandler(handlers['list'] ?? defaultHandlers.list),
        ...(strong ? { strong: wrapAttentionHandler(strong) } : {}),
        ...(emphasis ? { emphasis: wrapAttentionHandler(emphasis) } : {}),
        escapedLiteral: escapedLiteralHandle,
        linkReference: linkReferenceHandle,
        underline: underlineHandle,
        htmlInline: htmlInlineHandle,
      },
    };
  });
  overridePresetKeymaps(ctx);
  ctx.set(formatCommandListenerCtx.key, config.onCommand ?? (() => undefined));
  ctx.set(pageCommandsCtx.key, config.commands ?? []);
  ctx.set(editClipboardCtx.key, config.clipboard ?? null);
  ctx.set(openLinkCtx.key, config.onOpenLink ?? (() => undefined));
  ctx.set(editorSettingsCtx.key, settings);
  ctx.set(remarkGFMPlugin.options.key, { singleTilde: false });
  ctx.set(historyProviderConfig.key, { newGroupDelay: 1000 });
  ctx.set(documentMediaCtx.key, config.media ?? null);
  ctx.set(inlineMathModeCtx.key, settings.inlineMath === true);
  ctx.set(extraSyntaxModesCtx.key, extraSyntaxModesOf(settings));
}

/**
 * Every plugin of the editor in registration order. `sourceGroup` holds the editor's own state
 * plugins, registered after the parse-tree capture (the last remark plugin).
 */
export function editorPlugins(sourceGroup: MilkdownPlugin[] = []): MilkdownPlugin[] {
  return [
    // 1. context slices
    [documentPathCtx, documentMediaCtx, openLinkCtx, pageCommandsCtx],
    // 2. the DOM selection before the first key after a click
    $prose(() => domSelectionFirstPlugin()),
    // 3. CommonMark, without the input rules and HTML step the program replaces; reference links
    // keep their form before its step resolves them
    keepReferenceForms,
    flatPlugins(commonmark).filter((plugin) => !leftOutOfCommonmark.has(plugin)),
    // 4. GFM, without its table node and some input rules
    flatPlugins(gfm).filter((plugin) => !leftOutOfGfm.has(plugin)),
    // 5. the table node again, list items tight unless read otherwise, bullet lists with their bullet
    [tableWithHeaderOnly, tableHeaderWithoutDefault, tableCellWithoutDefault, tableRowWithSurplus, tableSurplusCells, tightListItems, bulletMarkerCtx, bulletListWithMarker],
    // 6. inline syntax
    [linkWithLiteral, escapedLiteralSchema, keepEscapedLiterals, underlineSchema, htmlBlockTransformer, pairHtmlTags, htmlInlineSchema, htmlBlockSchema, paragraphWriter, underlineSpaceWriter, literalNormalise, $prose(() => trailingSoftBreaksPlugin())],
    // 7. math
    [inlineMathModeCtx, mathRemark, mathInlineSchema, mathBlockSchema, mathBlockEditing, inlineMathInputRule],
    // 8. HTML views
    htmlGroup,
    // 9. images
    imageGroup,
    // 10. extra syntax
    [extraSyntaxModesCtx, extraSyntaxRemark, highlightSchema, superscriptSchema, subscriptSchema, extraSyntaxNormalise, emojiSchema, emojiViewPlugin, extraSyntaxInputRules],
    // 11. table of contents
    [tocRemark, tocSchema, tocPlugins],
    // 12. links open on Ctrl+click
    $prose((ctx) => linkClickPlugin((url) => ctx.get(openLinkCtx.key)(url))),
    // 13. footnotes
    footnoteGroup,
    // 14. code blocks with meta, headings with their underline
    codeBlockWithMeta,
    [headingWithUnderline, headingUnderlines],
    // 15. settings and auto-pairing
    [editorSettingsCtx, autoPair],
    // 16. source regions
    [loadedSourceCtx, mdSourceSchema, mdMarkerSchema, $prose((ctx) => sourceRegionPlugin(ctx)), collapseSourceRegionsCommand],
    // 17. input and enter rules
    [typingInputRules, enterRules, linkifyOnLeave],
    // 18. task lists
    [taskBoxes, taskRule, taskKeys, orderedTaskBoxes],
    // 19. tables: popover slice, keys, cell breaks, toolbar, table writing
    tableGroup(runFormatCommand),
    // 20. front matter
    frontmatterGroup,
    // 21. command listener and format keymap
    [formatCommandListenerCtx, formatKeymap],
    // 22. pasted and dropped image files
    $prose(() => imageInsertPlugin()),
    // 23. clipboard
    editClipboardCtx,
    $prose((ctx) => editClipboardPlugin(ctx)),
    $prose(() => fillingTablePlugin()),
    $prose(() => undoGroupingPlugin()),
    $prose(() => selectAllKeys()),
    $prose(() => allSelectedPlugin()),
    // 25. find matches and their highlights
    $prose(() => findPlugin()),
    $prose(() => revealUnfocusedPlugin()),
    // 26. focus mode decorations and typewriter centring
    $prose(() => focusPlugin()),
    // 27. history
    history,
    // 28. source group
    [captureSourceTree, ...sourceGroup],
  ].flat(Infinity as 1) as MilkdownPlugin[];
}
