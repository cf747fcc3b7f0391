/* Asks the top-level X window with the given title to close, the way a window manager's close
   button does (WM_DELETE_WINDOW), for tests of close requests under a bare X server.
   Usage: close-window TITLE. Exit code 0 when a window was asked, 1 when none has that title. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

#include "x-window.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: close-window TITLE\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "close-window: no X display\n");
    return 2;
  }
  Window target = find_window_titled(display, DefaultRootWindow(display), argv[1]);
  if (!target) {
    XCloseDisplay(display);
    return 1;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
