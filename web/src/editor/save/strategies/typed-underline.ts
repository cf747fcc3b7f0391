// The line of an underline typed into a line of text, which two strategies write: the heading made a
// paragraph, alone or read on from by the paragraph after it.

/**
 * How the line of an underline typed into a line of text is written: how many of the loaded line's
 * characters stay as they stood (its container's prefix and its indentation, or, for a letter typed
 * among the blanks that indent it, the blanks before the letter, which the reading drops), and the
 * texts to try after them (first the one to keep): where blanks ended the loaded line after the
 * place typed at, the typed line with those blanks, then without.
 */
export function typedUnderline(loaded: string, typed: string): { kept: number; texts: string[] } {
  const prefix = /^[ \t>]*/.exec(loaded)![0];
  const indent = /[ \t]*$/.exec(prefix)![0].length;
  // Where the typed text starts in the loaded line: what it ends with stands there as loaded.
  const shown = typed.trimEnd();
  const line = loaded.trimEnd();
  let same = 0;
  while (same < shown.length && same < line.length && shown[shown.length - 1 - same] === line[line.length - 1 - same]) same++;
  const at = line.length - same;
  const kept = at >= prefix.length - indent && at < prefix.length ? at : prefix.length;
  const rest = loaded.slice(kept);
  let n = 0;
  while (n < typed.length && n < rest.length && typed[n] === rest[n]) n++;
  const after = rest.slice(n);
  const blanks = /[ \t]*$/.exec(after)![0];
  const withBlanks = blanks !== '' && !/[ \t]$/.test(typed) && typed.endsWith(after.slice(0, after.length - blanks.length));
  return { kept, texts: withBlanks ? [typed + blanks, typed] : [typed] };
}
