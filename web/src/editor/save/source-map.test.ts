import { beforeAll, describe, expect, it } from 'vitest';
import { markdownToolsOf, type Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { buildSourceIndex, listMarkerOf } from './source-index';
import { buildSourceMap, type SourceMap } from './source-map';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

function mapOf(text: string): { map: SourceMap; doc: ReturnType<Editor['parse']> } {
  const { doc, tree } = markdownToolsOf(editor).parse(text);
  return { map: buildSourceMap(tree!, doc, text), doc };
}

describe('source map', () => {
  it.each([
    ['closing sequence after a space', '## Word ##\n', 'Word'],
    ['hashes glued to the word belong to it', '## Word##\n', 'Word##'],
    ['underlined heading stops before the underline', 'Two\nlines\n=====\n', 'Two\nlines'],
  ])('heading content: %s', (_name, text, content) => {
    const { map } = mapOf(text);
    const node = map.root.children![0]!;
    expect(text.slice(node.from + node.content!.from, node.from + node.content!.to)).toBe(content);
  });

  it('maps a table row written with fewer cells than the header', () => {
    const { map } = mapOf('| a | b |\n| - | - |\n| 1 |\n');
    const table = map.root.children![0]!;
    expect(table.children).not.toBeNull();
    expect(table.children).toHaveLength(2);
    expect(table.children![1]!.children).toHaveLength(1);
  });

  it('maps a blank text into the empty document as empty', () => {
    const { map } = mapOf(' \n\n');
    expect(map.empty).toBe(true);
    expect(map.root.children).toEqual([]);
  });

  it('keeps a block mapped when its runs cannot add up, without inline runs', () => {
    const { map } = mapOf('Plain text\n\n*one* two\n');
    expect(map.root.children![0]!.inline).toEqual([{ from: 0, to: 10, size: 10, kind: 'text' }]);
    expect(map.root.children![1]!.inline!.map((run) => run.kind)).toEqual(['opaque', 'text']);
  });

  it('reads each list marker into the source index', () => {
    const { map, doc } = mapOf('+ a\n+ b\n\n2) x\n3) y\n');
    const index = buildSourceIndex(doc, map);
    expect(listMarkerOf(index, doc.child(0))).toBe('+');
    expect(listMarkerOf(index, doc.child(1))).toBe(')');
  });
});
