// The preferences page: one control per shown setting of the schema, grouped by section. Every edit
// is checked against the schema and sent at once as a one-key patch; the controls always show the
// store's settings and follow every change, whichever window made it.

import {
  isValidSetting,
  settingSections,
  settingsSchema,
  type Settings,
  type SettingSectionId,
  type SettingSpec,
} from '../settings/schema';
import type { SettingsStore } from '../settings/store';

/** Check boxes, selection lists, number fields, and the text settings marked visible; never a list. */
export function isShownSetting(record: SettingSpec): boolean {
  if (record.type === 'list') return false;
  if (record.type === 'text') return record.visible === true;
  return true;
}

type Refresh = (settings: Settings) => void;

export interface PreferencesOptions {
  openThemeFolder?: () => Promise<void>;
}

const themeFolderDescription =
  'Each CSS file in this folder is a theme in the Theme menu; new files show after a restart. A theme can load images and fonts from the web.';

function valueOf(settings: Settings, key: string): unknown {
  return (settings as Record<string, unknown>)[key];
}

/** Checks one edit and sends it as a one-key patch; a refused or failed edit shows the stored value again. */
export async function storeSetting(store: SettingsStore, record: SettingSpec, value: unknown, refresh: Refresh): Promise<void> {
  if (!isValidSetting(record, value)) {
    refresh(store.current());
    return;
  }
  try {
    await store.update({ [record.key]: value } as Partial<Settings>);
  } catch (error) {
    console.error(`Could not store the setting ${record.key}`, error);
    refresh(store.current());
  }
}

/** The control of one setting and the function that shows a settings object in it. */
export function createSettingControl(record: SettingSpec, store: SettingsStore): { control: HTMLElement; refresh: Refresh } {
  const id = `setting-${record.key}`;
  switch (record.type) {
    case 'boolean': {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = id;
      const refresh: Refresh = (settings) => void (box.checked = valueOf(settings, record.key) === true);
      box.addEventListener('change', () => void storeSetting(store, record, box.checked, refresh));
      return { control: box, refresh };
    }
    case 'choice': {
      const select = document.createElement('select');
      select.id = id;
      for (const option of record.options) select.append(new Option(option.label, option.value));
      const refresh: Refresh = (settings) => void (select.value = String(valueOf(settings, record.key)));
      select.addEventListener('change', () => void storeSetting(store, record, select.value, refresh));
      return { control: select, refresh };
    }
    case 'number': {
      const field = document.createElement('input');
      field.type = 'number';
      field.id = id;
      field.min = String(record.min);
      field.max = String(record.max);
      field.step = String(record.step ?? 1);
      const refresh: Refresh = (settings) => void (field.value = String(valueOf(settings, record.key)));
      field.addEventListener('change', () => {
        const value = field.value.trim() === '' ? Number.NaN : Number(field.value);
        void storeSetting(store, record, value, refresh);
      });
      return { control: field, refresh };
    }
    case 'text':
    case 'list': {
      const field = document.createElement('input');
      field.type = 'text';
      field.id = id;
      field.spellcheck = false;
      field.maxLength = record.maxLength;
      let shown: unknown;
      // An echo of the text being typed leaves the field alone; a different value replaces it.
      const refresh: Refresh = (settings) => {
        const value = valueOf(settings, record.key);
        if (document.activeElement === field && value === shown) return;
        shown = value;
        field.value = String(value);
      };
      field.addEventListener('change', () => void storeSetting(store, record, field.value, refresh));
      return { control: field, refresh };
    }
  }
}

/** Sets a description's text, with each span between a pair of backquotes shown as code. */
export function describeWithCode(element: HTMLElement, text: string): void {
  const parts = text.split('`');
  // An unpaired backquote stays as written, with the text after it.
  if (parts.length % 2 === 0) parts.splice(-2, 2, `${parts[parts.length - 2]}\`${parts[parts.length - 1]}`);
  element.replaceChildren(
    ...parts.map((part, i) => {
      if (i % 2 === 0) return document.createTextNode(part);
      const code = document.createElement('code');
      code.textContent = part;
      return code;
    }),
  );
}

function row(record: SettingSpec, control: HTMLElement): HTMLElement {
  const setting = document.createElement('div');
  setting.className = `preferences-setting preferences-${record.type}`;
  const label = document.createElement('label');
  label.htmlFor = control.id;
  label.textContent = record.label;
  const description = document.createElement('p');
  description.className = 'preferences-description';
  description.id = `${control.id}-description`;
  describeWithCode(description, record.description);
  control.setAttribute('aria-describedby', description.id);
  if (record.type === 'boolean') setting.append(control, label, description);
  else setting.append(label, control, description);
  return setting;
}

function themeFolderRow(open: () => Promise<void>): HTMLElement {
  const setting = document.createElement('div');
  setting.className = 'preferences-setting preferences-action';
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'open-theme-folder';
  button.textContent = 'Open Theme Folder';
  button.setAttribute('aria-describedby', 'open-theme-folder-description');
  button.addEventListener('click', () => {
    open().catch((error: unknown) => console.error('Could not open the theme folder', error));
  });
  const description = document.createElement('p');
  description.className = 'preferences-description';
  description.id = 'open-theme-folder-description';
  description.textContent = themeFolderDescription;
  setting.append(button, description);
  return setting;
}

export function renderPreferences(root: HTMLElement, store: SettingsStore, options: PreferencesOptions = {}): void {
  const shown = settingsSchema.filter(isShownSetting);
  const nav = document.createElement('nav');
  nav.className = 'preferences-sections';
  nav.setAttribute('aria-label', 'Sections');
  const panels = document.createElement('div');
  panels.className = 'preferences-panels';
  const refreshers: Refresh[] = [];
  const sections: { id: SettingSectionId; button: HTMLButtonElement; panel: HTMLElement }[] = [];

  const select = (id: SettingSectionId) => {
    for (const section of sections) {
      const current = section.id === id;
      section.button.setAttribute('aria-current', current ? 'page' : 'false');
      section.panel.hidden = !current;
    }
  };

  for (const section of settingSections) {
    const records = shown.filter((record) => record.section === section.id);
    if (records.length === 0) continue;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'preferences-section';
    button.dataset.section = section.id;
    button.textContent = section.label;
    button.addEventListener('click', () => select(section.id));
    const panel = document.createElement('section');
    panel.className = 'preferences-panel';
    panel.dataset.section = section.id;
    const heading = document.createElement('h1');
    heading.textContent = section.label;
    panel.append(heading);
    for (const record of records) {
      const { control, refresh } = createSettingControl(record, store);
      panel.append(row(record, control));
      refreshers.push(refresh);
    }
    if (section.id === 'appearance' && options.openThemeFolder !== undefined) {
      panel.append(themeFolderRow(options.openThemeFolder));
    }
    nav.append(button);
    panels.append(panel);
    sections.push({ id: section.id, button, panel });
  }

  root.replaceChildren(nav, panels);
  const refreshAll = (settings: Settings) => {
    for (const refresh of refreshers) refresh(settings);
  };
  refreshAll(store.current());
  if (sections[0] !== undefined) select(sections[0].id);
  store.subscribe(refreshAll);
}

/**
 * Escape, or Ctrl+W, closes the window as its close button does. A field being edited is left
 * first, so its change is sent before the window goes.
 */
export function closeOnKeys(doc: Document, close: () => void): void {
  doc.addEventListener('keydown', (event) => {
    if (event.isComposing || event.defaultPrevented || event.altKey || event.metaKey || event.shiftKey) return;
    const escape = event.key === 'Escape' && !event.ctrlKey;
    const ctrlW = event.ctrlKey && event.key.toLowerCase() === 'w';
    if (!escape && !ctrlW) return;
    event.preventDefault();
    const active = doc.activeElement;
    if (active instanceof HTMLElement && active !== doc.body) active.blur();
    close();
  });
}
