import { describe, expect, it, vi } from 'vitest';
import type { BuildOptions, BuildResult } from './builder';
import { Exporter, pdfPageFromSettings, unreadableNotice, type ExportSettings } from './exporter';
import { waitFor } from '../test-wait';

const settings: ExportSettings = {
  exportImages: 'link', pdfPaperSize: 'A4', pdfCustomWidth: 100, pdfCustomHeight: 150,
  pdfMarginTop: 10, pdfMarginRight: 11, pdfMarginBottom: 12, pdfMarginLeft: 13, codeLineNumbers: false, diagrams: true,
};

describe('PDF page from the settings', () => {
  it.each([
    ['A4', [210, 297]],
    ['A5', [148, 210]],
    ['Letter', [215.9, 279.4]],
    ['Custom', [100, 150]],
  ])('%s', (paper, [widthMm, heightMm]) => {
    expect(pdfPageFromSettings({ ...settings, pdfPaperSize: paper as string })).toEqual({
      widthMm, heightMm, marginTopMm: 10, marginRightMm: 11, marginBottomMm: 12, marginLeftMm: 13,
    });
  });
});

it('lists ten unreadable images and counts the rest', () => {
  const sources = Array.from({ length: 12 }, (_, i) => `img${i + 1}.png`);
  expect(unreadableNotice(sources)).toBe(
    'These local images could not be read and keep their links:\n' + sources.slice(0, 10).join('\n') + '\n… and 2 more',
  );
});

function setup(result: Partial<BuildResult> = {}, pick: string | null = '/out/x.pdf') {
  const builds: BuildOptions[] = [];
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  const host = {
    pickPath: vi.fn(async () => pick),
    writeText: vi.fn(async () => null),
    exportPdf: vi.fn(async () => {
      await gate;
      return null;
    }),
    print: vi.fn(async () => null),
    notice: vi.fn(async () => null),
  };
  const showError = vi.fn();
  const exporter = new Exporter({
    host,
    shown: () => ({ doc: {} as BuildOptions['doc'], frontmatter: null }),
    documentPath: () => '/notes/plan.md',
    settings: () => settings,
    theme: () => ({ mode: 'dark', userCss: '' }),
    read: async () => new Blob([]),
    readRemote: async () => new Blob([]),
    showError,
    build: async (options) => {
      builds.push(options);
      return { html: '<page>', unreadable: [], ...result };
    },
  });
  return { host, exporter, builds, showError, release };
}

describe('Exporter', () => {
  it('runs one operation at a time; a second call answers false without a message', async () => {
    const { exporter, host, showError, release } = setup();
    const first = exporter.exportPdf();
    await waitFor(() => expect(host.exportPdf).toHaveBeenCalled());
    expect(await exporter.exportPdf()).toBe(false);
    expect(await exporter.print()).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(host.exportPdf).toHaveBeenCalledWith('<page>', '/out/x.pdf', pdfPageFromSettings(settings));
    expect(host.pickPath).toHaveBeenCalledWith('pdf', '/notes/plan.pdf');
    expect(showError).not.toHaveBeenCalled();
  });

  it('embeds images for PDF and print and never links local files there, follows the setting for HTML', async () => {
    const { exporter, builds, release } = setup();
    release();
    await exporter.exportPdf();
    await exporter.print();
    await exporter.exportHtml(false);
    expect(builds.map((b) => [b.images, b.styled])).toEqual([['embedOnly', true], ['embedOnly', true], ['link', false]]);
    expect(builds[0]!.fallbackTitle).toBe('plan');
  });

  it('a cancelled dialog does nothing', async () => {
    const { exporter, host, builds } = setup({}, null);
    expect(await exporter.exportHtml(true)).toBe(false);
    expect(builds).toEqual([]);
    expect(host.writeText).not.toHaveBeenCalled();
  });

  it('shows a failure after the action text, and the unreadable images after a success', async () => {
    const failing = setup();
    failing.host.writeText.mockRejectedValueOnce('Permission denied (os error 13)');
    expect(await failing.exporter.exportHtml(true)).toBe(false);
    expect(failing.showError).toHaveBeenCalledWith('Could not export the HTML file: Permission denied (os error 13)');

    const partial = setup({ unreadable: ['a.png'] });
    partial.release();
    expect(await partial.exporter.print()).toBe(true);
    expect(partial.host.notice).toHaveBeenLastCalledWith('These local images could not be read and are left out:\na.png');
    expect(await partial.exporter.exportHtml(true)).toBe(true);
    expect(partial.host.notice).toHaveBeenLastCalledWith('These local images could not be read and keep their links:\na.png');
  });
});
