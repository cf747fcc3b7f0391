// The heading collection lives with the table of contents.
export * from './toc/headings';
