// The background reader: reads the body text of a document into the editor's document as
// ProseMirror JSON, with the source map of the text, off the page's thread. Started and spoken to
// by background-read.ts, which describes the messages; the work of a read is in reader-work.ts.

import type { Ctx } from '@milkdown/kit/ctx';
import { configureMarkdown, editorPlugins } from './assembly';
import type { ReaderReply, ReaderRequest } from './read/background-read';
import { createHeadlessContext } from './core/headless';
import { readReplies } from './read/reader-work';
import { warmUpLoop, warmUpRound, type WarmUp } from './read/reader-warm-up';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ReaderRequest>) => void) | null;
  postMessage(message: ReaderReply): void;
};

let reader: Promise<Ctx> | null = null;

/** Whether a request came since the last warm-up was sent: that warm-up is then called off, or never starts. */
let asked = false;
let warming: WarmUp | null = null;

scope.onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'start') {
    reader = createHeadlessContext((ctx) => configureMarkdown(ctx, { settings: message.settings }), editorPlugins());
    reader.catch(() => undefined);
  } else if (message.kind === 'warm') {
    // Sent only while this worker has nothing to answer: requests before it no longer call it off.
    asked = false;
    const { rounds } = message;
    reader!.then(
      (ctx) => {
        if (asked) return;
        warming ??= warmUpLoop(
          (round) => warmUpRound(ctx, round),
          (ms) => scope.postMessage({ id: 0, kind: 'warmed', ms }),
        );
        warming.start(rounds);
      },
      () => undefined,
    );
  } else if (message.kind === 'cool') {
    asked = true;
    warming?.stop();
  } else {
    // The request waits for the warm-up's reading under way at most.
    asked = true;
    warming?.stop();
    reader!.then(
      (ctx) => readReplies(ctx, message, (reply) => scope.postMessage(reply)),
      (error: unknown) => scope.postMessage({ id: message.id, kind: 'failed', message: error instanceof Error ? error.message : String(error) }),
    );
  }
};
