// The small dialog that asks for a table's number of columns and rows.

import { tableLimits, type TableSize } from '../../core/table-model';

export interface PopoverRequest {
  title: string;
  size: TableSize;
  left: number;
  top: number;
  /** Upper limits of the fields; a table loaded larger than the limits keeps its size as the limit. */
  max?: TableSize;
  confirm: (size: TableSize) => void;
  cancel: () => void;
}

function numberField(name: string, label: string, max: number): { label: HTMLLabelElement; input: HTMLInputElement } {
  const wrapper = document.createElement('label');
  wrapper.append(label);
  const input = document.createElement('input');
  input.type = 'number';
  input.name = name;
  input.setAttribute('aria-label', label);
  input.min = '1';
  input.max = String(max);
  input.step = '1';
  wrapper.append(input);
  return { label: wrapper, input };
}

export class TablePopover {
  readonly element: HTMLDivElement;
  readonly heading: HTMLDivElement;
  readonly cols: HTMLInputElement;
  readonly rows: HTMLInputElement;
  request: PopoverRequest | null = null;

  constructor(readonly container: HTMLElement) {
    this.element = document.createElement('div');
    this.element.className = 'md-table-popover';
    this.element.setAttribute('role', 'dialog');
    this.heading = document.createElement('div');
    this.heading.className = 'md-table-popover__title';
    const cols = numberField('cols', 'Columns', tableLimits.maxCols);
    const rows = numberField('rows', 'Rows', tableLimits.maxRows);
    this.cols = cols.input;
    this.rows = rows.input;
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.textContent = 'OK';
    ok.addEventListener('click', () => this.confirm());
    this.element.append(this.heading, cols.label, rows.label, ok);
    this.element.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Enter') this.confirm();
      else this.cancel();
    });
  }

  open(request: PopoverRequest): void {
    this.request = request;
    this.heading.textContent = request.title;
    this.cols.max = String(Math.max(tableLimits.maxCols, request.max?.cols ?? 0));
    this.rows.max = String(Math.max(tableLimits.maxRows, request.max?.rows ?? 0));
    this.cols.value = String(request.size.cols);
    this.rows.value = String(request.size.rows);
    this.element.style.left = `${Math.max(0, request.left)}px`;
    this.element.style.top = `${Math.max(0, request.top)}px`;
    this.container.append(this.element);
    this.cols.focus();
    this.cols.select();
  }

  isOpen(): boolean {
    return this.request !== null;
  }

  close(): void {
    this.request = null;
    this.element.remove();
  }

  confirm(): void {
    const request = this.request;
    if (!request) return;
    const read = (input: HTMLInputElement, fallback: number): number => {
      const value = input.value.trim() === '' ? Number.NaN : Number(input.value);
      return Number.isFinite(value) ? value : fallback;
    };
    const size = { cols: read(this.cols, request.size.cols), rows: read(this.rows, request.size.rows) };
    this.close();
    request.confirm(size);
  }

  cancel(): void {
    const request = this.request;
    this.close();
    request?.cancel();
  }
}
