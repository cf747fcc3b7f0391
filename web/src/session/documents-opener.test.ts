import { describe, expect, it, vi } from 'vitest';
import { DocumentOpener } from './documents-opener';

function setup(options: { windows: boolean; shownElsewhere?: boolean; pristine?: boolean; picked?: string | null }) {
  const calls: string[] = [];
  const session = {
    open: vi.fn(async () => {
      calls.push('session open');
      return true;
    }),
    openPath: vi.fn(async (path: string) => {
      calls.push(`here ${path}`);
      return true;
    }),
  };
  const windows = {
    focusExisting: vi.fn(async (path: string) => {
      calls.push(`focus ${path}`);
      return options.shownElsewhere ?? false;
    }),
    opensInNew: () => !(options.pristine ?? false),
    openNew: vi.fn(async (path?: string) => void calls.push(`new ${path}`)),
  };
  const opener = new DocumentOpener(
    session,
    async () => {
      calls.push('dialog');
      return options.picked === undefined ? '/n/picked.md' : options.picked;
    },
    () => (options.windows ? windows : undefined),
  );
  return { opener, calls };
}

describe('the documents opener', () => {
  it.each([
    ['no window service, no path: the session asks and opens here', { windows: false }, undefined, 'auto', ['session open']],
    ['no window service, a path: opened here', { windows: false }, '/n/a.md', 'auto', ['here /n/a.md']],
    ['a file shown elsewhere: that window comes to the front', { windows: true, shownElsewhere: true }, '/n/a.md', 'auto', ['focus /n/a.md']],
    ['auto in a pristine untitled window: opened here', { windows: true, pristine: true }, '/n/a.md', 'auto', ['focus /n/a.md', 'here /n/a.md']],
    ['auto in a window with a document: a new window', { windows: true }, '/n/a.md', 'auto', ['focus /n/a.md', 'new /n/a.md']],
    ['new, even from a pristine window', { windows: true, pristine: true }, '/n/a.md', 'new', ['focus /n/a.md', 'new /n/a.md']],
    ['current: opened here', { windows: true }, '/n/a.md', 'current', ['focus /n/a.md', 'here /n/a.md']],
    ['no path: the dialog picks it', { windows: true }, undefined, 'auto', ['dialog', 'focus /n/picked.md', 'new /n/picked.md']],
  ] as const)('%s', async (_name, options, path, mode, expected) => {
    const { opener, calls } = setup(options);
    expect(await opener.open(path, mode)).toBe(true);
    expect(calls).toEqual(expected);
  });

  it('a cancelled dialog opens nothing', async () => {
    const { opener, calls } = setup({ windows: true, picked: null });
    expect(await opener.open()).toBe(false);
    expect(calls).toEqual(['dialog']);
  });
});
