// The side bar of a document window: a tab list over two panels, the files of the open folder and
// the outline of the document. The file tree and the outline take over their panels; until then
// each shows a placeholder.

import type { SidebarPanel } from '../commands/context';
import type { SettingsStore } from '../settings/store';

export type TabListener = (panel: SidebarPanel) => void;

/** A list of listeners; adding one answers its removal, emitting calls a copy of the list in order. */
export class TabListeners {
  private readonly listeners: TabListener[] = [];

  add(listener: TabListener): () => void {
    const entry: TabListener = (panel) => listener(panel);
    this.listeners.push(entry);
    return () => {
      const index = this.listeners.indexOf(entry);
      if (index >= 0) this.listeners.splice(index, 1);
    };
  }

  emit(panel: SidebarPanel): void {
    for (const listener of [...this.listeners]) listener(panel);
  }
}

const panelOrder: readonly { id: SidebarPanel; label: string }[] = [
  { id: 'files', label: 'Files' },
  { id: 'outline', label: 'Outline' },
];

export class Sidebar {
  readonly element: HTMLElement;
  readonly tabList: HTMLElement;
  readonly filesPanel: HTMLElement;
  readonly outlinePanel: HTMLElement;
  current: SidebarPanel = 'files';
  readonly tabListeners = new TabListeners();

  private readonly tabs = new Map<SidebarPanel, HTMLButtonElement>();
  private readonly panels = new Map<SidebarPanel, HTMLElement>();

  /** Builds the side bar as the first child of `root`; `openFolder`, when given, backs the placeholder's button. */
  constructor(root: HTMLElement, openFolder?: () => void) {
    const doc = root.ownerDocument;
    this.element = doc.createElement('aside');
    this.element.id = 'sidebar';
    this.element.setAttribute('aria-label', 'Sidebar');
    this.element.hidden = true;

    this.tabList = doc.createElement('div');
    this.tabList.className = 'sidebar-tabs';
    this.tabList.setAttribute('role', 'tablist');
    this.tabList.setAttribute('aria-label', 'Sidebar panels');
    this.element.append(this.tabList);

    for (const { id, label } of panelOrder) {
      const tab = doc.createElement('button');
      tab.type = 'button';
      tab.className = 'sidebar-tab';
      tab.id = `sidebar-tab-${id}`;
      tab.dataset.panel = id;
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-controls', `sidebar-${id}`);
      tab.textContent = label;
      tab.addEventListener('click', () => this.choose(id));
      this.tabList.append(tab);
      this.tabs.set(id, tab);

      const panel = doc.createElement('div');
      panel.className = 'sidebar-panel';
      panel.id = `sidebar-${id}`;
      panel.setAttribute('role', 'tabpanel');
      panel.setAttribute('aria-labelledby', tab.id);
      this.element.append(panel);
      this.panels.set(id, panel);
    }
    this.filesPanel = this.panels.get('files') as HTMLElement;
    this.outlinePanel = this.panels.get('outline') as HTMLElement;

    const placeholder = doc.createElement('div');
    placeholder.className = 'sidebar-placeholder';
    placeholder.append(emptyNote(doc, 'No folder open'));
    if (openFolder !== undefined) {
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = 'sidebar-open-folder';
      button.textContent = 'Open Folder…';
      button.addEventListener('click', () => openFolder());
      placeholder.append(button);
    }
    this.filesPanel.append(placeholder);
    this.outlinePanel.append(emptyNote(doc, 'No headings'));

    this.tabList.addEventListener('keydown', (event) => this.onTabKey(event));
    root.prepend(this.element);
    this.showPanel('files');
  }

  setVisible(visible: boolean): void {
    this.element.hidden = !visible;
  }

  isVisible(): boolean {
    return !this.element.hidden;
  }

  panel(): SidebarPanel {
    return this.current;
  }

  /** Shows a panel without telling the listeners. */
  showPanel(id: string): void {
    const panelId = this.known(id);
    this.current = panelId;
    for (const [other, tab] of this.tabs) {
      const selected = other === panelId;
      tab.setAttribute('aria-selected', String(selected));
      tab.tabIndex = selected ? 0 : -1;
      (this.panels.get(other) as HTMLElement).hidden = !selected;
    }
  }

  /**
   * Gives the focus to the panel shown: to the element that holds its tab stop (a tree item, an
   * outline entry) or its first button, else to its tab.
   */
  focusPanel(): void {
    const panel = this.panels.get(this.current) as HTMLElement;
    const stops = [...panel.querySelectorAll<HTMLElement>('[tabindex="0"], button:not([tabindex="-1"])')];
    const target = stops.find((element) => element.getClientRects().length > 0) ?? this.tabs.get(this.current);
    target?.focus();
  }

  onTabChange(listener: TabListener): () => void {
    return this.tabListeners.add(listener);
  }

  private known(id: string): SidebarPanel {
    if (!this.panels.has(id as SidebarPanel)) throw new Error(`No sidebar panel ${id}.`);
    return id as SidebarPanel;
  }

  /** A tab picked by the user: shown, and the listeners told when it changed. */
  private choose(id: SidebarPanel): void {
    const changed = id !== this.current;
    this.showPanel(id);
    if (changed) this.tabListeners.emit(id);
  }

  private onTabKey(event: KeyboardEvent): void {
    const ids = panelOrder.map((panel) => panel.id);
    const index = ids.indexOf(this.current);
    let next: number;
    switch (event.key) {
      case 'ArrowRight':
        next = (index + 1) % ids.length;
        break;
      case 'ArrowLeft':
        next = (index + ids.length - 1) % ids.length;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = ids.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    const id = ids[next] as SidebarPanel;
    this.choose(id);
    this.tabs.get(id)?.focus();
  }
}

function emptyNote(doc: Document, text: string): HTMLElement {
  const note = doc.createElement('p');
  note.className = 'sidebar-empty';
  note.textContent = text;
  return note;
}

/** The part of the view controller the side-bar panels use. */
export interface SidebarToggle {
  toggleSidebar(): Promise<void>;
}

export interface SidebarPanels {
  /** Shows the side bar with the panel and gives the panel the focus; hides it when it shows that panel, the focus back in the document. */
  toggle(panel: SidebarPanel): Promise<void>;
  /** Shows the side bar with the panel, whatever it showed before. */
  show(panel: SidebarPanel): Promise<void>;
  isChecked(id: string): boolean;
}

/**
 * The context's `sidebarPanels`: shows the stored panel, stores the panel the user picks, and
 * backs the View menu's Outline and File Tree items, which take the keyboard into the side bar.
 * Escape in the side bar, where nothing in it took the key, gives the focus back to the document.
 */
export function createSidebarPanels(
  sidebar: Sidebar,
  view: SidebarToggle,
  settings: SettingsStore,
  onChange: () => void,
  focusEditor: () => void,
): SidebarPanels {
  sidebar.showPanel(settings.current().sidebarPanel === 'outline' ? 'outline' : 'files');
  sidebar.element.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    focusEditor();
  });

  // Compared with this window's last write as well, whose echo may not have come back yet: quick
  // tab changes store the last panel chosen.
  let written: string | null = null;
  const store = (panel: SidebarPanel) => {
    if ((written ?? settings.current().sidebarPanel) === panel) return;
    written = panel;
    settings.update({ sidebarPanel: panel }).catch((error: unknown) => {
      written = null;
      console.error('Could not store the sidebar panel', error);
    });
  };

  sidebar.onTabChange((panel) => {
    onChange();
    store(panel);
  });

  const show = async (panel: SidebarPanel) => {
    sidebar.showPanel(panel);
    if (!sidebar.isVisible()) await view.toggleSidebar();
    store(panel);
  };

  return {
    async toggle(panel) {
      if (sidebar.isVisible() && sidebar.panel() === panel) {
        await view.toggleSidebar();
        focusEditor();
      } else {
        await show(panel);
        sidebar.focusPanel();
      }
    },
    async show(panel) {
      await show(panel);
      onChange();
    },
    isChecked(id) {
      const panel: SidebarPanel = id === 'view.outline' ? 'outline' : 'files';
      return sidebar.isVisible() && sidebar.panel() === panel;
    },
  };
}
