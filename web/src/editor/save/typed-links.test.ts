import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { typeText } from '../test-typing';
import { withReferenceForms } from '../core/schema';
import { planText } from '../test-save';

// A letter typed in or next to a link, with the link's source open at the caret as in the program:
// the save writes the file with that letter and nothing else changed. References keep their form
// (a shortcut or collapsed one whose text no longer matches its label becomes a full one), a letter
// after a link stays outside it, and an address is never written again with new escapes.

let editor: Editor;
let view: EditorView;
beforeAll(async () => {
  editor = await makeEditor();
  view = editor.view();
});

const REFERENCES = 'Read [`fs`][] and [web server][] on\nthe [upstream repository][1] or [service accounts] now.\n\n[`fs`]: https://e.com/fs\n[web server]: https://e.com/ws\n[1]: https://e.com/repo?a=1&b=2\n[service accounts]: <https://e.com/s a> "Accounts"\n';

const LINKS = 'Links:\n\n[one](/url "title")\n[two](/url \'title\')\n[six](/url (title))\n';

/** The position right after the first occurrence of `word` in a text node. */
function after(word: string): number {
  let found = -1;
  view.state.doc.descendants((node, pos) => {
    if (found < 0 && node.isText && node.text!.includes(word)) found = pos + node.text!.indexOf(word) + word.length;
    return found < 0;
  });
  if (found < 0) throw new Error(`No text holds ${JSON.stringify(word)}.`);
  return found;
}

async function saved(markdown: string, edit: () => void): Promise<string> {
  await editor.setMarkdown(markdown);
  view.dom.dispatchEvent(new FocusEvent('focus'));
  edit();
  const plan = editor.prepareSave();
  expect(plan.kind).toBe('spliced');
  if (plan.kind === 'spliced') expect([plan.fallbacks, plan.mismatch]).toEqual([[], undefined]);
  return planText(editor, plan);
}

describe('a letter typed at a word of a paragraph with links', () => {
  it.each<[string, string, string, string, string]>([
    ['inside a full reference', REFERENCES, 'ups', 'Q', REFERENCES.replace('[upstream repository][1]', '[upsQtream repository][1]')],
    ['inside a shortcut reference', REFERENCES, 'accou', 'Q', REFERENCES.replace('[service accounts] now', '[service accouQnts][service accounts] now')],
    ['inside a collapsed reference', REFERENCES, 'web', 'Q', REFERENCES.replace('[web server][]', '[webQ server][web server]')],
    ['inside a collapsed reference to code', REFERENCES, 'f', 'Q', REFERENCES.replace('[`fs`][]', '[`fQs`][`fs`]')],
    // The definition's title spans lines: the label is still known where the open source is read.
    ['inside a shortcut reference whose title spans lines', "[foo]: /url '\ntitle\nline1\n'\n\n[foo]\n", 'f', 'i', "[foo]: /url '\ntitle\nline1\n'\n\n[fioo][foo]\n"],
    ['in another word of the paragraph', REFERENCES, 'now', 'Q', REFERENCES.replace('now.', 'nowQ.')],
    ['at the paragraph start, before the references', REFERENCES, 'Read', 'Q', REFERENCES.replace('Read', 'ReadQ')],
    ['at the end of a link', 'find [them online](https://e.com/a?b=1&c=2) today\n', 'online', 'l', 'find [them online](https://e.com/a?b=1&c=2)l today\n'],
    ['before text that follows a link', 'find [them online](https://e.com/a?b=1&c=2)here\n', 'online', 'h', 'find [them online](https://e.com/a?b=1&c=2)hhere\n'],
    ['after a link whose text is partly emphasised', 'See [*a b* c d](./x.md) here.\n', 'here', 'Q', 'See [*a b* c d](./x.md) hereQ.\n'],
    ['inside a link whose text is partly emphasised', 'See [*a b* c d](./x.md) here.\n', ' c', 'Q', 'See [*a b* cQ d](./x.md) here.\n'],
    // The letter goes into the open source before a "_" it then makes literal: written as typed.
    ['in a link, before emphasis it makes literal', 'Text [an _underscored_ word](./z.md) too.\n', 'an ', 'e', 'Text [an e_underscored_ word](./z.md) too.\n'],
    // Three links to one address on three lines: the letter goes into the second, the others and
    // each title's quotes keep their bytes.
    ['in the second of three links to one address', LINKS, 'tw', 'Q', LINKS.replace("[two]", "[twQo]")],
    // Right against the start of a bare address: the address then reads as text, or as a longer one.
    ['right before a bare web address', 'A <https://foo.bar/baz bim>\n', '<', 'u', 'A <uhttps://foo.bar/baz bim>\n'],
    ['right before a bare mail address', 'see x.y@a.example and\n', 'see ', 'm', 'see mx.y@a.example and\n'],
    ['before emphasis it makes literal, beside a reference', 'See _(a)_ and [web server][] now.\n\n[web server]: https://e.com/ws\n', 'See ', 'q', 'See q_(a)_ and [web server][] now.\n\n[web server]: https://e.com/ws\n'],
  ])('%s', async (_name, markdown, word, letter, expected) => {
    const written = await saved(markdown, () => {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, after(word))));
      typeText(view, letter);
    });
    expect(written).toBe(expected);
  });
});

// Bare "mailto:" and "xmpp:" addresses read as links whose text is their address: a letter typed
// elsewhere leaves them as they were written, and one typed in them keeps them bare.
describe('a letter typed beside bare mailto: and xmpp: addresses', () => {
  const ADDRESSES = 'An opening paragraph.\n\nmailto:foo@bar.baz\n\nmailto:a.b-c_d@a.b.\n\nxmpp:foo@bar.baz/txt@bin\n';
  it.each<[string, string, string, string]>([
    ['in the paragraph before them', 'opening', 'Q', ADDRESSES.replace('opening', 'openingQ')],
    ['inside a mailto: address', 'mailto:foo@b', 'q', ADDRESSES.replace('foo@bar', 'foo@bqar')],
    ['inside an xmpp: address', 'txt@b', 'q', ADDRESSES.replace('txt@bin', 'txt@bqin')],
    ['right after an address\'s scheme', 'xmpp:', 'k', ADDRESSES.replace('xmpp:foo', 'xmpp:kfoo')],
    ['inside an address\'s scheme', 'xmp', 'X', ADDRESSES.replace('xmpp:foo', 'xmpXp:foo')],
    ['inside a mail address before its "@"', 'a.b-c_', 'f', ADDRESSES.replace('a.b-c_d', 'a.b-c_fd')],
  ])('%s', async (_name, word, letter, expected) => {
    const written = await saved(ADDRESSES, () => {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, afterShown(word))));
      typeText(view, letter);
    });
    expect(written).toBe(expected);
  });
});

// The caret passes through a bare address (its source opens and closes again) on its way to where
// the letter goes: the address stays bare, its paragraph keeps its bytes.
describe('a letter typed after the caret passed through a bare address', () => {
  const TRAILS = 'An opening paragraph.\n\nwww.e.com/search?q=a&hl;\n\nhttps://e.com/a&hl;&xy; and more\n';
  it.each<[string, string, string, string, string]>([
    // [what, text the caret first goes after, text the letter goes after, letter, saved]
    ['an address ending before what looks like a character reference', 'www.e.com/se', 'opening', 'Q', TRAILS.replace('opening', 'openingQ')],
    ['an address ending before two such', 'https://e.com', 'opening', 'Q', TRAILS.replace('opening', 'openingQ')],
  ])('%s', async (_name, through, word, letter, expected) => {
    const written = await saved(TRAILS, () => {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, after(through))));
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, after(word))));
      typeText(view, letter);
    });
    expect(written).toBe(expected);
  });
});

// A letter typed after what ends a bare address: where the address takes it in, it stays bare with
// the letter; where the letter would make it read longer, it is written as a link to itself. Either
// way nothing else is escaped.
describe('a letter typed after the end of a bare address', () => {
  const BARE = 'An opening paragraph.\n\nsee www.e.com/search?q=a&hl; now\n\nsee www.e.com/a now\n\nsee www.e.com/b&amp; now\n';
  it.each<[string, string, string, string]>([
    // [what, text the letter goes after, letter, saved]
    ['after what looks like a character reference', 'q=a&hl;', 't', BARE.replace('&hl; now', '&hl;t now').replace('www.e.com/search?q=a&', '[www.e.com/search?q=a](https://www.e.com/search?q=a)&')],
    ['a lone "&"', 'see www.e.com/a', '&', BARE.replace('/a now', '/a& now')],
    ['a "}"', 'see www.e.com/a', '}', BARE.replace('/a now', '/a} now')],
    ['a ">"', 'see www.e.com/a', '>', BARE.replace('/a now', '/a> now')],
    // The reference stays as the file wrote it; only the address becomes a link.
    ['after a character reference of "&"', 'www.e.com/b&', 't', BARE.replace('www.e.com/b&amp; now', '[www.e.com/b](https://www.e.com/b)&amp;t now')],
    // The block cannot tell that "&" after the address is written "&amp;": only a letter that reaches
    // the address or what follows it up to white space looks at it again.
    ['in a later word, after an address that a character reference ends', '& now', 's', BARE.replace('&amp; now', '&amp; nows')],
  ])('%s', async (_name, word, letter, expected) => {
    const written = await saved(BARE, () => {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, afterShown(word))));
      typeText(view, letter);
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, afterShown('opening'))));
    });
    expect(written).toBe(expected);
  });
});

// A letter that makes plain text read as an address (a mail address may not end in "-" or "_", but
// one more letter makes it one), or typed beside an address that a trail of "_" ends: saved with
// the letter alone, as the text reads back; the block links the address once the caret leaves it.
describe('a letter that makes text read as an address', () => {
  const MAIL = 'An opening paragraph.\n\na.b-c_d@a.b_\n\nmailto:a.b-c_d@a.b-\n\nsee www.e.com_ now\n';
  it.each<[string, string, string, string]>([
    // [what, text the letter goes after, letter, saved]
    ['after a mail address\'s final "_"', 'a.b-c_d@a.b_', 'n', MAIL.replace('a.b_\n', 'a.b_n\n')],
    ['after a mailto: address\'s final "-"', 'a.b-c_d@a.b-', 'Q', MAIL.replace('a.b-\n', 'a.b-Q\n')],
    ['before a web address that "_" ends', 'see', 'Q', MAIL.replace('see www', 'seeQ www')],
  ])('%s', async (_name, word, letter, expected) => {
    const written = await saved(MAIL, () => {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, afterShown(word))));
      typeText(view, letter);
    });
    expect(written).toBe(expected);
  });

  // Saved as a link, the address shows as one where the caret still is (its source open there, as
  // at any link), and a letter typed into it then lands where the caret stood.
  it('a saved address shows as its link, and takes the next letter at the caret', async () => {
    const first = await saved(MAIL, () => {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, afterShown('mailto:a.b-c_d@a.b-'))));
      typeText(view, 'Q');
    });
    const plan = editor.prepareSave();
    editor.commitSave(plan, first);
    const links: string[] = [];
    view.state.doc.descendants((node) => {
      if (node.isText && node.marks.some((mark) => mark.type.name === 'link' && mark.attrs['href'] === 'mailto:a.b-c_d@a.b-Q')) links.push(node.text!);
    });
    expect(links).toEqual(['a.b-c_d@a.b-Q']);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, afterShown('mailto:a.b-c_d@a'))));
    typeText(view, 'j');
    expect(planText(editor, editor.prepareSave())).toBe(first.replace('d@a.b-Q', 'd@aj.b-Q'));
  });

  it('a whole address typed at a paragraph\'s end, "_" after it', async () => {
    const markdown = 'An opening paragraph.\n\nA closing one.\n';
    const written = await saved(markdown, () => {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, afterShown('opening paragraph.'))));
      typeText(view, ' www.e.com_ or x@e.org');
    });
    expect(written).toBe(markdown.replace('paragraph.', 'paragraph. www.e.com_ or x@e.org'));
  });
});

describe('a letter that joins the text of a link', () => {
  it.each<[string, string, string, string]>([
    ['an inline link', 'find [them online](https://e.com/a?b=1&c=2) today\n', 'online', 'find [them onlinel](https://e.com/a?b=1&c=2) today\n'],
    ['a link followed by text', 'find [them online](https://e.com/a?b=1&c=2)here\n', 'online', 'find [them onlinel](https://e.com/a?b=1&c=2)here\n'],
    ['a full reference', REFERENCES, 'repository', REFERENCES.replace('[upstream repository][1]', '[upstream repositoryl][1]')],
    ['a shortcut reference', REFERENCES, 'accounts', REFERENCES.replace('[service accounts] now', '[service accountsl][service accounts] now')],
  ])('%s is written as one link', async (_name, markdown, word, expected) => {
    const written = await saved(markdown, () => {
      // The letter carries the link's marks, as text typed inside it does; no region is open.
      const at = after(word);
      const marks = view.state.doc.resolve(at).nodeBefore!.marks;
      view.dispatch(view.state.tr.insert(at, view.state.schema.text('l', marks)));
    });
    expect(written).toBe(expected);
  });
});

// Letters typed one after another at places of a paragraph whose link source opens at the caret.
// The label of a reference, and the address and title of a link, are written as the file wrote them
// (escapes included), and source typed in the region is saved as typed where it reads back as the
// view shows it.
describe('letters typed in the open source of a link or reference', () => {
  const GUIDE = '[Project Guide]: https://example.com/guide\n';
  it.each<[string, string, Array<[string, string]>, string]>([
    ['after a word of a label with escapes', "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Foo*bar\\]]\n", [['Foo', 'k']], "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Fook*bar\\]][Foo*bar\\]]\n"],
    ['between the text and the label of a full reference', `See the [Project Guiude][Project Guide] now.\n\n${GUIDE}`, [['Guiude', ''], ['Guiude]', 'f']], `See the [Project Guiude]f[Project Guide] now.\n\n${GUIDE}`],
    ['in a link destination and title with escapes', 'A [foo](/bar\\* "ti\\*tle") b\n', [['foo', ''], ['/bar\\*', 'e']], 'A [foo](/bar\\*e "ti\\*tle") b\n'],
    ['in a link destination before an escaped parenthesis', 'A [link](foo\\)\\:) b\n', [['link', ''], ['foo\\)', 'e']], 'A [link](foo\\)e\\:) b\n'],
    ['in a link title with a character reference', 'A [link](/url "title \\"&quot;") b\n', [['link', ''], ['tit', 'e']], 'A [link](/url "titele \\"&quot;") b\n'],
    ['in a link title with escapes', 'A [foo](/bar\\* "ti\\*tle") b\n', [['foo', ''], ['ti\\*t', 'X']], 'A [foo](/bar\\* "ti\\*tXle") b\n'],
    ['in the text of a shortcut, then between its text and label', `See the [Project Guide] now.\n\n${GUIDE}`, [['Gui', 'u'], ['Guiude]', 'f']], `See the [Project Guiude]f[Project Guide] now.\n\n${GUIDE}`],
    // The destination's parentheses pair: they need no escape, with the letter or without.
    ['in a destination with parentheses', 'A [link](foo(and(bar))) here.\n', [['link', ''], ['](fo', 'Z']], 'A [link](foZo(and(bar))) here.\n'],
    ['in a destination in pointy brackets', '[link](<foo(and(bar)>)\n', [['lin', 'd'], ['<foo', 'u']], '[lindk](<foou(and(bar)>)\n'],
    ['in a destination in pointy brackets, alone', '[link](<foo(and(bar)>)\n', [['link', ''], ['<foo', 'u']], '[link](<foou(and(bar)>)\n'],
    // The link is then text: an address of a scheme other than http(s) reads as text, unescaped.
    ['between the text and the destination of a link', 'mj[**bold** star](htotps://example.com/b) and more\n', [['bo', ''], ['star]', 'w']], 'mj[**bold** star]w(htotps://example.com/b) and more\n'],
    ['between the text and the destination of a link to user@host', 'A [mail](user@host) b\n', [['mail', ''], ['mail]', 'w']], 'A [mail]w(user@host) b\n'],
  ])('%s', async (_name, markdown, steps, expected) => {
    const written = await saved(markdown, () => {
      for (const [text, letter] of steps) {
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, afterShown(text))));
        typeText(view, letter);
      }
    });
    expect(written).toBe(expected);
  });

  it('a label with escapes is written as the file wrote it when its paragraph is written anew', async () => {
    const markdown = '[Foo*bar\\]] and [x\\_y][Foo*bar\\]] and [Foo*bar\\]][]\n\n[Foo*bar\\]]: /u\n';
    await editor.setMarkdown(markdown);
    // What the save writes for a paragraph it writes anew.
    expect(withReferenceForms(() => editor.getMarkdown())).toBe('[Foo*bar\\]] and [x_y][Foo*bar\\]] and [Foo*bar\\]][]\n');
  });
});

/** The position right after the first occurrence of `text` in a text block as shown (open sources included). */
function afterShown(text: string): number {
  let found = -1;
  view.state.doc.descendants((node, pos) => {
    if (found >= 0 || !node.isTextblock) return found < 0;
    const at = node.textContent.indexOf(text);
    if (at >= 0) found = pos + 1 + at + text.length;
    return false;
  });
  if (found < 0) throw new Error(`No text block shows ${JSON.stringify(text)}.`);
  return found;
}
