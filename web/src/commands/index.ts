// The page's commands: registry and runner, shortcuts, window keys, native menu and link opening.
export * from './context';
export * from './registry';
export * from './keys';
export * from './menu';
export * from './runner';
export * from './openUrl';
