import { editorViewCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { $remark } from '@milkdown/kit/utils';
import { mathFromMarkdown, mathToMarkdown } from 'mdast-util-math';
import type { Handle, Info, State, Unsafe } from 'mdast-util-to-markdown';
import { math } from 'micromark-extension-math';
import type { Extension as MicromarkExtension } from 'micromark-util-types';
import type { Processor } from 'unified';
import { extraSyntaxModesCtx, inlineMathModeCtx } from '../core/schema';
import { decodeText } from '../syntax/chars';
import { checkNesting } from '../syntax/nesting';
import { checkTableSize } from '../syntax/table-size';
import { extraSyntax } from '../syntax/extra-syntax';
import { extraSyntaxFromMarkdown } from '../syntax/from-markdown';
import { pairHtmlTags as pairHtmlTagsStep } from '../syntax/html-tags';
import { inlineMathSyntax } from '../syntax/inline-math';
import { markUnderlines } from '../syntax/setext';
import type { MdNode } from '../syntax/tree';
import { keepSurplusCells, tableWithSurplus } from '../syntax/table-surplus';
import { captureSourceTree as capture, htmlBlockTransformer as htmlBlocks, keepEscapedLiterals as keepLiterals, keepReferenceForms as referenceForms, tocStep } from '../syntax/tree-steps';
import { padTableDelimiters as padTable } from '../writer/pad-table';
import { paragraphHandlers } from '../writer/paragraph';
import { keepingAttentionRuns } from '../writer/attention-runs';
import { narrowAddressEscape } from '../writer/address-escapes';
import { analyseTree } from '../writer/escape-analysis';
import { joinAfterEmptyLine } from '../writer/empty-lines';
import { footnoteLabelDefined } from '../core/footnote-references';
import {
  emojiHandle,
  headingHandle,
  highlightHandle,
  htmlBlockHandle,
  subscriptHandle,
  superscriptHandle,
  tocHandle,
} from '../writer/handlers';

// The remark plugins of the dialect, registered in the order the editor fixes.

interface ProcessorData {
  micromarkExtensions?: unknown[];
  fromMarkdownExtensions?: unknown[];
  toMarkdownExtensions?: unknown[];
  settings?: Record<string, unknown>;
}

function dataOf(processor: Processor): Required<ProcessorData> {
  const data = processor.data() as ProcessorData;
  data.micromarkExtensions ??= [];
  data.fromMarkdownExtensions ??= [];
  data.toMarkdownExtensions ??= [];
  data.settings ??= {};
  return data as Required<ProcessorData>;
}

type Transformer = (tree: MdNode, file: { value: unknown }) => void;

function treeStep(id: string, step: (ctx: Ctx) => Transformer) {
  return $remark(id, (ctx) => () => step(ctx) as never);
}

const decodeReference = (reference: string): string => decodeText(reference);

/**
 * Escaped addresses and footnote-like text stay text when read; when written, footnote-like text is
 * escaped only for the labels the document defines, and address characters only where an address
 * could start.
 */
export const keepEscapedLiterals = $remark('keepEscapedLiterals', (ctx) =>
  function (this: Processor) {
    const data = dataOf(this);
    data.settings['footnoteLabelDefined'] = footnoteLabelDefined(ctx);
    changeWriterUnsafe(data.toMarkdownExtensions, narrowAddressEscape);
    return ((tree: MdNode, file: { value: unknown }) =>
      keepLiterals(tree, String(file.value ?? ''), decodeReference)) as never;
  } as never,
);

/** Raw HTML blocks kept as text; the writer keeps a blank line after an empty-line placeholder. */
export const htmlBlockTransformer = $remark('htmlBlockTransformer', () =>
  function (this: Processor) {
    dataOf(this).toMarkdownExtensions.push({ join: [joinAfterEmptyLine] });
    return ((tree: MdNode) => htmlBlocks(tree)) as never;
  } as never,
);

/** Reference links keep their label and form; registered before the reader's own step that resolves references. */
export const keepReferenceForms = treeStep('keepReferenceForms', () => (tree, file) => referenceForms(tree, String(file.value ?? '')));

/** Headings keep the underline they are written with, and are written with it. */
export const headingUnderlines = $remark('headingUnderlines', () =>
  function (this: Processor) {
    dataOf(this).toMarkdownExtensions.push({ handlers: { heading: keepingAttentionRuns(headingHandle, readBlock(this, 'heading')) } });
    return ((tree: MdNode, file: { value: unknown }) => markUnderlines(tree, String(file.value ?? ''))) as never;
  } as never,
);

export const pairHtmlTags = treeStep('pairHtmlTags', () => (tree) => pairHtmlTagsStep(tree));

/** A table has the columns of its header row; a body row keeps the cells beyond them as text. */
export const tableSurplusCells = treeStep('tableSurplusCells', () => (tree, file) => keepSurplusCells(tree, String(file.value ?? '')));

/** Display math always; inline math with the program's own tokenizer when inline math mode is on. */
export const mathRemark = $remark('mathRemark', (ctx) =>
  function (this: Processor) {
    const data = dataOf(this);
    const inline = ctx.get(inlineMathModeCtx.key);
    const standard = math() as MicromarkExtension;
    data.micromarkExtensions.push({ flow: standard.flow });
    if (inline) data.micromarkExtensions.push(inlineMathSyntax());
    data.fromMarkdownExtensions.push(mathFromMarkdown());
    const writer = mathToMarkdown();
    writer.unsafe = (writer.unsafe ?? []).filter(
      (rule) => !(rule.character === '$' && rule.inConstruct === 'phrasing'),
    );
    data.toMarkdownExtensions.push(writer);
    data.settings['inlineMath'] = inline;
  } as never,
);

/**
 * Inline content of a root written as phrasing. Raw `html` is left out on purpose: it may be a block,
 * and a root of HTML blocks alone must keep the blank lines between them.
 */
const PHRASING = new Set([
  'break',
  'delete',
  'emphasis',
  'footnoteReference',
  'image',
  'imageReference',
  'inlineCode',
  'inlineMath',
  'link',
  'linkReference',
  'strong',
  'text',
  'escapedLiteral',
  'underline',
  'htmlInline',
  'highlight',
  'superscript',
  'subscript',
  'emoji',
]);

function rootHandle(): Handle {
  return ((node: MdNode, _parent: unknown, state: State, info: Info) => {
    analyseTree(node, state);
    const children = node.children ?? [];
    return children.some((child) => PHRASING.has(child.type))
      ? state.containerPhrasing(node as never, info)
      : state.containerFlow(node as never, info);
  }) as unknown as Handle;
}

/** Highlight, superscript, subscript and emoji, as far as their modes are on. */
export const extraSyntaxRemark = $remark('extraSyntaxRemark', (ctx) =>
  function (this: Processor) {
    const data = dataOf(this);
    const modes = ctx.get(extraSyntaxModesCtx.key);
    const inline = ctx.get(inlineMathModeCtx.key);
    data.micromarkExtensions.push(extraSyntax(modes));
    data.fromMarkdownExtensions.push(extraSyntaxFromMarkdown());
    const handlers: Record<string, Handle> = {
      highlight: highlightHandle,
      superscript: superscriptHandle,
      subscript: subscriptHandle,
      emoji: emojiHandle,
      htmlBlock: htmlBlockHandle,
    };
    handlers['root'] = rootHandle();
    data.toMarkdownExtensions.push({ handlers });
    // The escape analysis decides which "~" of text need escaping; GFM would escape every one.
    changeWriterUnsafe(data.toMarkdownExtensions, (rule) => (rule.character === '~' && rule.inConstruct === 'phrasing' ? null : rule));
    data.settings['extraSyntax'] = { ...modes };
  } as never,
);

export const tocRemark = $remark('tocRemark', (ctx) =>
  function (this: Processor) {
    const data = dataOf(this);
    data.toMarkdownExtensions.push({ handlers: { toc: tocHandle } });
    if (!ctx.get(extraSyntaxModesCtx.key).toc) return undefined;
    return ((tree: MdNode, file: { value: unknown }) => tocStep(tree, String(file.value ?? ''))) as never;
  } as never,
);

interface WriterExtension {
  extensions?: unknown[];
  handlers?: Record<string, Handle>;
  unsafe?: Unsafe[];
}

/** Visits every writer extension registered so far, nested ones before the one holding them. */
function eachWriterExtension(extensions: unknown, visit: (extension: WriterExtension) => void): void {
  if (Array.isArray(extensions)) {
    extensions.forEach((extension) => eachWriterExtension(extension, visit));
    return;
  }
  if (!extensions || typeof extensions !== 'object') return;
  const record = extensions as WriterExtension;
  if (record.extensions) eachWriterExtension(record.extensions, visit);
  visit(record);
}

/** The last handler of that name among the writer extensions registered so far (nested ones first), if any. */
export function findWriterHandler(extensions: unknown, name: string): Handle | undefined {
  let found: Handle | undefined;
  eachWriterExtension(extensions, (record) => {
    if (record.handlers?.[name]) found = record.handlers[name];
  });
  return found;
}

/** Puts each escape rule of the writer extensions registered so far through `change`; a rule it makes null is removed. */
function changeWriterUnsafe(extensions: unknown, change: (rule: Unsafe) => Unsafe | null): void {
  eachWriterExtension(extensions, (record) => {
    if (record.unsafe) record.unsafe = record.unsafe.map(change).filter((rule): rule is Unsafe => rule !== null);
  });
}

/** Wraps GFM's table writer so that short delimiter cells are padded and body rows get their surplus cells back. */
export const padTableDelimiters = $remark('padTableDelimiters', () =>
  function (this: Processor) {
    const data = dataOf(this);
    const table = findWriterHandler(data.toMarkdownExtensions, 'table');
    if (!table) throw new Error("remark-gfm's table handler was not found.");
    const base = table;
    const wrapped = ((node: never, parent: never, state: State, info: Info) =>
      tableWithSurplus(padTable(base(node, parent, state, info)), node)) as unknown as Handle;
    data.toMarkdownExtensions.push({ handlers: { table: wrapped } });
  } as never,
);

/**
 * The block of `type` that the processor's reader makes of a text written alone, or null when the
 * text reads as anything else (or cannot be read).
 */
function readBlock(processor: Processor, type: string): (text: string) => MdNode | null {
  return (text) => {
    try {
      const children = (processor.parse(text) as unknown as MdNode).children ?? [];
      return children.length === 1 && children[0]!.type === type ? children[0]! : null;
    } catch {
      return null;
    }
  };
}

/** The paragraph writer: the one registered before it (GFM's, which writes task boxes), with HTML starts guarded. */
export const paragraphWriter = $remark('paragraphWriter', () =>
  function (this: Processor) {
    const data = dataOf(this);
    const read = readBlock(this, 'paragraph');
    data.toMarkdownExtensions.push({ handlers: paragraphHandlers(findWriterHandler(data.toMarkdownExtensions, 'paragraph'), read) });
  } as never,
);

/**
 * The last tree step: keeps the finished tree of the parse. It also puts the nesting and table size
 * checks in front of the reader, so that no text that nests absurdly deep or makes a table of
 * absurdly many cells is read at all.
 */
export const captureSourceTree = $remark('captureSourceTree', () =>
  function (this: Processor) {
    const read = this.parser;
    if (read) {
      this.parser = ((text: string, file: never) => {
        checkNesting(String(text));
        checkTableSize(String(text));
        return read(text, file);
      }) as typeof read;
    }
    return ((tree: MdNode, file: { value: unknown }) => capture(tree, String(file.value ?? ''))) as never;
  } as never,
);
