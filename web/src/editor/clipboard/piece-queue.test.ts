import { describe, expect, it } from 'vitest';
import { PieceQueue } from './piece-queue';

type Taker = { page: true } | { worker: number; held: number; answered: boolean } | 'answered';

describe('the pieces of a long table pasted', () => {
  it.each<{ name: string; count: number; warm: boolean; asks: Taker[]; expected: Array<number | null> }>([
    {
      name: 'cold workers take one piece each from the back, the page the front',
      count: 8,
      warm: false,
      asks: [{ page: true }, { worker: 0, held: 0, answered: false }, { worker: 1, held: 0, answered: false }, { worker: 0, held: 1, answered: false }, { page: true }, { page: true }],
      expected: [0, 7, 6, null, 1, 2],
    },
    {
      name: 'once a worker answered, the page takes none and the workers take the front, two at a time',
      count: 8,
      warm: false,
      asks: [{ page: true }, { worker: 0, held: 0, answered: false }, 'answered', { page: true }, { worker: 0, held: 0, answered: true }, { worker: 1, held: 1, answered: false }, { worker: 1, held: 2, answered: false }],
      expected: [0, 7, null, null, 1, 2, null],
    },
    {
      name: 'warm workers before the paste take every piece in order, the page none',
      count: 5,
      warm: true,
      asks: [{ page: true }, { worker: 0, held: 0, answered: false }, { worker: 1, held: 0, answered: false }, { worker: 0, held: 1, answered: false }, { worker: 0, held: 2, answered: false }],
      expected: [null, 0, 1, 2, null],
    },
    {
      name: 'each piece is taken once, whoever asks',
      count: 3,
      warm: false,
      asks: [{ page: true }, { worker: 0, held: 0, answered: false }, { page: true }, { page: true }, { worker: 1, held: 0, answered: false }],
      expected: [0, 2, 1, null, null],
    },
  ])('$name', ({ count, warm, asks, expected }) => {
    const queue = new PieceQueue(count, warm);
    const taken = asks.map((ask) => {
      if (ask === 'answered') {
        queue.answered();
        return null;
      }
      return 'page' in ask ? queue.forPage() : queue.forWorker(ask.held, ask.answered);
    });
    expect(taken).toEqual(expected.map((piece, i) => (asks[i] === 'answered' ? null : piece)));
  });
});
