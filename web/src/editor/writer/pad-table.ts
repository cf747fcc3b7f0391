// Pads the delimiter cells of a written table to at least three dashes, and the other cells of
// those columns to the delimiter's width.

const DELIMITER_CELL = /^\s*:?-+:?\s*$/;

interface SplitLine {
  cells: string[];
  leading: string;
  openPipe: boolean;
  closePipe: boolean;
}

function splitLine(line: string): SplitLine {
  const leading = /^\s*/.exec(line)![0];
  const cells: string[] = [];
  let current = '';
  for (let i = 0; i < line.length; i++) {
    const char = line[i]!;
    if (char === '\\' && i + 1 < line.length) {
      current += char + line[i + 1]!;
      i++;
      continue;
    }
    if (char === '|') {
      cells.push(current);
      current = '';
      continue;
    }
    current += char;
  }
  cells.push(current);
  const openPipe = line.slice(leading.length).startsWith('|');
  const closePipe = cells.length > 1 && cells[cells.length - 1]!.trim() === '' && /\|\s*$/.test(line) && !/\\\|\s*$/.test(line);
  if (openPipe) cells.shift();
  if (closePipe) cells.pop();
  if (openPipe && cells.length > 0 && !leading) {
    // The leading white space belongs to the line, not the first cell.
  }
  return { cells, leading: openPipe ? leading : '', openPipe, closePipe };
}

type Alignment = 'center' | 'left' | 'right' | 'none';

function pad(text: string, width: number, alignment: Alignment): string {
  const missing = Math.max(0, width - [...text].length);
  if (alignment === 'right') return ' '.repeat(missing) + text;
  if (alignment === 'center') {
    const left = Math.ceil(missing / 2);
    return ' '.repeat(left) + text + ' '.repeat(missing - left);
  }
  return text + ' '.repeat(missing);
}

export function padTableDelimiters(text: string): string {
  const lines = text.split('\n');
  if (lines.length < 2) return text;
  const delimiter = splitLine(lines[1]!);
  if (delimiter.cells.length === 0 || !delimiter.cells.every((cell) => DELIMITER_CELL.test(cell))) return text;
  const columns = new Map<number, { width: number; alignment: Alignment; delimiter: string }>();
  delimiter.cells.forEach((cell, index) => {
    const trimmed = cell.trim();
    const dashes = trimmed.replace(/:/g, '').length;
    if (dashes >= 3) return;
    const left = trimmed.startsWith(':');
    const right = trimmed.endsWith(':');
    const alignment: Alignment = left && right ? 'center' : left ? 'left' : right ? 'right' : 'none';
    const colons = (left ? 1 : 0) + (right ? 1 : 0);
    const width = Math.max(trimmed.length, 3 + colons);
    columns.set(index, {
      width,
      alignment,
      delimiter: `${left ? ':' : ''}${'-'.repeat(width - colons)}${right ? ':' : ''}`,
    });
  });
  if (columns.size === 0) return text;
  return lines
    .map((line, lineIndex) => {
      const split = splitLine(line);
      const cells = split.cells.map((cell, index) => {
        const column = columns.get(index);
        if (!column) return cell;
        const content = lineIndex === 1 ? column.delimiter : pad(cell.trim(), column.width, column.alignment);
        const before = /^\s/.test(cell) ? ' ' : '';
        const isLast = index === split.cells.length - 1;
        const after = /\s$/.test(cell) || (isLast && split.closePipe) ? ' ' : '';
        return before + content + after;
      });
      let result = cells.join('|');
      if (split.openPipe) result = `${split.leading}|${result}`;
      if (split.closePipe) result = `${result}|`;
      else result = result.replace(/\s+$/, '');
      return result;
    })
    .join('\n');
}
