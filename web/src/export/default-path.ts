// The target an export proposes: beside the document, under its name with the export's extension.

/**
 * The document's folder (up to and including its last "/" or "\"), its file name without the last
 * extension (a dot at the start of the name does not count as one) and "." + `extension`;
 * "Untitled." + `extension` for a document without a file.
 */
export function defaultExportPath(documentPath: string | null, extension: string): string {
  if (documentPath === null) return `Untitled.${extension}`;
  const cut = Math.max(documentPath.lastIndexOf('/'), documentPath.lastIndexOf('\\')) + 1;
  const folder = documentPath.slice(0, cut);
  const name = documentPath.slice(cut);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${folder}${stem}.${extension}`;
}
