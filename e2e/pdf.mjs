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

/** The first page drawn by poppler at `dpi`: its size in pixels and the colour at a pixel, as [r, g, b]. */
export function firstPagePixels(path, dpi = 20) {
  const ppm = execFileSync('pdftoppm', ['-r', String(dpi), '-f', '1', '-l', '1', path]);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 32).toString('latin1'));
  if (!header) throw new Error('pdftoppm did not answer with a colour image');
  const [width, height] = [Number(header[1]), Number(header[2])];
  const start = header[0].length;
  const at = (x, y) => [...ppm.subarray(start + (y * width + x) * 3, start + (y * width + x) * 3 + 3)];
  return { width, height, at };
}

/**
 * The box, in mm from the sheet's left and top edges, of what is drawn on page `page` (from 1): the
 * pixels that differ from the sheet's corner, drawn by poppler at 144 dpi.
 */
export function drawnBox(path, page = 1) {
  const dpi = 144;
  const ppm = execFileSync('pdftoppm', ['-r', String(dpi), '-f', String(page), '-l', String(page), path], { maxBuffer: 64 * 1024 * 1024 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 32).toString('latin1'));
  if (!header) throw new Error('pdftoppm did not answer with a colour image');
  const [width, height] = [Number(header[1]), Number(header[2])];
  const start = header[0].length;
  const at = (x, y) => ppm.subarray(start + (y * width + x) * 3, start + (y * width + x) * 3 + 3);
  const sheet = at(1, 1);
  let [left, top, right, bottom] = [width, height, -1, -1];
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const pixel = at(x, y);
      if (Math.max(...[0, 1, 2].map((c) => Math.abs(pixel[c] - sheet[c]))) <= 4) continue;
      left = Math.min(left, x);
      right = Math.max(right, x + 1);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y + 1);
    }
  }
  if (right < 0) return null;
  const mm = (px) => Math.round((px / dpi) * 25.4 * 10) / 10;
  return { left: mm(left), top: mm(top), right: mm(right), bottom: mm(bottom) };
}
