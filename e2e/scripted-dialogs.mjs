// Dialogs of a program started for automation are answered from a script and noted as shown
// (see the host's scripted dialogs): one JSON value per line in `answers`, one per shown dialog in
// `shown`, both in the folder named by SCRIBBET_AUTOMATION_DIALOGS.
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const dialogs = process.env.SCRIBBET_AUTOMATION_DIALOGS;

/** Queues the answers of the next dialogs and forgets the dialogs noted so far. */
export function scriptAnswers(...answers) {
  writeFileSync(join(dialogs, 'answers'), answers.map((a) => JSON.stringify(a)).join('\n') + (answers.length ? '\n' : ''));
  rmSync(join(dialogs, 'shown'), { force: true });
}

/** The dialogs shown since the last `scriptAnswers`, oldest first. */
export function shownDialogs() {
  const path = join(dialogs, 'shown');
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}
