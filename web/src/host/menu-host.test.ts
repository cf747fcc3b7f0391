import { describe, expect, it, vi } from 'vitest';
import type { SubmenuNode } from '../commands/menu';
import { createMenuHost, describeMenus, type MenuOperations } from './menu-host';

function fakeOperations() {
  let deliver: ((id: string) => void) | undefined;
  let nextRid = 7;
  const operations = {
    create: vi.fn(async () => nextRid++),
    setAsWindowMenu: vi.fn(async () => {}),
    setChecked: vi.fn(async () => {}),
    setEnabled: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
    onActivate: vi.fn(async (handler: (id: string) => void) => {
      deliver = handler;
    }),
  } satisfies MenuOperations;
  return { operations, activate: (id: string) => deliver?.(id) };
}

const fileMenu: SubmenuNode = {
  kind: 'submenu',
  text: 'File',
  enabled: true,
  items: [
    { kind: 'item', id: 'file.save', text: 'Save', enabled: true, accelerator: 'Ctrl+S' },
    { kind: 'separator' },
    {
      kind: 'submenu', text: 'Open Recent', enabled: true, items: [
        { kind: 'item', id: 'file.openRecent:{"path":"/a_b/c__d.md"}', text: '/a_b/c__d.md', enabled: true },
      ],
    },
    { kind: 'check', id: 'view.sourceMode', text: 'Source Code Mode', enabled: false, checked: true },
  ],
};

describe('menu host', () => {
  it('describes the bar for the host with texts as written and distinct submenu ids', () => {
    expect(describeMenus([fileMenu, { ...fileMenu, text: 'Edit', items: [] }])).toEqual([
      {
        kind: 'submenu', id: 'submenu:0', text: 'File', enabled: true, items: [
          { kind: 'item', id: 'file.save', text: 'Save', enabled: true, accelerator: 'Ctrl+S' },
          { kind: 'separator' },
          {
            kind: 'submenu', id: 'submenu:1', text: 'Open Recent', enabled: true, items: [
              { kind: 'item', id: 'file.openRecent:{"path":"/a_b/c__d.md"}', text: '/a_b/c__d.md', enabled: true },
            ],
          },
          { kind: 'check', id: 'view.sourceMode', text: 'Source Code Mode', enabled: false, checked: true },
        ],
      },
      { kind: 'submenu', id: 'submenu:2', text: 'Edit', enabled: true, items: [] },
    ]);
  });

  it('routes activations to the bar shown last, through one listener', async () => {
    const { operations, activate } = fakeOperations();
    const host = createMenuHost(operations);
    const first = vi.fn();
    const second = vi.fn();
    const a = await host.createMenuBar([fileMenu], first);
    activate('file.save');
    expect(first).not.toHaveBeenCalled();
    await host.setWindowMenu(a);
    activate('file.save');
    expect(first).toHaveBeenCalledWith('file.save');

    const b = await host.createMenuBar([fileMenu], second);
    activate('file.new');
    expect(first).toHaveBeenLastCalledWith('file.new');
    await host.setWindowMenu(b);
    await a.close();
    activate('file.open');
    expect(second).toHaveBeenCalledWith('file.open');
    expect(first).toHaveBeenCalledTimes(2);
    expect(operations.onActivate).toHaveBeenCalledTimes(1);
    expect(operations.setAsWindowMenu.mock.calls).toEqual([[7], [8]]);
  });

  it('speaks for its own bar in check marks and closing, and closes a bar once', async () => {
    const { operations } = fakeOperations();
    const host = createMenuHost(operations);
    const a = await host.createMenuBar([fileMenu], () => {});
    const b = await host.createMenuBar([fileMenu], () => {});
    await b.setChecked('view.sourceMode', false);
    await a.setEnabled('file.save', false);
    await b.close();
    await b.close();
    expect(operations.setChecked.mock.calls).toEqual([[8, 'view.sourceMode', false]]);
    expect(operations.setEnabled.mock.calls).toEqual([[7, 'file.save', false]]);
    expect(operations.close.mock.calls).toEqual([[8]]);
  });

  it('fails to make a bar while it cannot listen, and listens again on the next try', async () => {
    const { operations } = fakeOperations();
    operations.onActivate.mockRejectedValueOnce('no events here');
    const host = createMenuHost(operations);
    await expect(host.createMenuBar([fileMenu], () => {})).rejects.toBe('no events here');
    expect(operations.create).not.toHaveBeenCalled();
    await expect(host.createMenuBar([fileMenu], () => {})).resolves.toBeDefined();
    expect(operations.onActivate).toHaveBeenCalledTimes(2);
  });

  it('refuses to show a bar it did not make', async () => {
    const host = createMenuHost(fakeOperations().operations);
    const foreign = { setChecked: async () => {}, setEnabled: async () => {}, close: async () => {} };
    await expect(host.setWindowMenu(foreign)).rejects.toThrow('not made by this window');
  });
});
