// The inline source regions as the clipboard and the table operations see them.

export { regionAt, findRegions, isRegionUnchanged, type SourceRegion } from '../regions/region-source';
export { collapseRegions, inlineParser, typingMarks, type ParseFunction } from '../regions/region-edit';
export { closeUnchangedRegions, collapseAllRegions, releaseClosedRegionText, sourceRegionKey } from '../regions/region-collapse';
export { regionMarkOf } from '../regions/region-marks';
export { markEditStep, selectAll } from '../core/undo-grouping';
