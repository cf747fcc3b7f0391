/* The top-level X window with a given title, for the test tools that act on the program's windows
   under a bare X server (no window manager to ask). */
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string.h>

/* The first window below `window`, itself included, whose name is `title`; 0 when there is none. */
static Window find_window_titled(Display* display, Window window, const char* title) {
  char* name = NULL;
  if (XFetchName(display, window, &name) && name) {
    int same = strcmp(name, title) == 0;
    XFree(name);
    if (same) return window;
  }
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) found = find_window_titled(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}
