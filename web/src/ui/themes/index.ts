// Themes: names and modes, the page's mode and user style sheet, the native theme commands and the
// controller that ties them to the settings.
export * from './names';
export * from './page';
export * from './host';
export * from './controller';
