import type { Code, Construct, Event, Extension, Resolver, State, Token, TokenizeContext, Tokenizer } from 'micromark-util-types';
import {
  BACKSLASH,
  CARET,
  COLON,
  EQUALS,
  RIGHT_BRACKET,
  TILDE,
  classify,
  isAsciiAlphanumeric,
  isAsciiPunctuation,
  isEmojiNameCode,
  isPunctuation,
  isWhitespace,
} from './chars';

type Effects = Parameters<Tokenizer>[0];

function lastEventIsEscape(context: TokenizeContext): boolean {
  const last = context.events[context.events.length - 1];
  return Boolean(last && last[1].type === 'characterEscape');
}

// ---------------------------------------------------------------------------------------------
// Highlight: "==" pairs, resolved like strikethrough.

const highlightConstruct: Construct = {
  name: 'highlight',
  tokenize: tokenizeHighlight as Tokenizer,
  resolveAll: resolveAllHighlight,
};

function tokenizeHighlight(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
  const previous = this.previous;
  const self = this;
  let size = 0;
  return start;

  function start(code: Code): State | undefined {
    if (previous === EQUALS && !lastEventIsEscape(self)) return nok(code);
    effects.enter('highlightSequenceTemporary');
    return more(code);
  }

  function more(code: Code): State | undefined {
    if (code === EQUALS) {
      if (size > 1) return nok(code);
      effects.consume(code);
      size++;
      return more;
    }
    if (size < 2) return nok(code);
    const token = effects.exit('highlightSequenceTemporary');
    const before = classify(previous);
    const after = classify(code);
    token._open = after !== 1 && before !== undefined;
    token._close = before !== 1 && after !== undefined;
    return ok(code);
  }
}

function resolveAllHighlight(events: Event[], context: TokenizeContext): Event[] {
  let index = -1;
  while (++index < events.length) {
    const event = events[index]!;
    if (event[0] === 'enter' && event[1].type === 'highlightSequenceTemporary' && event[1]._close) {
      let open = index;
      while (open--) {
        const candidate = events[open]!;
        if (candidate[0] === 'exit' && candidate[1].type === 'highlightSequenceTemporary' && candidate[1]._open) {
          event[1].type = 'highlightSequence';
          candidate[1].type = 'highlightSequence';
          const highlight: Token = {
            type: 'highlight',
            start: { ...candidate[1].start },
            end: { ...event[1].end },
          };
          const text: Token = {
            type: 'highlightText',
            start: { ...candidate[1].end },
            end: { ...event[1].start },
          };
          const inside = events.slice(open + 1, index);
          const insideSpan = context.parser.constructs.insideSpan.null;
          const resolvedInside = insideSpan ? resolveAllWith(insideSpan, inside, context) : inside;
          const next: Event[] = [
            ['enter', highlight, context],
            ['enter', candidate[1], context],
            ['exit', candidate[1], context],
            ['enter', text, context],
            ...resolvedInside,
            ['exit', text, context],
            ['enter', event[1], context],
            ['exit', event[1], context],
            ['exit', highlight, context],
          ];
          events.splice(open - 1, index - open + 3, ...next);
          index = open + next.length - 2;
          break;
        }
      }
    }
  }
  for (const event of events) {
    if (event[1].type === 'highlightSequenceTemporary') event[1].type = 'data';
  }
  return events;
}

function resolveAllWith(constructs: Array<{ resolveAll?: Resolver | undefined }>, events: Event[], context: TokenizeContext): Event[] {
  const called: Resolver[] = [];
  let result = events;
  for (const construct of constructs) {
    const resolve = construct.resolveAll;
    if (resolve && !called.includes(resolve)) {
      result = resolve(result, context);
      called.push(resolve);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Superscript "^x^" and subscript "~x~": a plain run without white space between single markers.

function scriptConstruct(marker: number, type: 'superscript' | 'subscript'): Construct {
  const stop = marker === CARET ? RIGHT_BRACKET : null;
  function tokenizeScript(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
    const self = this;
    let escaped = false;
    return start;

    function start(code: Code): State | undefined {
      if (self.previous === marker && !lastEventIsEscape(self)) return nok(code);
      effects.enter(type);
      effects.enter(`${type}Marker`);
      effects.consume(code);
      effects.exit(`${type}Marker`);
      return first;
    }

    function first(code: Code): State | undefined {
      if (code === marker || code === null || isWhitespace(code) || code === stop) return nok(code);
      effects.enter(`${type}Value`);
      return inside(code);
    }

    function inside(code: Code): State | undefined {
      if (code === null || isWhitespace(code) || (code === stop && !escaped)) return nok(code);
      if (code === marker && !escaped) {
        effects.exit(`${type}Value`);
        effects.enter(`${type}Marker`);
        effects.consume(code);
        effects.exit(`${type}Marker`);
        return end;
      }
      if (escaped) {
        escaped = false;
      } else if (code === BACKSLASH) {
        escaped = true;
        effects.consume(code);
        return escapedNext;
      }
      effects.consume(code);
      return inside;
    }

    function escapedNext(code: Code): State | undefined {
      if (!isAsciiPunctuation(code)) escaped = false;
      return inside(code);
    }

    function end(code: Code): State | undefined {
      if (code === marker) return nok(code);
      effects.exit(type);
      return ok(code);
    }
  }
  return { name: type, tokenize: tokenizeScript as Tokenizer };
}

// ---------------------------------------------------------------------------------------------
// Emoji short names ":name:".

const emojiConstruct: Construct = {
  name: 'emoji',
  tokenize: tokenizeEmoji as Tokenizer,
};

function emojiMayFollow(context: TokenizeContext, previous: Code): boolean {
  if (previous === null || isWhitespace(previous)) return true;
  if (previous === EQUALS) {
    const last = context.events[context.events.length - 1];
    return Boolean(last && last[1].type === 'highlightSequenceTemporary');
  }
  if (isAsciiAlphanumeric(previous)) return false;
  if (previous === 47 || previous === 46 || previous === 63 || previous === 38 || previous === 35) return false;
  return isPunctuation(previous);
}

function tokenizeEmoji(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
  const self = this;
  let size = 0;
  return start;

  function start(code: Code): State | undefined {
    if (!emojiMayFollow(self, self.previous)) return nok(code);
    effects.enter('emoji');
    effects.enter('emojiMarker');
    effects.consume(code);
    effects.exit('emojiMarker');
    effects.enter('emojiName');
    return name;
  }

  function name(code: Code): State | undefined {
    if (isEmojiNameCode(code)) {
      effects.consume(code);
      size++;
      return name;
    }
    if (code !== COLON || size === 0) return nok(code);
    effects.exit('emojiName');
    effects.enter('emojiMarker');
    effects.consume(code);
    effects.exit('emojiMarker');
    effects.exit('emoji');
    return ok;
  }
}

export interface ExtraSyntaxSwitches {
  highlight: boolean;
  superscript: boolean;
  subscript: boolean;
  emoji: boolean;
}

/** The micromark extension for the extra syntax that is switched on. */
export function extraSyntax(modes: ExtraSyntaxSwitches): Extension {
  const text: Record<number, Construct | Construct[]> = {};
  const extension: Extension = { text };
  if (modes.highlight) {
    text[EQUALS] = highlightConstruct;
    extension.insideSpan = { null: [highlightConstruct] };
    extension.attentionMarkers = { null: [EQUALS] };
  }
  if (modes.superscript) text[CARET] = scriptConstruct(CARET, 'superscript');
  if (modes.subscript) text[TILDE] = scriptConstruct(TILDE, 'subscript');
  if (modes.emoji) text[COLON] = emojiConstruct;
  return extension;
}
