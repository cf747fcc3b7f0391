// What poppler-utils read from a PDF file: page size in points and the text.
import { execFileSync } from 'node:child_process';

/** Width and height of the first page in whole points, e.g. [595, 842] for A4. */
export function pageSize(path) {
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  const match = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
  if (!match) throw new Error(`no page size in pdfinfo's answer:\n${info}`);
  return [Math.round(Number(match[1])), Math.round(Number(match[2]))];
}

export function pageCount(path) {
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  return Number(/Pages:\s+(\d+)/.exec(info)?.[1]);
}

export function pdfText(path) {
  return execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' });
}
