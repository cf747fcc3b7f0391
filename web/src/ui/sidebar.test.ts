import { beforeEach, describe, expect, it } from 'vitest';
import { createSettingsStore } from '../settings/store';
import { FakeNative } from '../settings/testing';
import { createSidebarPanels, Sidebar } from './sidebar';

beforeEach(() => {
  document.body.innerHTML = '<div id="app"><main id="editor"></main></div>';
});

async function panels(stored: Record<string, unknown> = {}) {
  const native = new FakeNative(stored);
  const store = await createSettingsStore(native.backend());
  const sidebar = new Sidebar(document.querySelector<HTMLElement>('#app')!);
  const view = {
    async toggleSidebar() {
      sidebar.setVisible(!sidebar.isVisible());
    },
  };
  let changes = 0;
  const controller = createSidebarPanels(sidebar, view, store, () => (changes += 1), () => undefined);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { native, sidebar, controller, changes: () => changes, settle };
}

const selected = () =>
  [...document.querySelectorAll('.sidebar-tab')].map((tab) => [tab.textContent, tab.getAttribute('aria-selected'), (tab as HTMLElement).tabIndex]);

describe('the side-bar panels', () => {
  it('show the stored panel and toggle the side bar per panel', async () => {
    const { sidebar, controller, native, settle } = await panels({ sidebarPanel: 'files' });
    expect(sidebar.isVisible()).toBe(false);
    await controller.toggle('outline');
    expect([sidebar.isVisible(), sidebar.panel()]).toEqual([true, 'outline']);
    expect(controller.isChecked('view.outline')).toBe(true);
    await settle();
    expect(native.stored.sidebarPanel).toBe('outline');

    await controller.toggle('files');
    expect([sidebar.isVisible(), sidebar.panel()]).toEqual([true, 'files']);
    await controller.toggle('files');
    expect(sidebar.isVisible()).toBe(false);
    // Hidden, nothing is checked, whichever panel the side bar holds.
    expect([controller.isChecked('view.fileTree'), controller.isChecked('view.outline')]).toEqual([false, false]);
  });

  it('move between tabs with the arrow, Home and End keys, telling the listeners', async () => {
    const { sidebar, native, changes, settle } = await panels({ sidebarPanel: 'outline' });
    expect(selected()).toEqual([
      ['Files', 'false', -1],
      ['Outline', 'true', 0],
    ]);
    const key = (name: string) => sidebar.tabList.dispatchEvent(new KeyboardEvent('keydown', { key: name, cancelable: true }));
    expect(key('ArrowRight')).toBe(false);
    expect(sidebar.panel()).toBe('files');
    expect(document.activeElement?.id).toBe('sidebar-tab-files');
    key('ArrowLeft');
    expect(sidebar.panel()).toBe('outline');
    key('Home');
    expect(sidebar.panel()).toBe('files');
    key('End');
    expect(sidebar.panel()).toBe('outline');
    expect(key('a')).toBe(true);
    expect(changes()).toBe(4);
    expect(sidebar.filesPanel.hidden).toBe(true);
    await settle();
    expect(native.stored.sidebarPanel).toBe('outline');
  });

  it('refuse a panel that does not exist', async () => {
    const { sidebar } = await panels();
    expect(() => sidebar.showPanel('search')).toThrow('No sidebar panel search.');
  });
});
