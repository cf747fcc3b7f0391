import type { CompileContext, Extension as FromMarkdownExtension, Token } from 'mdast-util-from-markdown';
import { decodeText } from './chars';
import type { MdNode } from './tree';

// Tree nodes for the dialect's own inline syntax.

type Handle = (this: CompileContext, token: Token) => void;

function enterParent(type: string): Handle {
  return function (this: CompileContext, token: Token) {
    this.enter({ type, children: [] } as never, token);
  };
}

function exitNode(this: CompileContext, token: Token): void {
  this.exit(token);
}

function scriptValue(this: CompileContext, token: Token): void {
  const node = this.stack[this.stack.length - 1] as unknown as MdNode;
  const value = decodeText(this.sliceSerialize(token));
  node.children!.push({
    type: 'text',
    value,
    position: { start: { ...token.start }, end: { ...token.end } },
  });
}

function enterEmoji(this: CompileContext, token: Token): void {
  this.enter({ type: 'emoji', name: '' } as never, token);
}

function emojiName(this: CompileContext, token: Token): void {
  const node = this.stack[this.stack.length - 1] as unknown as MdNode;
  node['name'] = this.sliceSerialize(token);
}

export function extraSyntaxFromMarkdown(): FromMarkdownExtension {
  return {
    // Highlighted text may run over line ends, which stay in its text as in emphasis.
    canContainEols: ['highlight'],
    enter: {
      highlight: enterParent('highlight'),
      superscript: enterParent('superscript'),
      subscript: enterParent('subscript'),
      emoji: enterEmoji,
    },
    exit: {
      highlight: exitNode,
      superscript: exitNode,
      subscript: exitNode,
      superscriptValue: scriptValue,
      subscriptValue: scriptValue,
      emojiName,
      emoji: exitNode,
    },
  };
}
