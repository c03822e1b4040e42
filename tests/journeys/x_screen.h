#pragma once
// The test's own hands and eyes on the X display: real input through XTest (the server takes
// it as it takes a person's mouse and keyboard) and the pixels the screen shows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "journey_types.h"

struct _XDisplay;

namespace journey {

class XScreen {
 public:
  XScreen();
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool ok() const { return display_ != nullptr; }
  int width() const;
  int height() const;

  void moveTo(Point at);
  void click(Point at, int button = 1);
  void doubleClick(Point at);
  // `steps` turns of the wheel (button 4 up, 5 down) at one spot, as a quick flick of it.
  void wheel(Point at, int button, int steps);
  // Button 1 down at `from`, moved in steps to `to`, up there.
  void drag(Point from, Point to, int steps = 12);
  void press(Point at, int button = 1);
  void release(Point at, int button = 1);
  // Printable ASCII, typed key by key with the shift level each character needs.
  void type(const std::string& text);
  // A chord such as "ctrl+v", "Escape" or "Return": modifiers held while the last key taps.
  void keys(const std::string& chord);

  // Where a shown top-level window of that title (UTF-8) is, from any program: empty when none.
  Rect shownWindowTitled(const std::string& title) const;

  // The screen's pixels in `area` as 0xRRGGBB values, row by row.
  std::vector<std::uint32_t> pixels(Rect area) const;
  // The whole screen (or `area`) saved as a PNG file.
  bool savePng(const std::filesystem::path& path, Rect area = {}) const;

 private:
  void tapKey(const std::string& keysymName, bool shift);
  void sync() const;

  _XDisplay* display_ = nullptr;
};

}  // namespace journey
