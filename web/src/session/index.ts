export * from './naming';
export * from './file-host';
export * from './session';
