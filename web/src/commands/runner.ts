// The window's command runner: runs a command of the registry against the window's context, gives
// the focus back to the document unless the command keeps it, and refreshes the menu's check marks.

import type { CommandContext } from './context';
import { executeCommand, findCommand, type CommandParams } from './registry';

/** The part of the window menu the runner needs. */
export interface CheckMarks {
  refreshChecks(): Promise<void>;
}

/** Focuses the source view while source mode is on, else the editor. */
export function focusEditor(context: CommandContext): void {
  if (context.sourceMode?.isActive()) context.sourceMode.focus();
  else context.editor?.focus();
}

/** Refreshes the menu's check marks, if there is a menu yet; a failure is logged, never thrown. */
export async function refreshMenuChecks(menu: CheckMarks | undefined): Promise<void> {
  if (menu === undefined) return;
  try {
    await menu.refreshChecks();
  } catch (error) {
    console.error('Could not refresh the menu', error);
  }
}

export interface CommandRunner {
  /** Runs a command; rejects with the command's failure after the check marks were refreshed. */
  run(id: string, params?: CommandParams): Promise<boolean>;
  /** Runs a command for a key, a menu item or a button: a failure is logged, never thrown. */
  fire(id: string, params?: CommandParams): void;
}

export interface CommandRunnerOptions {
  context: CommandContext;
  /** Gives the focus back to the document; by default `focusEditor` of the context. */
  focus?: () => void;
  /** The window menu once it exists. */
  menu: () => CheckMarks | undefined;
}

export function createCommandRunner(options: CommandRunnerOptions): CommandRunner {
  const { context } = options;
  const focus = options.focus ?? (() => focusEditor(context));

  async function run(id: string, params?: CommandParams): Promise<boolean> {
    try {
      const result = await executeCommand(context, id, params);
      if (findCommand(id).ownsFocus !== true) focus();
      return result;
    } finally {
      await refreshMenuChecks(options.menu());
    }
  }

  function fire(id: string, params?: CommandParams): void {
    run(id, params).catch((error: unknown) => {
      console.error(`Command ${id} failed`, error);
    });
  }

  return { run, fire };
}
