/* Drops files onto the top-level X window with the given title the way a file manager does, over
   the XDND protocol (enter, position, drop, the text/uri-list selection, finished), for tests of
   drops under a bare X server. The point is given in the window's own pixels; without one the
   drop lands at the window's centre.
   Usage: xdnd-drop TITLE [--at X Y] URI...
   Prints "accepted" or "refused" after the target finished or refused; exit code 1 when no window
   has that title or the target does not answer. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "x-window.h"
#include <sys/select.h>
#include <time.h>

static Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

/* Packs five longs into a 32-bit-format client message, the form that each XDND step here takes;
   the first long is the source window in every call. With False and an empty event mask, the X
   server delivers it to the client that created the target window, whatever events that client
   selected. */
static void send(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

/* The next event, or 0 after five seconds without one. */
static int next_event(Display* display, XEvent* event) {
  /* The deadline is set anew on each call, so it bounds the silence between two events and not the
     length of the whole exchange. */
  time_t end = time(NULL) + 5;
  /* XPending looks at Xlib's own queue first and also flushes output. Waiting on the socket alone
     would miss events that Xlib has already read from it. */
  while (!XPending(display)) {
    if (time(NULL) >= end) return 0;
    /* select changes the descriptor set, and on Linux the timeout too, so both are built again for
       each round of at most 100 ms. */
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(display), &fds);
    struct timeval wait = {0, 100000};
    select(ConnectionNumber(display) + 1, &fds, NULL, NULL, &wait);
  }
  XNextEvent(display, event);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xdnd-drop TITLE [--at X Y] URI...\n");
    return 2;
  }
  const char* title = argv[1];
  int first = 2, at = 0, x = 0, y = 0;
  if (strcmp(argv[2], "--at") == 0) {
    /* Six arguments are the least here: program, title, --at, X, Y and one URI, which makes the
       first URI argv[5]. */
    if (argc < 6) {
      fprintf(stderr, "usage: xdnd-drop TITLE [--at X Y] URI...\n");
      return 2;
    }
    at = 1;
    x = atoi(argv[3]);
    y = atoi(argv[4]);
    first = 5;
  }
  size_t size = 1;
  for (int i = first; i < argc; ++i) size += strlen(argv[i]) + 2;
  char* list = calloc(size, 1);
  for (int i = first; i < argc; ++i) {
    strcat(list, argv[i]);
    strcat(list, "\r\n");
  }

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xdnd-drop: no X display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  Window target = find_window_titled(display, root, title);
  if (!target) {
    fprintf(stderr, "xdnd-drop: no window titled %s\n", title);
    return 1;
  }
  Atom aware = atom(display, "XdndAware"), uriList = atom(display, "text/uri-list");
  Atom selection = atom(display, "XdndSelection"), copy = atom(display, "XdndActionCopy");
  Atom type;
  int format;
  unsigned long items, rest;
  unsigned char* data = NULL;
  /* Stays 0 when the window has no XdndAware property, so such a window fails the version check
     below. */
  long version = 0;
  if (XGetWindowProperty(display, target, aware, 0, 1, False, XA_ATOM, &type, &format, &items, &rest, &data) == Success &&
      data && items == 1) {
    /* Xlib returns items of a 32-bit-format property as C longs, even where a long has 64 bits. */
    version = *(long*)data;
  }
  if (data) XFree(data);
  if (version < 3) {
    fprintf(stderr, "xdnd-drop: the window takes no drops\n");
    return 1;
  }
  /* Both sides must speak the same version, so a target that announces a newer one is addressed
     with version 5. */
  if (version > 5) version = 5;

  XWindowAttributes attributes;
  XGetWindowAttributes(display, target, &attributes);
  if (!at) {
    x = attributes.width / 2;
    y = attributes.height / 2;
  }
  int rootX = 0, rootY = 0;
  Window child;
  /* XdndPosition carries root-window coordinates, while x and y so far count from the target's own
     corner. */
  XTranslateCoordinates(display, target, root, x, y, &rootX, &rootY, &child);

  /* The window is not mapped: it serves as the address for the target's replies and as owner of
     the selection. It owns the selection before XdndEnter goes out, because the target may ask for
     the data from then on. */
  Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, source, CurrentTime);
  /* The version sits in the top byte, so 5 becomes 0x05000000. The low bit stays clear, which says
     that the types offered are the ones listed in this message, here one and two empty places. */
  send(display, target, atom(display, "XdndEnter"), (long)source, version << 24, (long)uriList, None, None);
  /* The point is packed with x in the high 16 bits and y in the low 16: (300, 200) becomes 300 *
     65536 + 200 = 19661000. */
  send(display, target, atom(display, "XdndPosition"), (long)source, 0, ((long)rootX << 16) | rootY, CurrentTime, (long)copy);

  int dropped = 0, accepted = 0;
  XEvent event;
  /* Replies are handled in whatever order they come, since a target may request the data before or
     after the drop. The dropped flag keeps a repeated XdndStatus from sending a second XdndDrop. */
  while (next_event(display, &event)) {
    if (event.type == ClientMessage && event.xclient.message_type == atom(display, "XdndStatus") && !dropped) {
      /* Bit 0 tells whether the target would take a drop at this point. A refusal is a valid
         result, so it ends with exit code 0. */
      if (!(event.xclient.data.l[1] & 1)) {
        send(display, target, atom(display, "XdndLeave"), (long)source, 0, 0, 0, 0);
        printf("refused\n");
        return 0;
      }
      dropped = 1;
      send(display, target, atom(display, "XdndDrop"), (long)source, 0, CurrentTime, 0, 0);
    } else if (event.type == SelectionRequest) {
      XSelectionRequestEvent* request = &event.xselectionrequest;
      XEvent answer;
      memset(&answer, 0, sizeof answer);
      answer.xselection.type = SelectionNotify;
      answer.xselection.requestor = request->requestor;
      answer.xselection.selection = request->selection;
      answer.xselection.target = request->target;
      answer.xselection.time = request->time;
      /* A property of None tells the requestor that the conversion failed; it remains so for any
         type other than text/uri-list. The notification is sent either way, so that the requestor
         is not left waiting. */
      answer.xselection.property = None;
      if (request->target == uriList) {
        /* Old clients may leave the property unset; by convention the target atom then names the
           property to write. */
        Atom property = request->property != None ? request->property : request->target;
        XChangeProperty(display, request->requestor, property, uriList, 8, PropModeReplace, (unsigned char*)list,
                        (int)strlen(list));
        answer.xselection.property = property;
      }
      XSendEvent(display, request->requestor, False, NoEventMask, &answer);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == atom(display, "XdndFinished")) {
      /* The success bit exists from version 5 on. With version 4, for example, the finished
         message alone counts as accepted. */
      accepted = version < 5 || (event.xclient.data.l[1] & 1);
      printf(accepted ? "accepted\n" : "refused\n");
      XCloseDisplay(display);
      return 0;
    }
  }
  fprintf(stderr, "xdnd-drop: the window did not answer\n");
  return 1;
}
