// The image root "dararu-root-url" written into the front matter, in YAML or TOML.

const KEY = 'dararu-root-url';

/** Whether a text holds no control character (a value that fits on one front matter line). */
export function isOneLine(text: string): boolean {
  return !/[\u0000-\u001f\u007f]/.test(text);
}

function keyLine(fence: '---' | '+++'): RegExp {
  return new RegExp(`^(?:${KEY}|"${KEY}"|'${KEY}')[ \\t]*${fence === '+++' ? '=' : ':'}`);
}

const NEEDS_QUOTES = /^(?:$|\s|["`!#%&'*,>?@[\]{|}-]|:)|: |\s#|:$|\s$/;

function yamlScalar(value: string): string {
  return NEEDS_QUOTES.test(value) ? `'${value.replace(/'/g, "''")}'` : value;
}

function newLine(fence: '---' | '+++', value: string): string {
  if (fence === '+++') return `${KEY} = "${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
  return `${KEY}: ${yamlScalar(value)}`;
}

const BLOCK_SCALAR = /^[ \t]*[|>][-+0-9]*[ \t]*(?:#.*)?$/;

/** The front matter text with its image root set to `value`, or removed for null. */
export function writeImageRoot(text: string, fence: '---' | '+++', value: string | null): string {
  const lines = text === '' ? [] : text.split('\n');
  const key = keyLine(fence);
  const out: string[] = [];
  let replaced = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (!key.test(line)) {
      out.push(line);
      continue;
    }
    if (value !== null && !replaced) {
      out.push(newLine(fence, value));
      replaced = true;
    }
    if (fence === '---' && BLOCK_SCALAR.test(line.slice(line.indexOf(':') + 1))) {
      // The scalar's lines go up to the last indented one before the first unindented line.
      let last = i;
      for (let j = i + 1; j < lines.length; j++) {
        const next = lines[j]!;
        if (next.trim() === '') continue;
        if (!/^[ \t]/.test(next)) break;
        last = j;
      }
      i = last;
    }
  }
  if (value !== null && !replaced) out.push(newLine(fence, value));
  return out.join('\n');
}
