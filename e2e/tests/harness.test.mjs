import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, test } from 'node:test';

// The harness's own behaviour, seen in runs of the test files of e2e/harness-cases as node's test
// runner runs the real tests: what each test's outcome says about the programs it started.
const cases = join(import.meta.dirname, '..', 'harness-cases');

/** Runs the case files, one after the other; answers each test's outcome and the text under it, by name. */
function runCases(...files) {
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;  // a run of its own, not a part of this one
  const run = spawnSync(
    process.execPath,
    ['--test', '--test-concurrency=1', '--test-reporter=tap', ...files.map((file) => join(cases, file))],
    { env, encoding: 'utf8', timeout: 600_000 },
  );
  const outcomes = new Map();
  let current = null;
  for (const line of run.stdout.split('\n')) {
    const result = /^\s*(not ok|ok) \d+ - (.*)$/.exec(line);
    if (result) {
      current = { ok: result[1] === 'ok', text: '' };
      outcomes.set(result[2], current);
    } else if (current) {
      current.text += `${line}\n`;
    }
  }
  return { outcomes, output: `${run.stdout}\n${run.stderr}` };
}

function outcomeOf(run, name) {
  const outcome = run.outcomes.get(name);
  assert.ok(outcome, `the case "${name}" ran:\n${run.output.slice(-4000)}`);
  return outcome;
}

describe('the harness', () => {
  test('a program that dies by a signal fails the test it died in, naming the signal; the next test starts afresh', () => {
    const run = runCases('signal-death.mjs');
    for (const name of ['a program dies by SIGABRT and the test asks nothing more of it', 'a program dies by SIGABRT and the test ends its session']) {
      const outcome = outcomeOf(run, name);
      assert.equal(outcome.ok, false, `${name}:\n${outcome.text}`);
      assert.match(outcome.text, /the program \d+ died by SIGABRT/, name);
    }
    const after = outcomeOf(run, 'a test after them starts the program afresh');
    assert.equal(after.ok, true, after.text);
  });

  test('a session left open by one file, or held by a stopped program, fails no later test', () => {
    const run = runCases('session-left-open.mjs', 'stopped-program.mjs');
    for (const name of ['a session is left open', 'the session of a stopped program ends', 'a start after it gets a program that answers']) {
      const outcome = outcomeOf(run, name);
      assert.equal(outcome.ok, true, `${name}:\n${outcome.text}`);
    }
  });
});
