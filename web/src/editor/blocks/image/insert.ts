// Images entering the document: pasted or dropped files handed to the images controller through
// the DOM event `editor-image-files`, and the links it (or the "Insert Image" command) passes back.
import { Fragment, type Node as ProseNode, type ResolvedPos } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, TextSelection, type EditorState } from '@milkdown/kit/prose/state';
import { insertPoint } from '@milkdown/kit/prose/transform';
import type { EditorView } from '@milkdown/kit/prose/view';
import type { Ctx } from '@milkdown/kit/ctx';
import { markEditStep } from '../../core/edit-step';
import { collapseAllRegions, sourceRegionKey, type SourceRegionMeta } from '../../regions/region-collapse';
import { insertSourcePair } from '../../regions/region-edit';
import { createFrontmatterNode, fenceOf, frontmatterNodeOf } from '../../core/frontmatter';
import { dispatchChecked } from '../frontmatter-block/guard';
import { isOneLine, writeImageRoot } from './root';

export const EDITOR_IMAGE_FILES = 'editor-image-files';

export interface InsertedImage {
  src: string;
  alt?: string;
}

export interface ImageFilesDetail {
  files: File[];
  at?: { left: number; top: number };
}

export const imageInsertKey = new PluginKey('image-insert');

/** The images on the system clipboard, as files; none when it holds none or cannot be read. */
async function clipboardImages(): Promise<File[]> {
  const files: File[] = [];
  try {
    for (const item of await navigator.clipboard.read()) {
      for (const type of item.types) {
        if (!type.startsWith('image/')) continue;
        const blob = await item.getType(type);
        files.push(new File([blob], `image.${type.slice('image/'.length).replace(/\+.*$/, '')}`, { type }));
      }
    }
  } catch (error) {
    console.warn('The clipboard could not be read', error);
  }
  return files;
}

/** Offers the files to the images controller; true when a listener took them. */
function offerFiles(view: EditorView, detail: ImageFilesDetail): boolean {
  const event = new CustomEvent<ImageFilesDetail>(EDITOR_IMAGE_FILES, { bubbles: true, cancelable: true, detail });
  view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

/**
 * Offers the image files of a paste to the images controller: the event's files (when the paste
 * came as an event), or else the images of the system clipboard. WebKitGTK hands an image on the clipboard to the page only through the
 * asynchronous clipboard, so a paste without files may still bring one: that read answers later.
 * True when the files were taken or are being read.
 */
export function offerPastedImages(view: EditorView, data: DataTransfer | null): boolean {
  const files = Array.from(data?.files ?? []);
  if (files.length > 0) return offerFiles(view, { files });
  if (typeof navigator.clipboard?.read !== 'function') return false;
  void clipboardImages().then((images) => {
    if (images.length > 0) offerFiles(view, { files: images });
  });
  return true;
}

export function imageInsertPlugin(): Plugin {
  return new Plugin({
    key: imageInsertKey,
    props: {
      handlePaste(view, event) {
        const data = event.clipboardData;
        // A paste that carries nothing at all may still be an image (above); one that carries text
        // and no files is the normal paste's.
        if (!data || (data.files.length === 0 && data.types.length > 0)) return false;
        if (!offerPastedImages(view, data)) return false;
        event.preventDefault();
        return true;
      },
      handleDrop(view, event, _slice, moved) {
        if (moved) return false;
        const files = Array.from(event.dataTransfer?.files ?? []);
        if (files.length === 0) return false;
        return offerFiles(view, { files, at: { left: event.clientX, top: event.clientY } });
      },
    },
  });
}

function canHoldImage($pos: ResolvedPos, image: ProseNode): boolean {
  const parent = $pos.parent;
  return parent.inlineContent && !parent.type.spec.code && parent.canReplaceWith($pos.index(), $pos.index(), image.type);
}

/**
 * The empty image: `![]()` typed in as an open source region at the caret, the caret between the
 * parentheses; false where the caret cannot hold an image.
 */
export function insertImageTemplate(ctx: Ctx, view: EditorView): boolean {
  const imageType = view.state.schema.nodes['image'];
  if (!imageType) return false;
  const collapsed = collapseAllRegions(ctx, view.state);
  const tr = collapsed.tr;
  const head = tr.selection.head;
  if (!canHoldImage(tr.doc.resolve(head), imageType.create())) return false;
  const caret = insertSourcePair(tr, head, '![](', ')', false);
  tr.setSelection(TextSelection.create(tr.doc, caret));
  tr.setMeta(sourceRegionKey, { own: true, suspend: true } satisfies SourceRegionMeta);
  if (!collapsed.changed) tr.setMeta('addToHistory', false);
  view.dispatch(markEditStep(tr).scrollIntoView());
  return true;
}

/**
 * Inserts the images (a space between two) at a point of the window or at the selection, after
 * closing the open source regions; one image without a source and without a point is the empty
 * image of "Insert Image".
 */
export function insertImageNodes(ctx: Ctx, view: EditorView, items: readonly InsertedImage[], at?: { left: number; top: number }): boolean {
  if (items.length === 1 && items[0]!.src === '' && !at) return insertImageTemplate(ctx, view);
  const { state } = view;
  const imageType = state.schema.nodes['image'];
  const paragraphType = state.schema.nodes['paragraph'];
  if (!imageType || !paragraphType || items.length === 0) return false;
  const collapsed = collapseAllRegions(ctx, state);
  const tr = collapsed.tr;
  const probe = imageType.create();
  const nodes: ProseNode[] = [];
  items.forEach((item, index) => {
    if (index > 0) nodes.push(state.schema.text(' '));
    nodes.push(imageType.create({ src: item.src, alt: item.alt ?? '', title: '' }));
  });
  const content = Fragment.from(nodes);
  let target: number | null = null;
  if (at) {
    const found = view.posAtCoords(at);
    if (found) target = tr.mapping.map(found.pos);
  }
  if (target === null) {
    const { $from, $to, from, to } = tr.selection;
    if (canHoldImage($from, probe) && $from.sameParent($to)) {
      tr.replaceWith(from, to, content);
      tr.setSelection(TextSelection.create(tr.doc, from + content.size));
      view.dispatch(markEditStep(tr).scrollIntoView());
      return true;
    }
    target = to;
  }
  const $target = tr.doc.resolve(target);
  if (canHoldImage($target, probe)) {
    tr.insert(target, content);
    tr.setSelection(TextSelection.create(tr.doc, target + content.size));
  } else {
    const after = $target.depth === 0 ? target : $target.after(1);
    const paragraph = paragraphType.create(null, content);
    const point = insertPoint(tr.doc, after, paragraphType);
    if (point === null) return false;
    tr.insert(point, paragraph);
    tr.setSelection(TextSelection.create(tr.doc, point + paragraph.nodeSize - 1));
  }
  view.dispatch(markEditStep(tr).scrollIntoView());
  return true;
}

/** Writes the image root into the front matter (null removes it); false when it could not. */
export function setImageRootInFrontmatter(view: EditorView, value: string | null): boolean {
  if (value !== null && !isOneLine(value)) return false;
  const state: EditorState = view.state;
  if (!state.schema.nodes['frontmatter']) return false;
  const front = frontmatterNodeOf(state.doc);
  const tr = state.tr;
  if (front) {
    const text = writeImageRoot(front.textContent, fenceOf(front), value);
    if (text === front.textContent) return true;
    tr.replaceWith(1, front.nodeSize - 1, text ? state.schema.text(text) : Fragment.empty);
  } else {
    if (value === null) return true;
    tr.insert(0, createFrontmatterNode(state.schema, { fence: '---', text: writeImageRoot('', '---', value) }));
  }
  return dispatchChecked(view, markEditStep(tr));
}
