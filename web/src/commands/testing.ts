// Fakes of the window's services for the command tests: every operation is a spy that answers
// `undefined` unless a test says otherwise.
import { vi } from 'vitest';
import type { CommandContext } from './context';

export function fakeContext(): Required<CommandContext> {
  return {
    editor: { runCommand: vi.fn(() => true), focus: vi.fn() },
    session: { newDocument: vi.fn(), open: vi.fn(), save: vi.fn(), saveAs: vi.fn(), exit: vi.fn() },
    sourceMode: { isActive: vi.fn(() => false), toggle: vi.fn(), runCommand: vi.fn(() => true), focus: vi.fn() },
    about: { show: vi.fn() },
    find: { open: vi.fn(), openReplace: vi.fn(), next: vi.fn(), previous: vi.fn() },
    preferences: { open: vi.fn() },
    view: {
      toggleStatusBar: vi.fn(), toggleSidebar: vi.fn(), toggleFullScreen: vi.fn(),
      resetZoom: vi.fn(), zoomIn: vi.fn(), zoomOut: vi.fn(), isChecked: vi.fn(() => false),
    },
    sidebarPanels: { toggle: vi.fn(), isChecked: vi.fn(() => false) },
    themes: { list: vi.fn(() => []), current: vi.fn(() => ''), select: vi.fn() },
    focusModes: { toggleFocus: vi.fn(), toggleTypewriter: vi.fn(), isChecked: vi.fn(() => false) },
    documents: { open: vi.fn() },
    workspace: { openFolder: vi.fn() },
    images: { insertTemplate: vi.fn(), insertLocal: vi.fn(), useRootPath: vi.fn() },
    recent: { list: vi.fn(() => []), open: vi.fn(), clear: vi.fn() },
    quickOpen: { open: vi.fn() },
    windows: { openNew: vi.fn(), closeAll: vi.fn() },
    exporter: { exportPdf: vi.fn(), exportHtml: vi.fn(), print: vi.fn() },
    pandoc: { export: vi.fn() },
    updates: { checkNow: vi.fn() },
  };
}
