import { describe, expect, it } from 'vitest';
import {
  defaultSettings,
  isValidSetting,
  normaliseSettings,
  sameSettingValue,
  sameSettings,
  settingSections,
  settingsSchema,
  type SettingSpec,
} from './schema';

// Every setting: its default, a valid value other than the default, and a value the schema
// refuses. Written out here rather than taken from the schema, so that a wrong default or limit
// in the schema shows.
const settingCases: [key: string, fallback: unknown, valid: unknown, invalid: unknown][] = [
  ['autoPairBrackets', true, false, 'true'],
  ['autoPairMarkdown', false, true, 1],
  ['inlineMath', false, true, null],
  ['codeLineNumbers', false, true, 'yes'],
  ['diagrams', true, false, 0],
  ['highlight', false, true, []],
  ['superscript', false, true, {}],
  ['subscript', false, true, 'false'],
  ['emoji', true, false, null],
  ['toc', true, false, 1],
  ['focusMode', false, true, 'on'],
  ['typewriterMode', false, true, 0],
  ['zoom', 100, 105, 500],
  ['sidebarVisible', false, true, 'true'],
  ['statusBarVisible', true, false, null],
  ['theme', 'Follow System', 'x'.repeat(128), 'x'.repeat(129)],
  ['userThemeMode', 'light', 'sepia', 'purple'],
  ['spellcheck', true, false, 'no'],
  ['spellcheckLanguage', 'system', 'de-DE', 'EN-US'],
  ['autoSave', false, true, 1],
  ['imageInsertAction', 'none', 'copyToFileAssets', 'copyToAll'],
  ['imageCustomFolder', '', 'x'.repeat(260), 'x'.repeat(261)],
  ['imageApplyToLocal', false, true, 'true'],
  ['imageRelativePath', true, false, null],
  ['imagePreferDotSlash', false, true, 1],
  ['imageEscapeUrl', true, false, 'no'],
  ['recentFiles', [], Array<string>(20).fill('/notes/a.md'), Array<string>(21).fill('/notes/a.md')],
  ['recentFolders', [], ['/notes', 'x'.repeat(1024)], ['/notes', 5]],
  ['sidebarPanel', 'files', 'outline', 'folders!'],
  ['exportImages', 'link', 'embed', 'Embed'],
  ['pdfPaperSize', 'A4', 'Letter', 'a4'],
  ['pdfCustomWidth', 210, 50, 49],
  ['pdfCustomHeight', 297, 1000, 1001],
  ['pdfMarginTop', 20, 0, -1],
  ['pdfMarginRight', 20, 100, 100.5],
  ['pdfMarginBottom', 20, 12.5, '20'],
  ['pdfMarginLeft', 20, 0, Number.POSITIVE_INFINITY],
  ['pandocPath', '', '/usr/bin/pandoc', 'x'.repeat(261)],
  ['checkUpdatesAtStartup', true, false, 'true'],
  ['skippedUpdateVersion', '', '0.2.0', 'x'.repeat(65)],
];

function settingOf(key: string): SettingSpec {
  const found = settingsSchema.find((record) => record.key === key);
  if (!found) throw new Error(`no setting ${key}`);
  return found;
}

describe('settings schema', () => {
  it('holds the 40 settings once each, in known sections, with valid defaults', () => {
    expect(settingsSchema.map((record) => record.key)).toEqual(settingCases.map(([key]) => key));
    const sections = new Set(settingSections.map((section) => section.id));
    for (const record of settingsSchema) {
      expect(sections.has(record.section), record.key).toBe(true);
      expect(isValidSetting(record, record.default), record.key).toBe(true);
      expect(record.label.length, record.key).toBeGreaterThan(0);
      expect(record.description.length, record.key).toBeGreaterThan(0);
    }
    expect(Object.keys(defaultSettings)).toEqual(settingCases.map(([key]) => key));
  });

  it('offers the spelling languages the native side supports, "system" first', () => {
    const record = settingOf('spellcheckLanguage');
    expect(record.type === 'choice' && record.options.map((option) => option.value)).toEqual([
      'system', 'en-US', 'en-GB', 'nl-NL', 'nl-BE', 'fr-FR', 'de-DE', 'es-ES', 'it-IT', 'pt-PT',
    ]);
  });

  it('names no other platform in its texts', () => {
    for (const record of settingsSchema) {
      expect(`${record.label} ${record.description}`, record.key).not.toMatch(/Windows|\.exe/);
    }
  });
});

describe('normaliseSettings, key by key', () => {
  it.each(settingCases)('%s', (key, fallback, valid, invalid) => {
    expect(normaliseSettings({})).toHaveProperty([key], fallback);
    expect(normaliseSettings({ [key]: valid })).toEqual({ ...defaultSettings, [key]: valid });
    expect(normaliseSettings({ [key]: invalid })).toEqual(defaultSettings);
  });

  it('takes every valid member of a full object, and none of a fully invalid one', () => {
    const valid = Object.fromEntries(settingCases.map(([key, , value]) => [key, value]));
    const invalid = Object.fromEntries(settingCases.map(([key, , , value]) => [key, value]));
    expect(normaliseSettings(valid)).toEqual(valid);
    expect(normaliseSettings(invalid)).toEqual(defaultSettings);
  });
});

describe('normaliseSettings, whole values', () => {
  it.each([
    ['null', null],
    ['undefined', undefined],
    ['a text', '{"zoom": 110}'],
    ['a number', 110],
    ['an array', [['zoom', 110]]],
  ])('%s gives the defaults', (_name, value) => {
    expect(normaliseSettings(value)).toEqual(defaultSettings);
  });

  it('drops unknown keys and fills missing ones', () => {
    const settings = normaliseSettings({ zoom: 120, fontSize: 14, Zoom: 150 });
    expect(settings).toEqual({ ...defaultSettings, zoom: 120 });
    expect(Object.keys(settings)).toHaveLength(40);
  });

  it('ignores members the object only inherits', () => {
    expect(normaliseSettings(Object.create({ zoom: 120 }))).toEqual(defaultSettings);
  });

  it('copies lists and never shares the defaults', () => {
    const stored = { recentFiles: ['/a.md'] };
    const settings = normaliseSettings(stored);
    expect(settings.recentFiles).toEqual(['/a.md']);
    expect(settings.recentFiles).not.toBe(stored.recentFiles);

    const fresh = normaliseSettings({});
    fresh.recentFolders.push('/changed');
    expect(defaultSettings.recentFolders).toEqual([]);
    expect(normaliseSettings({}).recentFolders).toEqual([]);
  });

  it.each([
    ['zoom of 500', { zoom: 500 }, 'zoom', 100],
    ['zoom as a text', { zoom: '12' }, 'zoom', 100],
    ['zoom between steps', { zoom: 105 }, 'zoom', 105],
    ['theme of 129 characters', { theme: 't'.repeat(129) }, 'theme', 'Follow System'],
    ['user theme mode sepia', { userThemeMode: 'sepia' }, 'userThemeMode', 'sepia'],
    ['user theme mode purple', { userThemeMode: 'purple' }, 'userThemeMode', 'light'],
    ['21 recent files', { recentFiles: Array<string>(21).fill('/a.md') }, 'recentFiles', []],
    ['a number among recent files', { recentFiles: ['/a.md', 1] }, 'recentFiles', []],
    ['language in capitals', { spellcheckLanguage: 'EN-US' }, 'spellcheckLanguage', 'system'],
    ['choice given as a number', { pdfPaperSize: 4 }, 'pdfPaperSize', 'A4'],
  ])('%s', (_name, stored, key, expected) => {
    expect(normaliseSettings(stored)).toHaveProperty([key], expected);
  });
});

describe('isValidSetting limits', () => {
  it.each([
    ['zoom', 50, true],
    ['zoom', 200, true],
    ['zoom', 49.9, false],
    ['zoom', Number.NaN, false],
    ['zoom', '100', false],
    ['pdfMarginTop', -0, true],
    // a character outside the basic plane counts as two
    ['userThemeMode', '😀😀😀', false],
    ['userThemeMode', 'ab😀c', true],
    ['recentFiles', [], true],
    ['recentFiles', ['x'.repeat(1025)], false],
    ['recentFiles', '/a.md', false],
    ['exportImages', 'link', true],
    ['exportImages', undefined, false],
    ['autoSave', undefined, false],
  ])('%s = %j: %s', (key, value, expected) => {
    expect(isValidSetting(settingOf(key), value)).toBe(expected);
  });
});

describe('sameSettingValue', () => {
  it.each([
    [['a', 'b'], ['a', 'b'], true],
    [[], [], true],
    [['a', 'b'], ['b', 'a'], false],
    [['a'], ['a', 'a'], false],
    [['a'], 'a', false],
    [1, 1, true],
    [1, '1', false],
    ['Dark', 'Dark', true],
    [true, false, false],
  ])('%j and %j: %s', (a, b, expected) => {
    expect(sameSettingValue(a, b)).toBe(expected);
  });

  it('compares whole settings by their values, not their identity', () => {
    const a = normaliseSettings({ recentFiles: ['/a.md'] });
    expect(sameSettings(a, normaliseSettings({ recentFiles: ['/a.md'] }))).toBe(true);
    expect(sameSettings(a, normaliseSettings({ recentFiles: ['/b.md'] }))).toBe(false);
    expect(sameSettings(a, { ...a, zoom: 110 })).toBe(false);
  });
});
