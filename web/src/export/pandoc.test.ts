import { describe, expect, it } from 'vitest';
import { defaultExportPath } from './default-path';
import {
  cancelButton,
  createPandocExporter,
  createPandocHost,
  downloadButton,
  malformedSearchAnswer,
  pandocHelpText,
  setPathButton,
  type PandocHelpAnswer,
  type PandocHost,
  type PandocHostBridge,
} from './pandoc';

describe('defaultExportPath', () => {
  it.each([
    ['/notes/plan.md', 'docx', '/notes/plan.docx'],
    ['/notes/plan', 'odt', '/notes/plan.odt'],
    ['/notes/.hidden', 'epub', '/notes/.hidden.epub'],
    ['/notes/a.b.md', 'tex', '/notes/a.b.tex'],
    ['/notes.d/plan', 'tex', '/notes.d/plan.tex'],
    [null, 'tex', 'Untitled.tex'],
  ])('%s with %s proposes %s', (path, extension, expected) => {
    expect(defaultExportPath(path, extension)).toBe(expected);
  });
});

/** A scripted host: answers in turn, and a log of every call. */
function fakeHost(script: {
  find: (() => Promise<{ path: string; version: string } | null>)[];
  help?: PandocHelpAnswer[];
  pickPandoc?: (string | null)[];
  pickPath?: string | null;
  run?: () => Promise<void>;
}) {
  const calls: string[] = [];
  const host: PandocHost = {
    find: () => {
      calls.push('find');
      return script.find.shift()!();
    },
    help: async (reason) => {
      calls.push(`help ${reason}`);
      return script.help!.shift()!;
    },
    openDownloadPage: async () => void calls.push('download page'),
    pickPandoc: async () => {
      calls.push('pickPandoc');
      return script.pickPandoc!.shift()!;
    },
    pickPath: async (format, defaultPath) => {
      calls.push(`pickPath ${format} ${defaultPath}`);
      return script.pickPath ?? null;
    },
    run: async (markdown, format, path) => {
      calls.push(`run ${JSON.stringify(markdown)} ${format} ${path}`);
      await script.run?.();
    },
  };
  return { host, calls };
}

const found = async () => ({ path: '/usr/bin/pandoc', version: '3.1' });
const none = async () => null;

function exporter(host: PandocHost, markdown = '# A\n', path: string | null = '/n/a.md') {
  const errors: string[] = [];
  const stored: string[] = [];
  const pandoc = createPandocExporter({
    host,
    markdown: () => markdown,
    documentPath: () => path,
    setPandocPath: async (p) => void stored.push(p),
    showError: async (text) => void errors.push(text),
  });
  return { pandoc, errors, stored };
}

describe('PandocExporter', () => {
  it('exports to the chosen path with the document text, without its byte-order mark', async () => {
    const { host, calls } = fakeHost({ find: [found], pickPath: '/out/a.docx' });
    const { pandoc, errors } = exporter(host, '\uFEFF# A\n');
    expect(await pandoc.export('docx')).toBe(true);
    expect(calls).toEqual(['find', 'pickPath docx /n/a.docx', 'run "# A\\n" docx /out/a.docx']);
    expect(errors).toEqual([]);
  });

  it('with no Pandoc, Cancel in the help dialog ends it after the search alone', async () => {
    const { host, calls } = fakeHost({ find: [none], help: ['cancel'] });
    const { pandoc } = exporter(host);
    expect(await pandoc.export('odt')).toBe(false);
    expect(calls).toEqual(['find', 'help null']);
  });

  it('Download opens the download page and ends the export', async () => {
    const { host, calls } = fakeHost({ find: [none], help: ['download'] });
    expect(await exporter(host).pandoc.export('epub')).toBe(false);
    expect(calls).toEqual(['find', 'help null', 'download page']);
  });

  it('a search error is the help dialog\'s reason; Set Path asks again until Pandoc is usable', async () => {
    const refused = async () => {
      throw new Error('The Pandoc path must name the program pandoc');
    };
    const { host, calls } = fakeHost({
      find: [refused, none, found],
      help: ['setPath', 'setPath'],
      pickPandoc: [null, '/opt/pandoc'],
      pickPath: '/n/a.tex',
    });
    const { pandoc, stored } = exporter(host, 'x', null);
    expect(await pandoc.export('latex')).toBe(true);
    expect(stored).toEqual(['/opt/pandoc']);
    expect(calls).toEqual([
      'find',
      'help The Pandoc path must name the program pandoc',
      'pickPandoc',
      'find',
      'help null',
      'pickPandoc',
      'find',
      'pickPath latex Untitled.tex',
      'run "x" latex /n/a.tex',
    ]);
  });

  it('a cancelled save dialog ends without a message; a failed export is shown', async () => {
    const cancelled = fakeHost({ find: [found], pickPath: null });
    const first = exporter(cancelled.host);
    expect(await first.pandoc.export('docx')).toBe(false);
    expect(first.errors).toEqual([]);

    const failing = fakeHost({
      find: [found],
      pickPath: '/n/a.docx',
      run: async () => {
        throw 'Pandoc failed (exit code 1)';
      },
    });
    const second = exporter(failing.host);
    expect(await second.pandoc.export('docx')).toBe(false);
    expect(second.errors).toEqual(['Could not export with Pandoc: Pandoc failed (exit code 1)']);
  });

  it('a second export while one runs answers false at once', async () => {
    let release: (() => void) | undefined;
    const { host, calls } = fakeHost({
      find: [found, found],
      pickPath: '/n/a.docx',
      // The first run waits until released; later ones finish at once.
      run: () => (release ? Promise.resolve() : new Promise<void>((resolve) => (release = resolve))),
    });
    const { pandoc } = exporter(host);
    const first = pandoc.export('docx');
    await new Promise((r) => setTimeout(r, 0));
    expect(await pandoc.export('docx')).toBe(false);
    release!();
    expect(await first).toBe(true);
    expect(calls.filter((c) => c === 'find')).toHaveLength(1);
    // Once it is done, the next export runs.
    expect(await pandoc.export('docx')).toBe(true);
  });
});

describe('PandocHost', () => {
  function bridge(answers: { invoke?: unknown; message?: string | null; open?: unknown }) {
    const seen: unknown[] = [];
    const b: PandocHostBridge = {
      invoke: async (command, args) => {
        seen.push([command, args]);
        return answers.invoke;
      },
      message: async (options) => {
        seen.push(options);
        return answers.message ?? null;
      },
      openDialog: async (options) => {
        seen.push(options);
        return answers.open;
      },
      saveDialog: async () => null,
      openUrl: async (url) => void seen.push(url),
    };
    return { b, seen };
  }

  it('checks the search answer', async () => {
    expect(await createPandocHost(bridge({ invoke: null }).b).find()).toBeNull();
    expect(await createPandocHost(bridge({ invoke: { path: '/p', version: '3', extra: 1 } }).b).find()).toEqual({
      path: '/p',
      version: '3',
    });
    for (const answer of [{ path: '/p' }, 'x', 1, { path: 1, version: '3' }, undefined]) {
      await expect(createPandocHost(bridge({ invoke: answer }).b).find()).rejects.toThrow(malformedSearchAnswer);
    }
  });

  it.each([
    [downloadButton, 'download'],
    ['Yes', 'download'],
    [setPathButton, 'setPath'],
    ['No', 'setPath'],
    [cancelButton, 'cancel'],
    [null, 'cancel'],
  ])('the help dialog answer %s is %s', async (pressed, expected) => {
    const { b, seen } = bridge({ message: pressed as string | null });
    expect(await createPandocHost(b).help('too old')).toBe(expected);
    expect(seen[0]).toMatchObject({ kind: 'info', buttons: [downloadButton, setPathButton, cancelButton], message: pandocHelpText('too old') });
  });

  it('the program picker answers a path or null', async () => {
    expect(await createPandocHost(bridge({ open: '/opt/pandoc' }).b).pickPandoc()).toBe('/opt/pandoc');
    expect(await createPandocHost(bridge({ open: ['/a', '/b'] }).b).pickPandoc()).toBeNull();
  });

  it('help texts', () => {
    expect(pandocHelpText(null)).toBe(
      'Pandoc is required for this export. It was not found on this computer.\n\nInstall Pandoc, or set the path of pandoc.',
    );
    expect(pandocHelpText('Pandoc 2.14 is too old')).toBe(
      'Pandoc is required for this export. The Pandoc found cannot be used:\nPandoc 2.14 is too old\n\n' +
        'Install Pandoc 2.15 or newer, or set the path of pandoc.',
    );
  });
});
