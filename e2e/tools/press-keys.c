/* Gives the keyboard focus to the top-level X window with the given title and presses keys there
   through the XTEST extension, as a user's keyboard would: for tests of what only real X input
   reaches (the native menu bar). Keys are X key names (F10, Down, Return, a).
   Usage: press-keys TITLE KEY... Exit code 0 when pressed, 1 when no window has that title. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static Window find(Display* display, Window window, const char* title) {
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
    for (unsigned int i = 0; i < count && !found; ++i) found = find(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: press-keys TITLE KEY...\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "press-keys: no X display\n");
    return 2;
  }
  Window target = find(display, DefaultRootWindow(display), argv[1]);
  if (!target) {
    XCloseDisplay(display);
    return 1;
  }
  XRaiseWindow(display, target);
  XSetInputFocus(display, target, RevertToParent, CurrentTime);
  XSync(display, False);
  usleep(100 * 1000);
  for (int i = 2; i < argc; ++i) {
    KeySym sym = XStringToKeysym(argv[i]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (!code) {
      fprintf(stderr, "press-keys: unknown key %s\n", argv[i]);
      XCloseDisplay(display);
      return 2;
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    usleep(80 * 1000);  /* let the menu open before the next key */
  }
  XCloseDisplay(display);
  return 0;
}
