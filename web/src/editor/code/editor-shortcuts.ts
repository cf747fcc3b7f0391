// Which key presses inside a code block belong to the document's own key handling (undo, redo,
// select all, formatting). Until the editor's shortcut list exists, every key press with Ctrl or
// Meta that the code editor left unhandled counts: its only other effect would be none at all.
// Replace with a re-export once the editor keymap offers its shortcut test.

export function isEditorShortcut(event: KeyboardEvent): boolean {
  if (event.isComposing || event.keyCode === 229) return false;
  return event.ctrlKey || event.metaKey;
}
