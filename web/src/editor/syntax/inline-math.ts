import type { Code, Construct, Extension, State, TokenizeContext, Tokenizer } from 'micromark-util-types';
import { DOLLAR, isAsciiDigit, isLineEndingOrSpace } from './chars';

// Inline math between runs of "$", with stricter delimiters than the usual extension: the opening
// run must be followed by a non-space, a closing run must not follow white space, must have the
// opening run's length and must not be followed by a digit.

/**
 * Per parse, the offset after which no closing run of a given length exists: an opener found after
 * it fails at once, which keeps a long line full of unclosed "$" linear.
 */
const noCloserAfter = new WeakMap<object, Map<number, number>>();

const inlineMathConstruct: Construct = {
  name: 'mathText',
  tokenize: tokenizeInlineMath as Tokenizer,
  previous: previousAllowsMath,
};

function previousAllowsMath(this: TokenizeContext, code: Code): boolean {
  if (code !== DOLLAR) return true;
  const last = this.events[this.events.length - 1];
  return Boolean(last && last[1].type === 'characterEscape');
}

function tokenizeInlineMath(this: TokenizeContext, effects: Parameters<Tokenizer>[0], ok: State, nok: State): State {
  const self = this;
  let size = 0;
  let closing = 0;
  let afterWhite = false;
  let startOffset = 0;
  let cache: Map<number, number> | undefined;

  return start;

  function start(code: Code): State | undefined {
    if (!previousAllowsMath.call(self, self.previous)) return nok(code);
    startOffset = self.now().offset;
    cache = noCloserAfter.get(self.parser);
    if (!cache) {
      cache = new Map();
      noCloserAfter.set(self.parser, cache);
    }
    effects.enter('mathText');
    effects.enter('mathTextSequence');
    return openingRun(code);
  }

  function openingRun(code: Code): State | undefined {
    if (code === DOLLAR) {
      effects.consume(code);
      size++;
      return openingRun;
    }
    effects.exit('mathTextSequence');
    if (code === null || isLineEndingOrSpace(code)) return nok(code);
    const known = cache!.get(size);
    if (known !== undefined && known <= startOffset) return nok(code);
    return between(code);
  }

  function between(code: Code): State | undefined {
    if (code === null) {
      const known = cache!.get(size);
      if (known === undefined || known > startOffset) cache!.set(size, startOffset);
      return nok(code);
    }
    if (code === DOLLAR && !afterWhite) {
      effects.enter('mathTextSequence');
      closing = 0;
      return closingRun(code);
    }
    if (code < 0 && code !== -2 && code !== -1) {
      // A line ending.
      effects.enter('lineEnding');
      effects.consume(code);
      effects.exit('lineEnding');
      afterWhite = true;
      return between;
    }
    effects.enter('mathTextData');
    return data(code);
  }

  function data(code: Code): State | undefined {
    if (code === null || (code < 0 && code !== -2 && code !== -1) || (code === DOLLAR && !afterWhite)) {
      effects.exit('mathTextData');
      return between(code);
    }
    if (code === DOLLAR) return contentRun(code);
    afterWhite = code === 32 || code === -2 || code === -1;
    effects.consume(code);
    return data;
  }

  // A run of "$" after white space is content as a whole.
  function contentRun(code: Code): State | undefined {
    if (code === DOLLAR) {
      effects.consume(code);
      return contentRun;
    }
    afterWhite = false;
    return data(code);
  }

  function closingRun(code: Code): State | undefined {
    if (code === DOLLAR) {
      effects.consume(code);
      closing++;
      return closingRun;
    }
    if (closing === size && !isAsciiDigit(code)) {
      effects.exit('mathTextSequence');
      effects.exit('mathText');
      return ok(code);
    }
    // Not a closer: the run is content.
    const token = effects.exit('mathTextSequence');
    token.type = 'mathTextData';
    afterWhite = false;
    return between(code);
  }
}

/** The micromark extension for inline math. */
export function inlineMathSyntax(): Extension {
  return { text: { [DOLLAR]: inlineMathConstruct } };
}

