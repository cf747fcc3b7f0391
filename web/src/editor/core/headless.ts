import { commands, config, init, keymap, parser, pasteRule, schema, serializer, type Editor as MilkdownEditor } from '@milkdown/kit/core';
import { Clock, Container, Ctx, type MilkdownPlugin } from '@milkdown/kit/ctx';

// The editor library's context without a view: its schema, reader and writer, for a thread that
// has no page to show a document in. It runs the library's own set-up steps but the state and
// view ones; plugins that wait for a state or a view never finish, and nothing asks them to.

/** Builds the context of `plugins` configured by `configure`; resolves once the reader is ready. */
export async function createHeadlessContext(configure: (ctx: Ctx) => void, plugins: MilkdownPlugin[]): Promise<Ctx> {
  const root = new Ctx(new Container(), new Clock());
  const internal = [schema, parser, serializer, commands, keymap, pasteRule, init({} as MilkdownEditor), config(async (ctx) => configure(ctx))];
  const handlers = [...internal, ...plugins].map((plugin) => plugin(root.produce()));
  const running = handlers.map(async (handler) => {
    if (handler) await handler();
  });
  // The state and view steps are missing, so the plugins that wait for them time out: expected.
  for (const run of running) run.catch(() => undefined);
  // The library's own steps end once the reader and writer are made.
  await Promise.all(running.slice(0, internal.length));
  return root;
}
