// The inline source regions as the clipboard and the table operations see them.

export { regionAt, findRegions, isRegionUnchanged, type SourceRegion } from '../save/region-source';
export { collapseRegions, inlineParser, typingMarks, type ParseFunction } from '../save/region-edit';
export { collapseAllRegions, sourceRegionKey } from '../save/region-collapse';
export { markEditStep, selectAll } from '../undo-grouping';
