#include "x11_close.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

namespace {

// One connection for the whole test: opening one per poll can crowd out the client's own.
// A client's window can go between the listing and the next request about it; Xlib's default
// answer to that BadWindow ends the test program, so errors only fail the request instead.
Display* display() {
  static Display* connection = [] {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return XOpenDisplay(nullptr);
  }();
  return connection;
}

// Calls each with every top-level window of that title; returns how many there were.
int forEachNamed(const std::string& title, const std::function<void(Display*, Window)>& each) {
  Display* d = display();
  if (!d) return 0;
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* name = nullptr;
      std::string windowName;
      if (XGetWindowProperty(d, children[i], netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                             &name) == Success &&
          name) {
        windowName.assign(reinterpret_cast<char*>(name), items);
        XFree(name);
      }
      if (windowName != title) continue;
      each(d, children[i]);
      ++found;
    }
    if (children) XFree(children);
  }
  XFlush(d);
  return found;
}

}  // namespace

int closeWindowsNamed(const std::string& title) {
  return forEachNamed(title, [](Display* d, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
  });
}

int shownWindowsNamed(const std::string& title) {
  int shown = 0;
  forEachNamed(title, [&shown](Display* d, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable) ++shown;
  });
  return shown;
}
