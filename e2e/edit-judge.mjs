// The judge of the edit trial: whether a save after an edit made with real keys (Enter, Backspace,
// Delete, a join at a block's start, a word with a space, a letter over a selected word) wrote what
// the edit says, and whether Undo and a save gave the file's own bytes back. Pure functions over
// texts and block lists, so that the judge itself can be tried on hand-made saves.
//
// A block list is what the program reads a text as, one entry per block in document order: its
// `path` (the types of the blocks around it and its own, a heading with its level) and its `text`
// (a text block's text, U+FFFC for each inline node that is not text).
//
// An edit (`edit`) is { kind, index, offset, end, typed }: `index` is the text block the edit is made
// in, among the document's text blocks outside code and table cells (`texts`), `offset` the caret's
// place in its text (the start of the selected word for "over"), `end` the end of that word, and
// `typed` the text typed ("word" and "over"); `hashes`, for a join at a heading written with "#",
// that heading's run of "#".

/** The texts of the text blocks the edit changes, as the edit says; a list of the sound outcomes. */
export function expectedTexts(texts, edit) {
  const { kind, index: i, offset: k } = edit;
  const t = texts[i];
  const put = (...blocks) => [[...texts.slice(0, i), ...blocks, ...texts.slice(i + 1)]];
  switch (kind) {
    case 'enter':
      return put(t.slice(0, k), t.slice(k));
    case 'backspace':
      return put(t.slice(0, k - 1) + t.slice(k));
    case 'delete':
    case 'item-delete':
      return put(t.slice(0, k) + t.slice(k + 1));
    case 'word':
      return put(t.slice(0, k) + edit.typed + t.slice(k));
    case 'over':
      return put(t.slice(0, k) + edit.typed + t.slice(edit.end));
    case 'join': {
      // Joined with the text block before it, or, where Backspace lifts the block out of its list or
      // quote or lowers a heading, the texts as they were. In a heading written with "#", whose
      // prefix shows before its text, Backspace takes the prefix's blank: "#" and the text.
      const sound = [[...texts.slice(0, i - 1), texts[i - 1] + t, ...texts.slice(i + 1)], texts];
      if (edit.hashes) sound.push(put(edit.hashes + t)[0]);
      return sound;
    }
    default:
      throw new Error(`No edit of kind ${kind}.`);
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/** The first block where two block lists differ, for a message. */
function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && same(a[i], b[i])) i += 1;
  const show = (list) => (i < list.length ? JSON.stringify(list[i]) : 'nothing');
  return `block ${i}: ${show(a)} against ${show(b)}`;
}

/** A file's text with its byte-order mark dropped and LF line ends. */
export function lfText(file) {
  return file.replace(/^\uFEFF/, '').replaceAll('\r\n', '\n');
}

/**
 * What a save changed, as the range [start, end) of the old text and the new text in its place. A
 * change beside characters equal to its own can stand at several places; `late` takes the common
 * end first, which puts it at the latest of them.
 */
export function changedRange(before, after, late = false) {
  const limit = Math.min(before.length, after.length);
  const ends = (a, b) => {
    let n = 0;
    while (n < limit && a[a.length - 1 - n] === b[b.length - 1 - n]) n += 1;
    return n;
  };
  let prefix = 0;
  let suffix = 0;
  if (late) {
    suffix = ends(before, after);
    while (prefix < limit - suffix && before[prefix] === after[prefix]) prefix += 1;
  } else {
    while (prefix < limit && before[prefix] === after[prefix]) prefix += 1;
    while (suffix < limit - prefix && before[before.length - 1 - suffix] === after[after.length - 1 - suffix]) suffix += 1;
  }
  return { start: prefix, end: before.length - suffix, text: after.slice(prefix, after.length - suffix) };
}

/** The line ends and byte-order mark of a file: what a save keeps. */
function fileForm(file) {
  const lf = (file.match(/\n/g) ?? []).length;
  const crlf = (file.match(/\r\n/g) ?? []).length;
  return { bom: file.startsWith('\uFEFF'), ends: crlf === 0 ? 'lf' : crlf === lf ? 'crlf' : 'mixed' };
}

/**
 * Judges the save after an edit; answers a fault's description, or null.
 * - `texts`, `shown`: the text block texts before the edit, and the document as shown after it
 *   (a block list, with `shownTexts` its text block texts);
 * - `readBack`: the block list the saved file reads as;
 * - `before`, `saved`: the file's text before and after the save;
 * - `lines`: the extent [start, end) of the edited blocks in the old file's LF text, whole lines.
 */
export function judgeEdit({ edit, texts, shownTexts, shown, readBack, before, saved, lines }) {
  const sound = expectedTexts(texts, edit);
  if (!sound.some((each) => same(each, shownTexts))) {
    return `the edit did not do what it says: ${firstDifference(shownTexts, sound[0])} (shown against the edit's)`;
  }
  if (!same(shown, readBack)) return `the saved file reads otherwise than the view shows: ${firstDifference(readBack, shown)} (read back against shown)`;
  const form = fileForm(before);
  const now = fileForm(saved);
  if (form.bom !== now.bom || (form.ends !== 'mixed' && form.ends !== now.ends)) return `the file's line ends or byte-order mark changed: ${JSON.stringify(form)} became ${JSON.stringify(now)}`;
  const placements = [false, true].map((late) => changedRange(lfText(before), lfText(saved), late));
  const change = placements[0];
  if (!placements.some((each) => each.start >= lines.start && each.end <= lines.end)) {
    const old = lfText(before).slice(change.start, change.end);
    return `bytes changed outside the edited blocks (lines ${lines.start}..${lines.end}): ${JSON.stringify(old)} at ${change.start} became ${JSON.stringify(change.text)}`;
  }
  return null;
}

/** Judges the save after Undo gave back the document: the file's own bytes; a fault's description, or null. */
export function judgeUndo(before, saved) {
  if (before === saved) return null;
  const change = changedRange(before, saved);
  return `Undo and a save did not give back the file: ${JSON.stringify(before.slice(change.start, change.end))} at ${change.start} became ${JSON.stringify(change.text)}`;
}

/** The whole lines of an LF text that hold [from, to): from the start of the first to the end of the last (its line end included). */
export function wholeLines(text, from, to) {
  const start = text.lastIndexOf('\n', from - 1) + 1;
  const end = text.indexOf('\n', to);
  return { start, end: end < 0 ? text.length : end + 1 };
}
