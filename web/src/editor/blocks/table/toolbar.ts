// The toolbar that floats above the table holding the selection, with its menu and the size popover.

import type { Ctx } from '@milkdown/kit/ctx';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { acceleratorText, parseAccelerator } from '../../../keys/accelerators';
import { insertTable, resizeTable } from './commands';
import { tableContext, tableSize } from '../../core/table-model';
import { TablePopover } from './popover';
import { runTableOperation } from '../../typing/closed-run';
import { tablePopoverCtx } from './run';
import { tableFilling } from '../../read/filling-table';
import { boxInContainer } from '../../core/container-box';
import { coveredTop } from '../../typing/reveal-selection';
import { scrollRootOfView } from '../../core/scroll-root';
import { pageCommandsCtx, type PageCommand } from '../../core/context';

const GAP = 4;
const DEFAULT_SIZE = { cols: 3, rows: 3 };

const BUTTONS: Array<{ text: string; command: string | null; alignment?: string }> = [
  { text: 'Resize', command: 'table.resize' },
  { text: 'Left', command: 'table.alignLeft', alignment: 'left' },
  { text: 'Center', command: 'table.alignCenter', alignment: 'center' },
  { text: 'Right', command: 'table.alignRight', alignment: 'right' },
  { text: 'More', command: null },
  { text: 'Delete', command: 'table.delete' },
];

const MENU = ['table.rowAbove', 'table.rowBelow', 'table.colBefore', 'table.colAfter', 'table.deleteRow', 'table.deleteCol'];

/** The page's label of a command, or its id when the page has no such command. */
function labelOf(commands: readonly PageCommand[], id: string): string {
  return commands.find((command) => command.id === id)?.label ?? id;
}

/** The label with the shortcut in parentheses, or the id when the page has no such command. */
function titleOf(commands: readonly PageCommand[], id: string): string {
  const entry = commands.find((command) => command.id === id);
  if (!entry) return id;
  return entry.accelerator ? `${entry.label} (${acceleratorText(parseAccelerator(entry.accelerator))})` : entry.label;
}

/** Runs an editor command by its id, as the menu does; true when it did something. */
export type CommandRunner = (ctx: Ctx, id: string) => boolean;

export class TableToolbar {
  readonly element: HTMLDivElement;
  readonly menu: HTMLDivElement;
  readonly popover: TablePopover;
  readonly alignButtons = new Map<string, HTMLButtonElement>();
  moreButton: HTMLButtonElement | null = null;
  frame = 0;
  private readonly listeners: Array<() => void> = [];

  constructor(
    readonly ctx: Ctx,
    readonly view: EditorView,
    readonly container: HTMLElement,
    readonly runCommand: CommandRunner,
  ) {
    this.element = document.createElement('div');
    this.element.className = 'md-table-toolbar';
    this.element.setAttribute('role', 'toolbar');
    this.element.setAttribute('aria-label', 'Table');
    this.element.hidden = true;
    this.element.addEventListener('mousedown', (event) => event.preventDefault());
    this.menu = document.createElement('div');
    this.menu.className = 'md-table-menu';
    this.menu.setAttribute('role', 'menu');
    this.menu.hidden = true;
    const commands = ctx.get(pageCommandsCtx.key);
    for (const entry of BUTTONS) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = entry.text;
      if (entry.command) {
        const id = entry.command;
        button.dataset['command'] = id;
        const title = titleOf(commands, id);
        button.title = title;
        button.addEventListener('click', () => {
          this.run(id);
          // The pointer still rests on the button: its tool tip would come back over the popover it
          // opened. The button has none until the pointer leaves it.
          if (!this.popover.isOpen()) return;
          button.removeAttribute('title');
          button.addEventListener('mouseleave', () => (button.title = title), { once: true });
        });
      } else {
        this.moreButton = button;
        button.title = 'More';
        button.setAttribute('aria-haspopup', 'menu');
        button.addEventListener('click', () => this.toggleMenu());
      }
      if (entry.alignment) this.alignButtons.set(entry.alignment, button);
      this.element.append(button);
    }
    for (const id of MENU) {
      const item = document.createElement('button');
      item.type = 'button';
      item.setAttribute('role', 'menuitem');
      item.dataset['command'] = id;
      item.textContent = labelOf(commands, id);
      item.title = titleOf(commands, id);
      item.addEventListener('click', () => {
        this.menu.hidden = true;
        this.run(id);
      });
      this.menu.append(item);
    }
    this.element.append(this.menu);
    container.append(this.element);
    this.popover = new TablePopover(container);
    this.listen(view.dom, 'focus', () => {
      this.popover.close();
      this.update();
    });
    this.listen(view.dom, 'blur', () => this.schedule());
    this.listen(window, 'resize', () => this.schedule());
    this.listen(window, 'scroll', () => this.schedule(), true);
    // The side bar showing or hiding moves the text column without resizing the window.
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver(() => this.schedule());
      observer.observe(container);
      this.listeners.push(() => observer.disconnect());
    }
  }

  private listen(target: EventTarget, type: string, handler: () => void, capture = false): void {
    target.addEventListener(type, handler, capture);
    this.listeners.push(() => target.removeEventListener(type, handler, capture));
  }

  /** At most one update waits for the next animation frame. */
  schedule(): void {
    if (this.frame !== 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.update();
    });
  }

  private hide(): void {
    this.element.hidden = true;
    this.menu.hidden = true;
  }

  update(): void {
    // A table whose rows still come in (a long paste or load) takes no edit yet: asked first, since
    // the table's map and its layout, read below, cost the whole table at each of its steps.
    const context = tableFilling(this.view.state) ? null : tableContext(this.view.state);
    const table = context ? this.view.nodeDOM(context.tablePos) : null;
    // A table out of the layout has no place to stand over.
    if (!context || !(this.view.hasFocus() || this.popover.isOpen()) || !(table instanceof HTMLElement) || table.getClientRects().length === 0) {
      this.hide();
      return;
    }
    this.element.hidden = false;
    const box = boxInContainer(this.container, table.getBoundingClientRect());
    this.element.style.left = `${box.left}px`;
    // Above the table, or, once the table's top has scrolled out of sight, at the top of what is
    // visible while the table's end is still below it.
    const height = this.element.offsetHeight;
    const root = scrollRootOfView(this.view);
    const shownTop = Math.max(root ? root.getBoundingClientRect().top : 0, coveredTop(this.view.dom));
    const sticky = boxInContainer(this.container, { left: 0, top: shownTop, bottom: shownTop }).top;
    const top = Math.min(Math.max(box.top - GAP - height, sticky), box.bottom - height);
    this.element.style.top = `${Math.max(0, top)}px`;
    const header = context.rect.table.firstChild;
    const cell = header && context.col < header.childCount ? header.child(context.col) : null;
    const alignment = cell?.attrs['alignment'] ?? null;
    for (const [value, button] of this.alignButtons) button.setAttribute('aria-pressed', value === alignment ? 'true' : 'false');
  }

  run(id: string): void {
    this.runCommand(this.ctx, id);
    if (!this.popover.isOpen()) this.view.focus();
    this.update();
  }

  /** Opens the menu under the "More" button, or closes it. */
  toggleMenu(): void {
    this.menu.hidden = !this.menu.hidden;
    if (!this.menu.hidden && this.moreButton) this.menu.style.left = `${this.moreButton.offsetLeft}px`;
  }

  openPopover(kind: 'insert' | 'resize'): boolean {
    const state = this.view.state;
    const current = tableSize(state);
    if (kind === 'insert' ? current !== null : current === null) return false;
    const size = kind === 'insert' ? DEFAULT_SIZE : current!;
    let place: { left: number; top: number };
    if (kind === 'resize' && !this.element.hidden) {
      const box = boxInContainer(this.container, this.element.getBoundingClientRect());
      place = { left: box.left, top: box.bottom + GAP };
    } else {
      const box = boxInContainer(this.container, this.view.coordsAtPos(state.selection.head));
      place = { left: box.left, top: box.bottom + GAP };
    }
    this.menu.hidden = true;
    this.popover.open({
      title: kind === 'insert' ? 'Insert Table' : 'Resize Table',
      size,
      max: kind === 'resize' ? size : undefined,
      ...place,
      confirm: (wanted) => {
        this.view.focus();
        runTableOperation(this.ctx, kind === 'insert' ? insertTable(wanted) : resizeTable(wanted));
      },
      cancel: () => this.view.focus(),
    });
    return true;
  }

  destroy(): void {
    if (this.frame !== 0) cancelAnimationFrame(this.frame);
    this.frame = 0;
    for (const remove of this.listeners.splice(0)) remove();
    this.popover.close();
    this.element.remove();
  }
}

export const tableToolbarKey = new PluginKey('table-toolbar');

export function tableToolbarPlugin(ctx: Ctx, runCommand: CommandRunner): Plugin {
  return new Plugin({
    key: tableToolbarKey,
    view(view) {
      const container = view.dom.parentElement;
      if (!container) return {};
      const toolbar = new TableToolbar(ctx, view, container, runCommand);
      ctx.set(tablePopoverCtx.key, (kind) => toolbar.openPopover(kind));
      return {
        update: () => toolbar.update(),
        destroy: () => {
          ctx.set(tablePopoverCtx.key, null);
          toolbar.destroy();
        },
      };
    },
  });
}
