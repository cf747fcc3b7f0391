// The worker that runs regular-expression searches away from the page, so that an expression
// that backtracks without end stalls only this worker, which the page then ends.

import { compileQuery } from './query';
import { searchPieces } from './pieces';
import type { ScanAnswer, ScanRequest } from './scanner';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ScanRequest>) => void) | null;
  postMessage(answer: ScanAnswer): void;
};

scope.onmessage = ({ data }) => {
  const matcher = compileQuery(data.query)?.matcher;
  const matches = matcher ? searchPieces(matcher, data.pieces, data.options) : data.pieces.map(() => []);
  scope.postMessage({ id: data.id, matches });
};
