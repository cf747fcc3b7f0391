// The desktop host of a document window's page: the native facilities over the host bridge.
import * as dialog from './host/dialog';
import { Channel, invoke, invokeRaw, invokeRawSync, listen } from './host/bridge';
import { createMenuHost } from './host/menu-host';
import { openUrl } from './host/opener';
import { getVersion } from './host/app';
import { setZoom } from './host/webview';
import * as hostWindow from './host/window';
import type { ClipboardContent } from './editor/clipboard/service';
import type { StartupHost } from './startup';

export function createDesktopHost(): StartupHost {
  return {
    invoke: (command, args) => invoke(command, args ?? {}),
    listen: (event, handler) => listen(event, handler),
    files: {
      invoke: (command, args) => invoke(command, args),
      invokeWithText: async (command, args, _key, bytes) => (await invokeRaw(command, args, bytes)).json(),
      message: ({ title, message, kind, buttons }) => dialog.message(message, { title, kind, buttons }),
      openDialog: (options) => dialog.open(options),
      saveDialog: (options) => dialog.save(options),
      setWindowTitle: (title) => hostWindow.setTitle(title),
      destroyWindow: () => hostWindow.destroy(),
      onCloseRequested: (listener) => hostWindow.onCloseRequested(listener),
    },
    openUrl,
    readClipboard: (selection, flavours = 'both') => JSON.parse(invokeRawSync('plugin:clipboard|read', { selection, flavours })) as ClipboardContent,
    menu: createMenuHost(),
    view: { setZoom, setFullScreen: hostWindow.setFullscreen, isFullScreen: hostWindow.isFullscreen },
    appVersion: getVersion,
    images: {
      invoke: (command, args) => invoke(command, args ?? {}),
      invokeRaw,
      openFiles: (options) => dialog.openMany(options),
      pickFolder: () => dialog.open({ directory: true }),
    },
    updates: {
      invoke: (command, args) => invoke(command, args),
      invokeWithChannel: (command, args, key, onMessage) => invoke(command, { ...args, [key]: new Channel(onMessage) }),
      message: ({ title, message, kind, buttons }) => dialog.message(message, { title, kind, buttons }),
      version: getVersion,
      listen: (event, handler) => listen(event, handler),
    },
  };
}
