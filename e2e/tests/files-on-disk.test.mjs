import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { CTRL, openFile, pressKeys, saveAndWait, typeAfter, typeKeys, windowTitle } from '../editing.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Files that another program changes, links, a file-size limit and later starts, in the real
// program: nothing the user has on disk is written over or lost without a word.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'files-on-disk-e2e');
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json');

const shownText = (session) => session.execute('return window.__scribbetWindow.editor.view().dom.textContent');
const notice = (session) =>
  session.execute(`const bar = document.querySelector('.disk-notice');
    return bar && !bar.hidden ? bar.querySelector('.disk-notice-message').textContent : null;`);

/** Another program saves `text` as its new version of `path`: written beside it, renamed over it. */
function renameOver(path, text) {
  const beside = `${path}.other-program`;
  writeFileSync(beside, text);
  renameSync(beside, path);
}

/** Presses Ctrl+S with the next dialog answered by `answer`; answers the dialogs shown meanwhile. */
async function saveAnswering(session, answer) {
  scriptAnswers(answer);
  await pressKeys(session, CTRL, 's');
  await waitFor(() => shownDialogs().length >= 1, 'the question');
  const shown = shownDialogs().map(({ dialog, title, kind, message, buttons }) => ({ dialog, title, kind, message, buttons }));
  scriptAnswers();
  return shown;
}

const changedQuestion = (name) => ({
  dialog: 'message',
  title: 'Scribbet',
  kind: 'warning',
  message:
    `${name} was changed on disk by another program.\n\n` +
    'Overwrite to replace it with the text shown here, or Reload to show the file and lose the changes made here.',
  buttons: ['Overwrite', 'Reload', 'Cancel'],
});

describe('files on disk', () => {
  let session;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
  });

  test('a save over a version another program renamed over the open file asks first: Cancel, Overwrite, Reload', async () => {
    const path = join(folder, 'renamed.md');
    writeFileSync(path, 'Original\n');
    await openFile(session, path);
    await typeAfter(session, 'Original', 'M');

    // Saved at once, before the disk watch looks again.
    renameOver(path, 'Theirs\n');
    assert.deepEqual(await saveAnswering(session, 'Cancel'), [changedQuestion('renamed.md')]);
    assert.equal(readFileSync(path, 'utf8'), 'Theirs\n', 'Cancel writes nothing');
    assert.equal(await windowTitle(session), '*renamed.md - Scribbet');

    assert.deepEqual(await saveAnswering(session, 'Overwrite'), [changedQuestion('renamed.md')]);
    await waitFor(() => readFileSync(path, 'utf8') === 'OriginalM\n', 'Overwrite to write the shown text');
    await waitFor(async () => (await windowTitle(session)) === 'renamed.md - Scribbet', 'the clean title');

    await typeAfter(session, 'OriginalM', 'N');
    renameOver(path, 'Third\n');
    assert.deepEqual(await saveAnswering(session, 'Reload'), [changedQuestion('renamed.md')]);
    await waitFor(async () => (await shownText(session)) === 'Third', 'Reload to show the file');
    assert.equal(readFileSync(path, 'utf8'), 'Third\n');
    assert.equal(await windowTitle(session), 'renamed.md - Scribbet');

    // The file as last read is saved without a question.
    await typeAfter(session, 'Third', 'Q');
    scriptAnswers();
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), 'ThirdQ\n');
    assert.deepEqual(shownDialogs(), []);
  });

  test('Ctrl+S while the "changed on disk" notice shows asks too', async () => {
    const path = join(folder, 'noticed.md');
    writeFileSync(path, 'Mine\n');
    await openFile(session, path);
    await typeAfter(session, 'Mine', 'X');
    writeFileSync(path, 'Changed elsewhere\n');
    await waitFor(async () => (await notice(session)) === 'noticed.md was changed on disk.', 'the notice');
    assert.deepEqual(await saveAnswering(session, 'Cancel'), [changedQuestion('noticed.md')]);
    assert.equal(readFileSync(path, 'utf8'), 'Changed elsewhere\n');
  });

  test('a document opened through a link is saved into the file it points at; the link stays', async () => {
    const real = join(folder, 'real.md');
    const link = join(folder, 'link.md');
    writeFileSync(real, 'Linked text\n');
    symlinkSync('real.md', link);
    await openFile(session, link);
    await typeAfter(session, 'Linked', 'L');
    await saveAndWait(session, link);
    assert.ok(lstatSync(link).isSymbolicLink(), 'link.md is still a link');
    assert.equal(readFileSync(real, 'utf8'), 'LinkedL text\n');
    assert.deepEqual(
      readdirSync(folder).filter((name) => name.endsWith('.tmp')),
      [],
      'no temporary file is left',
    );
  });

  test('a settings file that is a link stays one; the file it points at takes the change', async () => {
    const real = join(folder, 'my-settings.json');
    const before = existsSync(settingsFile) ? readFileSync(settingsFile) : null;
    writeFileSync(real, '{\n  "zoom": 100\n}');
    mkdirSync(dirname(settingsFile), { recursive: true });
    rmSync(settingsFile, { force: true });
    symlinkSync(real, settingsFile);
    try {
      assert.deepEqual(await session.host('update_settings', { patch: { zoom: 110 } }), { ok: null });
      assert.ok(lstatSync(settingsFile).isSymbolicLink(), 'settings.json is still a link');
      assert.equal(readFileSync(real, 'utf8'), '{\n  "zoom": 110\n}');
    } finally {
      rmSync(settingsFile, { force: true });
      if (before) writeFileSync(settingsFile, before);
    }
  });

  test('a settings file set aside as unusable is told to the user when it is first replaced', async () => {
    const before = existsSync(settingsFile) ? readFileSync(settingsFile) : null;
    const kept = `${settingsFile}.invalid`;
    rmSync(kept, { force: true });
    mkdirSync(dirname(settingsFile), { recursive: true });
    writeFileSync(settingsFile, '{"zoom": 110,');
    try {
      scriptAnswers();
      assert.deepEqual(await session.host('update_settings', { patch: { zoom: 120 } }), { ok: null });
      await waitFor(() => shownDialogs().length >= 1, 'the message');
      assert.deepEqual(shownDialogs(), [
        {
          dialog: 'message',
          title: 'Scribbet',
          kind: 'warning',
          message:
            `The settings file ${settingsFile} could not be used, so the defaults were in effect. It now holds the ` +
            `settings changed since; what it held before is kept in ${kept}.`,
        },
      ]);
      assert.equal(readFileSync(kept, 'utf8'), '{"zoom": 110,');
    } finally {
      rmSync(kept, { force: true });
      if (before) writeFileSync(settingsFile, before);
      else rmSync(settingsFile, { force: true });
      scriptAnswers();
    }
  });

  test('a later start naming a missing file and a name that is not UTF-8 tells the user', async () => {
    scriptAnswers();
    const code = await new Promise((resolve, reject) => {
      const child = spawn('bash', ['-c', '"$0" missing.md "$(printf "\\xff").md"', process.env.SCRIBBET_BINARY], {
        cwd: folder,
        stdio: 'ignore',
      });
      child.on('error', reject);
      child.on('exit', resolve);
    });
    assert.equal(code, 0);
    await waitFor(() => shownDialogs().length >= 1, 'the message');
    assert.deepEqual(shownDialogs(), [
      {
        dialog: 'message',
        title: 'Scribbet',
        kind: 'warning',
        message: 'Could not open missing.md: No such file or directory (os error 2)\nCould not open \ufffd.md: not valid Unicode',
      },
    ]);
  });
});

// Another program's save that the file's status cannot tell from the program's own, and one that
// lands while the program writes: neither is written over without a question.
describe('a save in the same second as another program\'s', () => {
  const root = process.getuid?.() === 0;
  const image = join(work, 'whole-seconds.img');
  const disk = join(work, 'whole-seconds');
  let session;

  before(async () => {
    if (root) {
      // A file system that keeps whole seconds, as ext4 with small inodes (and ext3, FAT and many
      // network shares) does.
      mkdirSync(disk, { recursive: true });
      try {
        execFileSync('umount', [disk], { stdio: 'ignore' });
      } catch {
        // nothing was left mounted there
      }
      rmSync(image, { force: true });
      execFileSync('truncate', ['-s', '16M', image]);
      execFileSync('mkfs.ext4', ['-q', '-F', '-I', '128', image], { stdio: 'ignore' });
      execFileSync('mount', ['-o', 'loop', image, disk]);
    }
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
    if (root) {
      execFileSync('umount', [disk]);
      rmSync(image, { force: true });
    }
  });

  const sameVersion = (a, b) =>
    a.dev === b.dev && a.ino === b.ino && a.size === b.size && a.mtimeNs === b.mtimeNs && a.ctimeNs === b.ctimeNs;

  test(
    "another program's save in the same second as the program's, on a file system of whole seconds, is not written over",
    { skip: root ? false : 'mounting a file system needs root' },
    async () => {
      // The program saves early in a second, and the other program rewrites the file in place, with
      // the same length, right after it: device, inode, times and size stay as the save left them.
      // A run whose second ended between the two tries again with a file of its own.
      let path;
      for (let attempt = 1; ; attempt += 1) {
        path = join(disk, `same-second-${attempt}.md`);
        writeFileSync(path, 'Original text\n');
        await openFile(session, path);
        await typeAfter(session, 'Original', 'M');
        await sleep(1000 - (Date.now() % 1000) + 20);
        await pressKeys(session, CTRL, 's');
        const until = Date.now() + 45_000;
        while (readFileSync(path, 'utf8') !== 'OriginalM text\n') {
          assert.ok(Date.now() < until, 'timed out waiting for the save');
          await sleep(2);
        }
        const saved = statSync(path, { bigint: true });
        writeFileSync(path, 'Different text\n', { flag: 'r+' });
        if (sameVersion(saved, statSync(path, { bigint: true }))) break;
        assert.ok(attempt < 5, "the other program's save never fell in the second of the program's");
      }
      await waitFor(async () => (await windowTitle(session)) === `${path.split('/').pop()} - Scribbet`, 'the clean title');

      // Typed at the end and saved: the other program's text is asked about (or, when the disk watch
      // looked first, shown), never lost.
      scriptAnswers('Cancel');
      await pressKeys(session, CTRL, '\uE010');
      await typeKeys(session, 'Z');
      await pressKeys(session, CTRL, 's');
      await waitFor(() => shownDialogs().length > 0 || readFileSync(path, 'utf8') !== 'Different text\n', 'the question or the save');
      scriptAnswers();
      assert.match(readFileSync(path, 'utf8'), /^Different text/);
    },
  );

});

describe('a save while another program saves', () => {
  const slowFolder = join(folder, 'slow');

  test('a version another program renames over the file while the program writes it is asked about, not replaced', async () => {
    // The program's flush of its temporary file takes 0.8 s, as on a slow disk.
    mkdirSync(slowFolder, { recursive: true });
    const shim = join(slowFolder, 'slow-fsync.so');
    execFileSync('cc', ['-shared', '-fPIC', '-o', shim, '-x', 'c', '-', '-ldl'], {
      input: `#define _GNU_SOURCE
        #include <dlfcn.h>
        #include <stdio.h>
        #include <string.h>
        #include <unistd.h>
        int fsync(int fd) {
          static int (*real)(int);
          if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
          char link[64], path[4096];
          snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
          ssize_t n = readlink(link, path, sizeof path - 1);
          if (n > 4 && memcmp(path + n - 4, ".tmp", 4) == 0) usleep(800000);
          return real(fd);
        }`,
    });
    writeFileSync(join(work, 'env'), `LD_PRELOAD=${shim}\n`);
    let slow;
    try {
      slow = await Session.startPage();
    } finally {
      rmSync(join(work, 'env'), { force: true });
    }
    try {
      const path = join(slowFolder, 'racing.md');
      writeFileSync(path, 'Original\n');
      await openFile(slow, path);
      await typeAfter(slow, 'Original', 'M');
      scriptAnswers('Cancel');
      await pressKeys(slow, CTRL, 's');
      // While the program flushes its temporary file, the other program's version takes the name.
      await waitFor(() => readdirSync(slowFolder).some((name) => name.startsWith('.racing.md.') && name.endsWith('.tmp')), 'the temporary file');
      renameOver(path, 'Theirs\n');
      await waitFor(() => shownDialogs().length >= 1, 'the question');
      assert.deepEqual(
        shownDialogs().map(({ dialog, title, kind, message, buttons }) => ({ dialog, title, kind, message, buttons })),
        [changedQuestion('racing.md')],
      );
      scriptAnswers();
      assert.equal(readFileSync(path, 'utf8'), 'Theirs\n');
      assert.equal(await windowTitle(slow), '*racing.md - Scribbet');
      assert.deepEqual(readdirSync(slowFolder).filter((name) => name.endsWith('.tmp')), [], 'no temporary file is left');
    } finally {
      await slow.end();
    }
  });
});

describe('limits of the process', () => {
  test('a save past the file-size limit fails with its error; the program, the file and the folder stay as they were', async () => {
    const limited = join(folder, 'limited');
    mkdirSync(limited, { recursive: true });
    const path = join(limited, 'big.md');
    const text = `Opening words\n\n${'A line of the long text.\n'.repeat(3000)}`;
    writeFileSync(path, text);
    const session = await Session.startPage();
    try {
      await openFile(session, path);
      execFileSync('prlimit', ['--pid', String(session.pid), '--fsize=16384:']);
      await typeAfter(session, 'Opening', 'Z');
      scriptAnswers();
      await pressKeys(session, CTRL, 's');
      await waitFor(() => shownDialogs().length >= 1, 'the error');
      assert.deepEqual(shownDialogs().map((d) => [d.kind, d.message]), [
        ['error', 'Could not save big.md: File too large (os error 27)'],
      ]);
      assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
      assert.equal(readFileSync(path, 'utf8'), text);
      assert.deepEqual(readdirSync(limited), ['big.md']);
      assert.equal(await windowTitle(session), '*big.md - Scribbet');
    } finally {
      await session.end();
    }
  });

  test('a later start while the first is stopped runs on its own and opens its file', async () => {
    const path = join(folder, 'while-stopped.md');
    writeFileSync(path, 'Opened all the same\n');
    // Stopped once its page is up: a program stopped in the middle of its start can hold the X
    // server (a grab), and then no later client gets an answer.
    const session = await Session.startPage();
    const titled = () => {
      try {
        return execFileSync('xdotool', ['search', '--name', '^while-stopped\\.md - Scribbet$'], { timeout: 10_000 }).toString().trim();
      } catch {
        return null; // no such window yet
      }
    };
    let later;
    process.kill(session.pid, 'SIGSTOP');
    try {
      later = spawn(process.env.SCRIBBET_BINARY, [path], { stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      later.stderr.on('data', (d) => (stderr += d));
      let exit = null;
      later.on('exit', (code, signal) => (exit = { code, signal }));
      await waitFor(() => titled() || exit, 'a window with the file, or the end of the later start', 30_000);
      assert.equal(exit, null, `the later start ended: ${JSON.stringify(exit)} ${stderr}`);
      assert.ok(titled());
      assert.match(stderr, /the running instance did not take the start arguments; this start runs on its own/);
    } finally {
      if (later && later.exitCode === null) later.kill('SIGTERM');
      process.kill(session.pid, 'SIGCONT');
      await session.end();
    }
  });
});
