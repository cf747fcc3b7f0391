// Placing elements that float over the editor's content in the element around the editable one.

/** A box relative to the container's content, so that an element placed there scrolls with the container. */
export function boxInContainer(container: HTMLElement, box: { left: number; top: number; bottom: number }): { left: number; top: number; bottom: number } {
  const origin = container.getBoundingClientRect();
  const left = box.left - origin.left + container.scrollLeft - container.clientLeft;
  const shift = -origin.top + container.scrollTop - container.clientTop;
  return { left, top: box.top + shift, bottom: box.bottom + shift };
}
