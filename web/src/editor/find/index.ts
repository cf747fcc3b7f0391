// The find engine: queries compiled into matchers, searches of plain text under a time budget,
// replacement templates, and the index arithmetic that every find target shares.

export * from './budget';
export * from './query';
export * from './template';
export * from './stepping';
export * from './pieces';
export * from './scanner';
