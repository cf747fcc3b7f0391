/** Tag name and attributes of an opening tag text, for showing an inline HTML element. */
export interface HtmlTagInfo {
  tag: string;
  attributes: Record<string, string>;
}

/**
 * The element that an opening tag stands for. Until the HTML profile decides which tags and
 * attributes may be shown, every tag is shown as raw source.
 */
export function htmlTagInfo(open: string): HtmlTagInfo | null {
  void open;
  return null;
}
