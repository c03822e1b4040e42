// Phone windows of the three kinds of backends opened by a double click on their card, then used
// as a person does: a click on the title bar, a drag of the title bar, minimised and restored,
// maximised and restored with the window's own buttons, and the phone turned sideways. After
// each step the phone's picture shows upright and whole inside the window, a click on it lands on
// the phone at the pixel clicked, and the window lies inside the screen; closing ends the stream.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

// The still picture of a simulated phone: eight upright bars across its width, left to right.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

bool looksLike(std::uint32_t pixel, Rgb c) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  constexpr int kSlack = 72;  // the stream's compression and the window's scaling
  return std::abs(r - c.r) <= kSlack && std::abs(g - c.g) <= kSlack && std::abs(b - c.b) <= kSlack;
}

// The largest rectangle of the phone's shape centred in the video area, as the renderer fits it.
Rect pictureIn(Rect area, bool landscape) {
  const double aspect = landscape ? 16.0 / 9.0 : 9.0 / 16.0;
  int w = static_cast<int>(area.h * aspect), h = area.h;
  if (w > area.w) {
    w = area.w;
    h = static_cast<int>(area.w / aspect);
  }
  return {area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
}

bool touchNear(const std::string& line, int action, double x, double y, int width, int height) {
  int gotAction = -1, id = -1, gotX = -1, gotY = -1;
  if (std::sscanf(line.c_str(), "touch %d %d:%d,%d", &gotAction, &id, &gotX, &gotY) != 4) return false;
  return gotAction == action && std::abs(gotX - x) <= 0.02 * width && std::abs(gotY - y) <= 0.02 * height;
}

bool inside(Rect inner, Rect outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

std::string describe(Rect r) {
  std::ostringstream out;
  out << r.w << "x" << r.h << " at " << r.x << "," << r.y;
  return out.str();
}

// The test's stand-in for a window manager: minimising takes a top-level window off the screen
// and restoring brings it back on top, as a desktop does for its task bar.
class WindowManagerHand {
 public:
  WindowManagerHand() : display_(XOpenDisplay(nullptr)) {}
  ~WindowManagerHand() {
    if (display_) XCloseDisplay(display_);
  }
  WindowManagerHand(const WindowManagerHand&) = delete;
  WindowManagerHand& operator=(const WindowManagerHand&) = delete;

  bool minimise(Rect where) {
    window_ = topLevelAt(where);
    if (!window_) return false;
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    return true;
  }
  void restore() {
    if (!window_) return;
    XMapRaised(display_, window_);
    XSync(display_, False);
  }

 private:
  // The shown top-level X window that covers exactly that rectangle.
  ::Window topLevelAt(Rect where) {
    if (!display_) return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
      if (a.x == where.x && a.y == where.y && a.width == where.w && a.height == where.h) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  Display* display_ = nullptr;
  ::Window window_ = 0;
};

class PhoneWindowJourney : public Journey {
 protected:
  // Where the window shows the phone's picture now.
  Rect picture(const PhoneKind& kind, bool landscape) {
    const auto video = controls(kind.window, kind.video);
    return video.empty() ? Rect{} : pictureIn(video.front().rect, landscape);
  }

  // What is wrong with the picture, or nothing: it shows the phone's bars upright and whole.
  std::string pictureProblem(const PhoneKind& kind, bool landscape) {
    const Rect shown = picture(kind, landscape);
    if (shown.empty()) return "no video area";
    for (double fy : {0.15, 0.5, 0.85}) {
      for (int bar = 0; bar < 8; ++bar) {
        const Point at = shown.at((bar + 0.5) / 8.0, fy);
        const auto pixel = screen_.pixels({at.x, at.y, 1, 1});
        if (pixel.empty() || !looksLike(pixel.front(), kBars[bar])) {
          std::ostringstream out;
          out << "bar " << bar << " at " << at.x << "," << at.y << " of the picture " << describe(shown) << " shows #"
              << std::hex << (pixel.empty() ? 0u : pixel.front());
          return out.str();
        }
      }
    }
    return {};
  }

  void expectPicture(const PhoneKind& kind, bool landscape, const std::string& step) {
    std::string problem;
    EXPECT_TRUE(waitFor([&] { return (problem = pictureProblem(kind, landscape)).empty(); }, 15s))
        << "after " << step << " the phone's picture is not upright and whole: " << problem;
  }

  // A click at fractions of the picture reaches the phone as a touch at that pixel of its screen.
  void expectClickLands(const PhoneKind& kind, const std::string& padCode, bool landscape, double fx, double fy,
                        const std::string& step) {
    const int width = landscape ? kPhoneHeight : kPhoneWidth, height = landscape ? kPhoneWidth : kPhoneHeight;
    const std::size_t before = service_.phoneInput(padCode).size();
    screen_.click(picture(kind, landscape).at(fx, fy));
    const double x = fx * width, y = fy * height;
    const auto lines = waitPhoneInput(padCode, [&](const auto& all) {
      return std::any_of(all.begin() + static_cast<long>(std::min(before, all.size())), all.end(),
                         [&](const auto& l) { return touchNear(l, 0, x, y, width, height); });
    });
    EXPECT_TRUE(std::any_of(lines.begin() + static_cast<long>(std::min(before, lines.size())), lines.end(),
                            [&](const auto& l) { return touchNear(l, 0, x, y, width, height); }))
        << "after " << step << " a click did not touch the phone near (" << x << ", " << y << ")";
  }

  void expectInsideScreen(const PhoneKind& kind, const std::string& step) {
    const Rect screen{0, 0, screen_.width(), screen_.height()};
    const auto w = window(kind.window);
    ASSERT_TRUE(w) << "no phone window after " << step;
    EXPECT_TRUE(inside(w->rect, screen)) << "after " << step << " the window lies at " << describe(w->rect);
    for (const char* bar : {"right_panel", "nav_bar", "box_tool", "btn_close"}) {
      for (const auto& c : controls(kind.window, bar)) {
        if (!c.shown) continue;
        EXPECT_TRUE(inside(c.rect, screen)) << "after " << step << " " << bar << " lies at " << describe(c.rect);
      }
    }
  }

  Rect windowRect(const PhoneKind& kind) {
    const auto w = window(kind.window);
    return w ? w->rect : Rect{};
  }

  void walkThrough(const PhoneKind& kind) {
    openMainWindow();
    if (HasFatalFailure()) return;
    Phone phone;
    // A card at least half of which shows.
    const auto card = scrollToCard(kind, &phone, 0.5);
    const std::string padCode = phone.padCode;
    ASSERT_TRUE(card) << "no card of a running " << kind.window << " phone";
    // The phone shows its still picture of upright bars, which tells upright and whole apart.
    Json::Value on;
    on["on"] = true;
    service_.send("POST", "/_test/phone/" + padCode + "/still", on);

    // A double click asks to open the window twice: the second brings the open window forward.
    screen_.doubleClick(card->shownRect.centre());
    ASSERT_TRUE(waitWindow(kind.window, 30s)) << "no phone window after a double click on its card";
    expectPicture(kind, false, "opening");
    expectInsideScreen(kind, "opening");
    expectClickLands(kind, padCode, false, 0.3, 0.25, "opening");

    Rect at = windowRect(kind);
    screen_.click({at.x + at.w / 2, at.y + 8});
    expectPicture(kind, false, "a click on the title bar");
    expectClickLands(kind, padCode, false, 0.7, 0.6, "a click on the title bar");

    at = windowRect(kind);
    const Point grip{at.x + at.w / 3, at.y + 20};
    const int dx = at.x > screen_.width() / 2 ? -160 : 160, dy = at.y > 60 ? -40 : 40;
    screen_.drag(grip, {grip.x + dx, grip.y + dy});
    EXPECT_TRUE(waitFor([&] {
      const Rect now = windowRect(kind);
      return now.x == at.x + dx && now.y == at.y + dy;
    }, 10s)) << "the window did not follow its title bar: " << describe(windowRect(kind));
    expectPicture(kind, false, "moving the window");
    expectInsideScreen(kind, "moving the window");
    expectClickLands(kind, padCode, false, 0.5, 0.8, "moving the window");

    WindowManagerHand desktop;
    ASSERT_TRUE(desktop.minimise(windowRect(kind))) << "the phone window's X window was not found";
    EXPECT_TRUE(waitFor([&] { return !pictureProblem(kind, false).empty(); }, 10s))
        << "the picture stayed on the screen when its window was minimised";
    desktop.restore();
    expectPicture(kind, false, "minimising and restoring");
    expectClickLands(kind, padCode, false, 0.2, 0.7, "minimising and restoring");

    clickControl(kind.window, "btn_max");
    EXPECT_TRUE(waitControl(kind.window, "btn_restore", {}, 10s)) << "the window did not maximise";
    expectPicture(kind, false, "maximising");
    expectInsideScreen(kind, "maximising");
    expectClickLands(kind, padCode, false, 0.6, 0.4, "maximising");
    clickControl(kind.window, "btn_restore");
    EXPECT_TRUE(waitControl(kind.window, "btn_max", {}, 10s)) << "the window did not restore";
    expectPicture(kind, false, "restoring");
    expectInsideScreen(kind, "restoring");

    Json::Value turn;
    turn["degrees"] = 90;
    service_.send("POST", "/_test/phone/" + padCode + "/rotate", turn);
    EXPECT_TRUE(waitFor([&] {
      const Rect now = windowRect(kind);
      return now.w > now.h;
    }, 15s)) << "the window did not turn with the phone: " << describe(windowRect(kind));
    expectPicture(kind, true, "turning the phone");
    expectInsideScreen(kind, "turning the phone");
    expectClickLands(kind, padCode, true, 0.25, 0.3, "turning the phone");
    expectClickLands(kind, padCode, true, 0.8, 0.75, "turning the phone");

    at = windowRect(kind);
    screen_.click({at.x + at.w / 2, at.y + 8});
    expectPicture(kind, true, "a click on the turned window's title bar");
    expectClickLands(kind, padCode, true, 0.6, 0.5, "a click on the turned window's title bar");

    clickControl(kind.window, "btn_close");
    EXPECT_TRUE(waitWindowGone(kind.window));
    EXPECT_TRUE(waitFor([&] {
      const auto streams = service_.phoneStreams(padCode);
      return std::find(streams.begin(), streams.end(), "close control") != streams.end();
    }, 15s)) << "the phone's control stream stayed open";
  }
};

TEST_F(PhoneWindowJourney, BaiduPhoneKeepsItsPictureAndTouchesThroughEverythingAPersonDoesWithItsWindow) {
  walkThrough(baiduPhones());
}

TEST_F(PhoneWindowJourney, VolcanoPhoneKeepsItsPictureAndTouchesThroughEverythingAPersonDoesWithItsWindow) {
  walkThrough(volcanoPhones("2"));
}

TEST_F(PhoneWindowJourney, VolcanoType4PhoneKeepsItsPictureAndTouchesThroughEverythingAPersonDoesWithItsWindow) {
  walkThrough(volcanoPhones("4"));
}

}  // namespace
}  // namespace journey
