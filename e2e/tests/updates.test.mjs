import assert from 'node:assert/strict';
import { execSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { typeKeys } from '../editing.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// The test build of the program takes its update endpoint, certificate authority and public key
// from the environment; the package it installs is this program's own copy in a private folder.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'updates-e2e');
const testBuild = join(dirname(process.env.SCRIBBET_BINARY), 'scribbet-update-test');
const installed = join(folder, 'app', 'scribbet');
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json');
const server = new URL('../../native/src/updates/tests/server.mjs', import.meta.url).pathname;

const run = (command) => execSync(command, { cwd: folder, stdio: ['ignore', 'ignore', 'pipe'] });
const base64 = (file) => readFileSync(join(folder, file)).toString('base64');
const exitCode = (pid) => {
  const file = join(work, `exit-${pid}`);
  return existsSync(file) && readFileSync(file, 'utf8').trim();
};

describe('updates offered from the Help menu', () => {
  let httpd;
  let program;
  const pkg = randomBytes(600_000);

  /** Runs Help › Check for Updates… in the current window. */
  const checkForUpdates = async (session) =>
    session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload: 'help.checkForUpdates' });
  const requests = () => readFileSync(join(folder, 'requests.log'), 'utf8').split('\n').filter(Boolean);

  before(async () => {
    mkdirSync(join(folder, 'app'), { recursive: true });
    run(
      'openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=test-ca -keyout ca.key -out ca.pem' +
        ' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout server.key -out server.csr' +
        " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1' > san.ext" +
        ' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext -out server.pem' +
        ' && minisign -G -W -f -p release.pub -s release.key',
    );
    writeFileSync(join(folder, 'package'), pkg);
    run("minisign -S -s release.key -m package -x package.minisig -t 'version:0.2.0'");
    const release = { version: '0.2.0', notes: 'Faster saves.', platforms: {} };
    writeFileSync(join(folder, 'requests.log'), '');
    httpd = spawn('node', [server, 'server.pem', 'server.key', 'routes.json', 'requests.log'], { cwd: folder, stdio: ['ignore', 'pipe', 'inherit'] });
    const port = await new Promise((resolve) => createInterface({ input: httpd.stdout }).once('line', (line) => resolve(line.split(' ')[0])));
    release.platforms['linux-x86_64'] = { url: `https://localhost:${port}/package`, signature: base64('package.minisig') };
    writeFileSync(
      join(folder, 'routes.json'),
      JSON.stringify({ '/latest.json': { body: JSON.stringify(release) }, '/package': { file: join(folder, 'package'), chunk: 65536 } }),
    );

    mkdirSync(dirname(settingsFile), { recursive: true });
    writeFileSync(settingsFile, JSON.stringify({ checkUpdatesAtStartup: false }));
    writeFileSync(join(work, 'binary'), installed);
    writeFileSync(
      join(work, 'env'),
      [
        `SCRIBBET_TEST_UPDATE_ENDPOINT=https://localhost:${port}/latest.json`,
        `SCRIBBET_TEST_UPDATE_PUBKEY=${base64('release.pub')}`,
        `SCRIBBET_TEST_UPDATE_CA=${join(folder, 'ca.pem')}`,
        'no_proxy=localhost',
      ].join('\n') + '\n',
    );
  });

  after(async () => {
    await program?.end();
    httpd?.kill();
    rmSync(join(work, 'binary'), { force: true });
    rmSync(join(work, 'env'), { force: true });
    rmSync(settingsFile, { force: true });
  });

  /** Starts a fresh copy of the test build, with a mode of its own. */
  async function start() {
    if (program) {
      // The file of a running program cannot be written over.
      await program.end();
      await waitFor(() => exitCode(program.pid), 'the previous program to end');
    }
    copyFileSync(testBuild, installed);
    chmodSync(installed, 0o750);
    writeFileSync(join(folder, 'requests.log'), '');
    program = await Session.startPage();
    return program;
  }

  test('"Later" downloads nothing, and the program is left as it was when it exits', async () => {
    const session = await start();
    const before = readFileSync(installed);
    scriptAnswers('Later');
    await checkForUpdates(session);
    await waitFor(() => shownDialogs().length === 1, 'the offer');
    const [offer] = shownDialogs();
    assert.equal(offer.dialog, 'message');
    assert.equal(offer.title, 'Scribbet');
    assert.equal(offer.message, 'Version 0.2.0 of Scribbet is available (you have 0.1.0).\n\nFaster saves.');
    assert.deepEqual(offer.buttons, ['Update Now', 'Skip This Version', 'Later']);

    for (const handle of await session.handles()) {
      await session.switchTo(handle);
      await session.closeWindow().catch(() => {});
    }
    assert.equal(await waitFor(() => exitCode(session.pid), 'the program to end'), '0');
    assert.deepEqual(requests(), ['/latest.json']);
    assert.ok(readFileSync(installed).equals(before), 'the program file is unchanged');
  });

  test('the start-up check offers the update once for all windows; "Skip This Version" stores it and downloads nothing', async () => {
    writeFileSync(settingsFile, JSON.stringify({ checkUpdatesAtStartup: true }));
    scriptAnswers('Skip This Version');
    const session = await start();
    await waitFor(() => shownDialogs().length === 1, 'the offer at start-up');
    assert.equal(shownDialogs()[0].message, 'Version 0.2.0 of Scribbet is available (you have 0.1.0).\n\nFaster saves.');
    await waitFor(() => JSON.parse(readFileSync(settingsFile, 'utf8')).skippedUpdateVersion === '0.2.0', 'the skipped version stored');
    assert.ok((await session.handles()).length >= 2, 'more than one window checked at start-up');
    assert.deepEqual(requests(), ['/latest.json']);
    assert.equal(shownDialogs().length, 1);
    writeFileSync(settingsFile, JSON.stringify({ checkUpdatesAtStartup: false }));
  });

  test('"Update Now" downloads and arms the update, the other window says so, and the program is replaced when it exits', async () => {
    const session = await start();
    const [first, other] = await session.handles();
    // The other window holds unsaved text, so that it stays open when the update closes the windows.
    await session.switchTo(other);
    await typeKeys(session, 'unsaved');
    await waitFor(async () => (await session.execute('return document.title')).startsWith('*'), 'the edited title');
    await session.switchTo(first);

    scriptAnswers('Update Now', 'Cancel');
    await checkForUpdates(session);
    await waitFor(async () => (await session.handles()).length === 1, 'the checking window to close');
    assert.deepEqual(
      shownDialogs().map((d) => d.message),
      ['Version 0.2.0 of Scribbet is available (you have 0.1.0).\n\nFaster saves.', 'Do you want to save the changes to Untitled?'],
    );
    assert.deepEqual(requests(), ['/latest.json', '/package']);
    assert.equal(exitCode(session.pid), false, 'the program runs on');

    await session.switchTo(other);
    const notice = await session.execute(
      'const n = document.querySelector(".update-notice"); return [n.hidden, n.textContent, n.querySelector("progress").hidden];',
    );
    assert.deepEqual(notice, [false, 'Update 0.2.0 installs when the app closes.', true]);
    assert.ok(!readFileSync(installed).equals(pkg), 'nothing is installed before the exit');

    scriptAnswers("Don't Save");
    await session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload: 'file.close' });
    assert.equal(await waitFor(() => exitCode(session.pid), 'the program to end'), '0');
    assert.ok(readFileSync(installed).equals(pkg), 'the package replaced the program');
    assert.equal(statSync(installed).mode & 0o777, 0o750);
  });
});
