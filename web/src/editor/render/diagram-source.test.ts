import { describe, expect, it } from 'vitest';
import { checkDiagramSource, decodeEntities, diagramLanguage, EXTERNAL_MESSAGE } from './diagram-source';
import { cssLoads } from './css-loads';

describe('diagram languages', () => {
  it.each([
    ['mermaid', 'mermaid'],
    ['  Mermaid  title', 'mermaid'],
    ['FLOW', 'flow'],
    ['sequence x', 'sequence'],
    ['mermaidx', null],
    ['js mermaid', null],
    ['', null],
  ])('%j is %j', (info, language) => {
    expect(diagramLanguage(info)).toBe(language);
  });
});

describe('the diagram source check', () => {
  it.each([
    'graph TD\n  A-->B',
    'graph TD\n  A["text (in parentheses)"] --> B',
    'graph TD\n  style A fill:url(#gradient)',
    'graph TD\n  style A fill:url( "#g")',
    'sequenceDiagram\n  Alice->>Bob: on the source, a href is just words',
    '%%{init: {"theme": "forest"}}%%\ngraph TD\n  A-->B',
    'graph TD\n  A@{ shape: rect }',
    'graph TD\n  A-->B\n  %% onion=soup in a comment',
  ])('draws %j', (source) => {
    expect(checkDiagramSource(source)).toBeNull();
  });

  it.each([
    ['a url to the outside', 'graph TD\n  style A fill:url(https://example.com/x)'],
    ['a url with spaces and upper case', 'graph TD\n  style A fill:URL (  "https://example.com/x")'],
    ['parentheses as named references', 'graph TD\n  style A fill:url&lpar;https://example.com/x&rpar;'],
    ['a parenthesis as a decimal reference', 'graph TD\n  style A fill:url&#40https://example.com/x)'],
    ['a parenthesis as a hexadecimal reference with zeros', 'graph TD\n  style A fill:url&#x00000028;x)'],
    ["Mermaid's own reference form", 'graph TD\n  style A fill:url#40;x)'],
    ['a CSS escape', 'graph TD\n  style A fill:\\75 rl(x)'],
    ['a CSS escape of six digits', 'graph TD\n  style A fill:\\000075rl(x)'],
    ['a string escape', 'graph TD\n  style A fill:\\u0075rl(x)'],
    ['an import', 'graph TD\n  classDef a @import "x"'],
    ['an image set', 'graph TD\n  style A fill:image-set("x" 1x)'],
    ['an image tag', 'graph TD\n  A["<img src=x>"]'],
    ['an svg tag', 'graph TD\n  A["<svg onload=x>"]'],
    ['an event attribute', 'graph TD\n  A["<b onclick=alert(1)>x</b>"]'],
    ['an event attribute behind references', 'graph TD\n  A["&#60;b onmouseover&#61;x&#62;"]'],
    ['a link attribute', 'graph TD\n  A["<u href=x>"]'],
    ['a source attribute', 'graph TD\n  A["<u src = x>"]'],
    ['an image through the shape syntax', 'flowchart TD\n  A@{ img: "https://example.com/a.png", label: "x" }'],
    ['a backslash in a directive', '%%{init: {"themeCSS": "\\75 rl(x)"}}%%\ngraph TD\n  A-->B'],
    ['a backslash in the front matter', '---\nconfig:\n  themeCSS: "a\\\\b"\n---\ngraph TD\n  A-->B'],
    ['a backslash in a shape', 'graph TD\n  A@{ label: "\\x" }'],
  ])('refuses %s', (_, source) => {
    expect(checkDiagramSource(source)).toBe(EXTERNAL_MESSAGE);
  });

  it('decodes references to nothing when they name no character', () => {
    expect(decodeEntities('a&#0;b&#x110000;c#99999999999;d')).toBe('abcd');
    expect(decodeEntities('&LPAR;x&RPAR; &#X41; #x42; #67;')).toBe('(x) A B C');
  });
});

describe('CSS that loads a resource', () => {
  it.each([
    ['url(https://x)', true],
    ['URL( "https://x")', true],
    ['u\\72 l(x)', true],
    ['\\75 rl(x)', true],
    ['u\\rl(x)', true],
    ['@IMPORT "x"', true],
    ['@im\\port "x"', true],
    ['image-set("x" 1x)', true],
    ['src(x)', true],
    ['fill: url(#marker)', false],
    ["fill: url('#marker')", false],
    ['u/**/rl(x)', false],
    ['color: red', false],
  ])('%j loads: %s', (css, loads) => {
    expect(cssLoads(css)).toBe(loads);
  });
});
