// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { armedText, createUpdateController, downloadPercent, latestText, type UpdateSettings } from './controller';
import { createUpdateHost, offerText, updateRecord, type DownloadProgress, type OfferAnswer, type UpdateHost, type UpdateRecord } from './host';
import { createUpdateNotice } from './notice';

const update: UpdateRecord = { version: '0.2.0', currentVersion: '0.1.0', notes: ' Fixes \n', date: null };

/** A scripted host; `calls` records what the controller asked of it. */
function fakeHost(script: {
  check?: () => Promise<UpdateRecord | null>;
  ask?: OfferAnswer;
  progress?: DownloadProgress[];
  download?: () => Promise<void>;
  install?: () => Promise<void>;
}) {
  const calls: string[] = [];
  let armed: (version: string) => void = () => {};
  const host: UpdateHost = {
    check: async (startup) => {
      calls.push(`check ${startup}`);
      return script.check ? script.check() : update;
    },
    download: async (version, onProgress) => {
      calls.push(`download ${version}`);
      for (const p of script.progress ?? []) onProgress(p);
      await script.download?.();
    },
    installOnExit: async (version) => {
      calls.push(`installOnExit ${version}`);
      await script.install?.();
    },
    ask: async (u) => {
      calls.push(`ask ${u.version}`);
      return script.ask ?? 'later';
    },
    tell: async (text) => void calls.push(`tell ${text}`),
    currentVersion: async () => '0.1.0',
    onArmed: async (listener) => {
      armed = listener;
    },
  };
  return { host, calls, arm: (v: string) => armed(v) };
}

function setup(script: Parameters<typeof fakeHost>[0], settings: Partial<UpdateSettings> = {}) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeHost(script);
  const notice = createUpdateNotice(document.querySelector<HTMLElement>('#app')!);
  const shown: string[] = [];
  const realShow = notice.show;
  notice.show = (message, percent) => {
    shown.push(percent === undefined ? message : `${message} [${percent}]`);
    realShow(message, percent);
  };
  const stored: unknown[] = [];
  const logged: string[] = [];
  let closed = 0;
  const current = { checkUpdatesAtStartup: true, skippedUpdateVersion: '', ...settings };
  const controller = createUpdateController({
    host: fake.host,
    settings: () => current,
    updateSettings: async (patch) => void stored.push(patch),
    closeAll: async () => void (closed += 1),
    notice,
    log: (text) => void logged.push(text),
  });
  return { ...fake, controller, notice, shown, stored, logged, closed: () => closed };
}

describe('update controller', () => {
  it('the start-up check asks nothing when the setting is off', async () => {
    const t = setup({}, { checkUpdatesAtStartup: false });
    await t.controller.checkAtStartup();
    expect(t.calls).toEqual([]);
  });

  it('a skipped version is offered on demand only', async () => {
    const t = setup({}, { skippedUpdateVersion: '0.2.0' });
    await t.controller.checkAtStartup();
    expect(t.calls).toEqual(['check true']);
    await t.controller.checkNow();
    expect(t.calls).toEqual(['check true', 'check false', 'ask 0.2.0']);
  });

  it('Skip stores the version and downloads nothing; Later does nothing', async () => {
    const skip = setup({ ask: 'skip' });
    await skip.controller.checkNow();
    expect(skip.stored).toEqual([{ skippedUpdateVersion: '0.2.0' }]);
    expect(skip.calls).not.toContain('download 0.2.0');
    const later = setup({ ask: 'later' });
    await later.controller.checkNow();
    expect(later.stored).toEqual([]);
    expect(later.calls).toEqual(['check false', 'ask 0.2.0']);
  });

  it('Update Now downloads with progress, arms, shows the armed notice and closes the windows', async () => {
    const t = setup({ ask: 'update', progress: [{ downloaded: 1, total: 3 }, { downloaded: 5, total: 3 }, { downloaded: 9, total: null }] });
    await t.controller.checkNow();
    expect(t.calls).toEqual(['check false', 'ask 0.2.0', 'download 0.2.0', 'installOnExit 0.2.0']);
    expect(t.shown).toEqual([
      'Downloading update 0.2.0… 0% [0]',
      'Downloading update 0.2.0… 33% [33]',
      'Downloading update 0.2.0… 100% [100]',
      'Downloading update 0.2.0… [null]',
      'Update 0.2.0 installs when the app closes.',
    ]);
    expect(t.notice.element.hidden).toBe(false);
    expect(t.notice.element.querySelector('progress')!.hidden).toBe(true);
    expect(t.closed()).toBe(1);
  });

  it('a failed download or arming hides the notice and tells why', async () => {
    for (const failing of [{ download: async () => Promise.reject('An update is already downloading.') }, { install: async () => Promise.reject(new Error('The update cannot be installed')) }]) {
      const t = setup({ ask: 'update', ...failing });
      await t.controller.checkNow();
      expect(t.notice.element.hidden).toBe(true);
      expect(t.calls.at(-1)).toMatch(/^tell The update could not be downloaded: (An update is already downloading\.|The update cannot be installed)$/);
      expect(t.closed()).toBe(0);
    }
  });

  it('check failures: logged at start-up, told on demand; nothing found tells the running version', async () => {
    const failing = setup({ check: async () => Promise.reject('offline') });
    await failing.controller.checkAtStartup();
    expect(failing.logged).toEqual(['Update check failed: offline']);
    await failing.controller.checkNow();
    expect(failing.calls.at(-1)).toBe('tell Could not check for updates: offline');
    const none = setup({ check: async () => null });
    await none.controller.checkNow();
    expect(none.calls.at(-1)).toBe(`tell ${latestText('0.1.0')}`);
    expect(latestText('0.1.0')).toBe('Scribbet 0.1.0 is the latest version.');
  });

  it('a check while another waits for the user does nothing', async () => {
    let answer!: (a: OfferAnswer) => void;
    const t = setup({});
    t.host.ask = () => new Promise((resolve) => (answer = resolve));
    const first = t.controller.checkAtStartup();
    await new Promise((r) => setTimeout(r, 0));
    await t.controller.checkNow();
    answer('later');
    await first;
    expect(t.calls).toEqual(['check true']);
  });

  it('an armed event from another window shows the armed notice', async () => {
    const t = setup({});
    t.arm('0.3.0');
    expect(t.notice.element.hidden).toBe(false);
    expect(t.notice.element.textContent).toBe(armedText('0.3.0'));
  });
});

describe('update host', () => {
  it.each([
    [{ version: '0.2.0', currentVersion: '0.1.0', notes: '', date: null }, true],
    [{ version: '0.2.0', currentVersion: '0.1.0', notes: '' }, true],
    [{ version: '', currentVersion: '0.1.0', notes: '', date: null }, false],
    [{ version: '0.2.0', currentVersion: '0.1.0', date: null }, false],
    [{ version: '0.2.0', currentVersion: '0.1.0', notes: '', date: 5 }, false],
    [null, false],
    ['0.2.0', false],
  ])('accepts %j: %s', (answer, accepted) => {
    expect(updateRecord(answer) !== null).toBe(accepted);
  });

  it('offer texts and answers', async () => {
    expect(offerText(update)).toBe('Version 0.2.0 of Scribbet is available (you have 0.1.0).\n\nFixes');
    expect(offerText({ ...update, notes: ' \n' })).toBe('Version 0.2.0 of Scribbet is available (you have 0.1.0).');
    const answers: Record<string, OfferAnswer> = { 'Update Now': 'update', Yes: 'update', 'Skip This Version': 'skip', No: 'skip', Later: 'later', '': 'later' };
    for (const [pressed, expected] of Object.entries(answers)) {
      const host = createUpdateHost({
        invoke: async () => null,
        invokeWithChannel: async () => null,
        message: async () => pressed || null,
        version: async () => '0.1.0',
        listen: async () => () => {},
      });
      expect(await host.ask(update)).toBe(expected);
    }
  });

  it('ignores armed events without a version', async () => {
    let handler!: (payload: unknown) => void;
    const seen: string[] = [];
    const host = createUpdateHost({
      invoke: async () => null,
      invokeWithChannel: async () => null,
      message: async () => null,
      version: async () => '0.1.0',
      listen: async (_event, h) => {
        handler = h;
      },
    });
    await host.onArmed((v) => seen.push(v));
    for (const payload of ['0.2.0', '', 7, null]) handler(payload);
    expect(seen).toEqual(['0.2.0']);
  });

  it('percentages', () => {
    expect(downloadPercent({ downloaded: 0, total: 0 })).toBeNull();
    expect(downloadPercent({ downloaded: 1, total: 3 })).toBe(33);
    expect(downloadPercent({ downloaded: 4, total: 3 })).toBe(100);
    expect(downloadPercent({ downloaded: 4, total: null })).toBeNull();
  });
});
