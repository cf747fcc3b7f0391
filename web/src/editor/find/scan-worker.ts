// The worker that runs regular-expression searches away from the page, so that an expression
// that backtracks without end stalls only this worker, which the page then ends.

import { answerScan, type ScanAnswer, type ScanRequest } from './scanner';
import type { ScanPiece } from './pieces';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ScanRequest>) => void) | null;
  postMessage(answer: ScanAnswer): void;
};

const kept: { pieces: ScanPiece[] } = { pieces: [] };

scope.onmessage = ({ data }) => {
  scope.postMessage(answerScan(data, kept));
};
