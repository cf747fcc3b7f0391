// Token types of the dialect's own inline syntax.
import 'micromark-util-types';

declare module 'micromark-util-types' {
  interface TokenTypeMap {
    highlight: 'highlight';
    highlightSequence: 'highlightSequence';
    highlightSequenceTemporary: 'highlightSequenceTemporary';
    highlightText: 'highlightText';
    superscript: 'superscript';
    superscriptMarker: 'superscriptMarker';
    superscriptValue: 'superscriptValue';
    subscript: 'subscript';
    subscriptMarker: 'subscriptMarker';
    subscriptValue: 'subscriptValue';
    emoji: 'emoji';
    emojiMarker: 'emojiMarker';
    emojiName: 'emojiName';
  }
}
