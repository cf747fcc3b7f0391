// Which addresses pasted HTML may keep: link targets and image sources that open or load nothing
// but the web (and mail, for links). Tabs and line breaks inside an address count for nothing, as
// in a browser; an address without a scheme must not hide one behind a character reference.

const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const CHARACTER_REFERENCE = /&(#[0-9]+|#x[0-9a-f]+|[a-z][a-z0-9]*);/i;

function cleaned(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
}

/** Whether a link address may stay: http, https or mailto, or no scheme. */
export function isSafeHref(text: string): boolean {
  const value = cleaned(text);
  if (value === '') return false;
  if (SCHEME.test(value)) {
    try {
      const url = new URL(value);
      return url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'mailto:';
    } catch {
      return false;
    }
  }
  return !CHARACTER_REFERENCE.test(value);
}

/** Whether an image source may stay: http or https, or no scheme. */
export function isSafeSourceUrl(text: string): boolean {
  const value = cleaned(text);
  if (value === '') return false;
  const scheme = SCHEME.exec(value);
  if (scheme) {
    const name = scheme[1]!.toLowerCase();
    return name === 'http' || name === 'https';
  }
  return !CHARACTER_REFERENCE.test(value);
}
