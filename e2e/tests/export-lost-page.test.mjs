import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, before, describe, test } from 'node:test';
import { programLog, Session, waitFor, webProcessesOf } from '../driver.mjs';
import { networkProcessesOf } from '../programs.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// PDF exports and prints whose hidden export page loses a process it needs, as a busy machine
// makes it happen: the network process stops answering (stopped with SIGSTOP here, as a process
// that is not scheduled in time), or the page's own web process ends while the page loads. The user
// hears at once what became of the export; nothing half-made is written.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'export-lost-page');

/** The new web process of the program, not among `known`: the export page's. */
function newWebProcess(program, known) {
  return waitFor(() => webProcessesOf(program).find((pid) => !known.includes(pid)), 'the export page\'s web process');
}

describe('an export whose hidden page loses a process', () => {
  let session;
  let stoppedNetwork = [];

  before(() => mkdirSync(folder, { recursive: true }));
  afterEach(async () => {
    for (const pid of stoppedNetwork.splice(0)) {
      try {
        process.kill(pid, 'SIGCONT');
      } catch {
        // ended by the engine meanwhile
      }
    }
    await session?.end();
    session = null;
  });

  /** Starts the program; answers its label, for the menu. */
  async function start() {
    scriptAnswers();
    session = await Session.startPage();
    return session.label();
  }

  function stopNetwork() {
    stoppedNetwork = networkProcessesOf(session.pid);
    assert.equal(stoppedNetwork.length, 1, 'the program has its network process');
    for (const pid of stoppedNetwork) process.kill(pid, 'SIGSTOP');
  }

  function continueNetwork() {
    for (const pid of stoppedNetwork.splice(0)) process.kill(pid, 'SIGCONT');
  }

  const menu = (label, id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });

  for (const [what, id, answers, error] of [
    ['PDF export', 'file.exportPdf', (target) => [target], 'Could not export the PDF file: The export page was lost: its web process crashed'],
    ['print', 'file.print', (target) => [target], 'Could not print the document: The export page was lost: its web process crashed'],
  ]) {
    test(`a ${what} whose page's web process ends while it loads is refused at once, with no notice of a lost window`, async () => {
      const label = await start();
      const target = join(folder, `lost-${id}.pdf`);
      const known = webProcessesOf(session.pid);
      // The page cannot load while the network process is stopped: its web process ends meanwhile.
      stopNetwork();
      scriptAnswers(...answers(target));
      await menu(label, id);
      const exportPage = await newWebProcess(session.pid, known);
      process.kill(exportPage, 'SIGKILL');
      // Within the engine's patience with the network process, which is then replaced.
      continueNetwork();
      // The engine's automation loses the session with the page: what the user sees is read from the
      // dialogs the program showed, and the program's log.
      session.lose('a page of its program was lost');
      const shown = await waitFor(() => shownDialogs().length >= 1 && shownDialogs().some((d) => d.dialog === 'message') && shownDialogs(), 'the error');
      const messages = shown.filter((d) => d.dialog === 'message').map((d) => d.message);
      assert.deepEqual(messages, [error]);
      assert.equal(existsSync(target), false, 'no PDF is written');
      assert.match(programLog(session.pid), /WARN app_lib::windows: the web process of the window export-\d+ crashed\n/);
    });
  }

  test('a PDF export whose network process stops is written once the engine has replaced that process', async () => {
    const label = await start();
    const target = join(folder, 'after-network.pdf');
    stopNetwork();
    scriptAnswers(target);
    await menu(label, 'file.exportPdf');
    const [network] = stoppedNetwork;
    // The engine ends a network process that does not answer and starts another; the export's page
    // then loads through the new one.
    await waitFor(() => !networkProcessesOf(session.pid).includes(network) && networkProcessesOf(session.pid).length === 1, 'the network process replaced', 60_000);
    stoppedNetwork = [];
    await waitFor(() => existsSync(target) && readFileSync(target).subarray(0, 5).toString() === '%PDF-', 'the PDF written', 60_000);
    assert.deepEqual(shownDialogs().map((d) => d.dialog), ['save']);
  });
});
