#pragma once
// The program's real theme, started as the program starts the kit, and each of its skins built
// in the kind of window that shows it, so that checks read the controls the program gets.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kit/headless/driver.h"

namespace ui {
class Window;
}

namespace skins {

// A skin built in a window of its own, and the kit's error lines logged while it was built.
struct BuiltSkin {
  ui::Window* window = nullptr;  // the theme's; nullptr when the window could not be made
  std::vector<std::string> errors;
};

class Theme {
 public:
  // Headless, with the program's control factory; the kit reads global.xml first.
  Theme();
  ~Theme();
  Theme(const Theme&) = delete;
  Theme& operator=(const Theme&) = delete;

  // Every skin file of the theme but global.xml, relative to the theme folder ("kavo/x.xml").
  static std::vector<std::string> skinFiles();
  // The theme folder in the source tree.
  static std::string themeFolder();

  // Kit errors logged while global.xml was read.
  const std::vector<std::string>& startErrors() const { return startErrors_; }
  // The skin built once, the way the program shows it: a menu in the kit's menu window, any
  // other skin (a menu row too) in a window whose skin folder is the skin's top folder.
  const BuiltSkin& build(const std::string& skin);

 private:
  std::vector<std::string> takeErrors();

  ui::headless::UiThread ui_;
  std::mutex errorsLock_;
  std::vector<std::string> errors_;
  std::vector<std::string> startErrors_;
  std::map<std::string, BuiltSkin> built_;
};

}  // namespace skins
