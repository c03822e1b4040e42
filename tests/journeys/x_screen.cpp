/*
 * Sends mouse and keyboard input to the X server through XTest and reads window positions and
 * pixels back, over one display connection held from constructor to destructor. Pointer actions
 * first move, then press or release, and end in sync, which pushes the requests through and pauses
 * so that the client sees them apart. Text becomes keysym names, then keycodes, then key events
 * with shift held where the key needs it. Saving a picture builds on the pixel reader, and both
 * clip to the screen in the same way. Input needs an open display, so ok() comes first; the
 * queries give zero or empty without one.
 */
#include "x_screen.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <algorithm>
#include <thread>

#include "tests/support/deadline.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

// A person's hand is not instant either: the client sees a press and its release as two events
// even when its loop is slow to read them.
constexpr auto kBetweenEvents = 15ms;

// Letters and digits are their own keysym names; space, newline and tab go by words.
std::string keysymFor(char c) {
  switch (c) {
    case ' ': return "space";
    case '\n': return "Return";
    case '\t': return "Tab";
    default: return std::string(1, c);
  }
}

}  // namespace

std::chrono::milliseconds stretched(std::chrono::milliseconds base) { return test_support::stretched(base); }

// Polls every 20 ms on the caller's thread, so the condition must bear being asked many times. The
// last call after the deadline catches a change made during the final sleep, and gives a zero wait
// one check.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds base) {
  const auto end = std::chrono::steady_clock::now() + stretched(base);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

namespace {
// A window that went between a question and its answer is no reason to end the test.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

XScreen::XScreen() {
  // A null name means the display in the DISPLAY variable; on failure the pointer stays null and
  // ok() is false.
  display_ = XOpenDisplay(nullptr);
  // The handler holds for the whole process and replaces Xlib's own, which would end the program
  // on an error.
  XSetErrorHandler(ignoreXError);
}

XScreen::~XScreen() {
  if (display_) XCloseDisplay(display_);
}

int XScreen::width() const { return display_ ? DisplayWidth(display_, DefaultScreen(display_)) : 0; }
int XScreen::height() const { return display_ ? DisplayHeight(display_, DefaultScreen(display_)) : 0; }

void XScreen::sync() const {
  // Returns once the server has handled the requests sent so far; False keeps events already
  // queued.
  XSync(display_, False);
  std::this_thread::sleep_for(kBetweenEvents);
}

void XScreen::moveTo(Point at) {
  // The last argument of the XTest calls is a delay in milliseconds, and CurrentTime is 0, so
  // events go out at once.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), at.x, at.y, CurrentTime);
  sync();
}

// Leaves the button held until a matching release.
void XScreen::press(Point at, int button) {
  moveTo(at);
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  sync();
}

void XScreen::release(Point at, int button) {
  moveTo(at);
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  sync();
}

void XScreen::click(Point at, int button) {
  press(at, button);
  // Released without another move, so no motion comes between down and up that could pass for a
  // drag.
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  sync();
}

void XScreen::doubleClick(Point at) {
  moveTo(at);
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    // Only a sync here, without the 15 ms pause, to keep the two clicks close enough to count as
    // one double click.
    XSync(display_, False);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  sync();
}

void XScreen::wheel(Point at, int button, int steps) {
  moveTo(at);
  for (int i = 0; i < steps; ++i) {
    // One turn of the wheel is a press and release of its button.
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    XSync(display_, False);
  }
  sync();
}

void XScreen::drag(Point from, Point to, int steps) {
  press(from, 1);
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing makes the last step land exactly on the target: from 10 to 110
    // in 12 steps, x goes 18, 26 and so on up to 110.
    moveTo({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
  }
  release(to, 1);
}

void XScreen::tapKey(const std::string& keysymName, bool shift) {
  const KeySym sym = XStringToKeysym(keysymName.c_str());
  const KeyCode code = XKeysymToKeycode(display_, sym);
  // A keysym that the keyboard layout has on no key is dropped, and nothing is sent.
  if (code == 0) return;
  const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
  sync();
}

void XScreen::type(const std::string& text) {
  for (char c : text) {
    const std::string name = keysymFor(c);
    const KeySym sym = XStringToKeysym(name.c_str());
    // 'A' and 'a' share a key on a usual layout. Its unshifted keysym is 'a', so 'A' differs from
    // it and gets shift, while 'a' does not.
    const KeyCode code = XKeysymToKeycode(display_, sym);
    // The shifted character of a key needs shift held.
    const bool shift = code != 0 && XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
    tapKey(name, shift);
  }
}

void XScreen::keys(const std::string& chord) {
  std::vector<KeyCode> held;
  std::string rest = chord;
  // Cuts off one modifier per pass while something follows the plus: "ctrl+shift+v" holds two keys
  // and leaves "v" to tap.
  for (auto plus = rest.find('+'); plus != std::string::npos && plus + 1 < rest.size(); plus = rest.find('+')) {
    std::string modifier = rest.substr(0, plus);
    rest = rest.substr(plus + 1);
    const char* name = modifier == "ctrl" ? "Control_L" : modifier == "shift" ? "Shift_L" : modifier == "alt" ? "Alt_L" : "";
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name));
    if (code == 0) continue;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    held.push_back(code);
  }
  sync();
  tapKey(rest, false);
  // Let go in reverse order of pressing; a modifier left down would change all later input.
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  sync();
}

Rect XScreen::shownWindowTitled(const std::string& title) const {
  if (!display_) return {};
  const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // Direct children of the root come in stacking order from the bottom, so the lowest shown window
  // with the title wins.
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return {};
  Rect found;
  for (unsigned int i = 0; i < count && found.empty(); ++i) {
    XWindowAttributes a;
    // A window that closed since the query fails here and is passed over.
    if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 4096 bytes of title are read.
    if (XGetWindowProperty(display_, children[i], name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data && format == 8 && std::string(reinterpret_cast<char*>(data), items) == title) {
      found = {a.x, a.y, a.width, a.height};
    }
    // Xlib allocates the property even when the title differs, so it is freed on each pass.
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

std::vector<std::uint32_t> XScreen::pixels(Rect area) const {
  std::vector<std::uint32_t> out;
  // Only what the screen holds: the rest of a window beyond its edge has no pixels.
  const int right = std::min(area.x + area.w, width()), bottom = std::min(area.y + area.h, height());
  // The far edges were taken before x and y move, so the size loses the part cut off: x -10 with
  // width 100 becomes x 0 with width 90.
  area.x = std::max(area.x, 0);
  area.y = std::max(area.y, 0);
  area.w = right - area.x;
  area.h = bottom - area.y;
  if (!display_ || area.empty()) return out;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.w),
                            static_cast<unsigned>(area.h), AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(static_cast<size_t>(area.w) * static_cast<size_t>(area.h));
  for (int y = 0; y < area.h; ++y) {
    // The mask drops bits above the 24 colour bits, so values compare as plain 0xRRGGBB.
    for (int x = 0; x < area.w; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
  }
  XDestroyImage(image);
  return out;
}

bool XScreen::savePng(const std::filesystem::path& path, Rect area) const {
  if (area.empty()) area = {0, 0, width(), height()};
  // Clipped here too, since the rows below are laid out by the clipped width; it must agree with
  // pixels(), and the sizes must be worked out before x and y change.
  area.w = std::min(area.x + area.w, width()) - std::max(area.x, 0);
  area.h = std::min(area.y + area.h, height()) - std::max(area.y, 0);
  area.x = std::max(area.x, 0);
  area.y = std::max(area.y, 0);
  const std::vector<std::uint32_t> shown = pixels(area);
  if (shown.empty()) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.w, area.h);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < area.h; ++y) {
    // Rows are found by cairo's stride, which may be wider than the pixels need.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
    for (int x = 0; x < area.w; ++x) row[x] = shown[static_cast<size_t>(y) * static_cast<size_t>(area.w) + static_cast<size_t>(x)];
  }
  // Cairo must be told that its memory was written directly before it reads the surface.
  cairo_surface_mark_dirty(surface);
  const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}

}  // namespace journey
