// GTK's own file chooser in the running client: the macro list's import opens it over the list,
// in the desktop's theme, although the client starts GTK without the theme (its own windows paint
// every pixel themselves) and reads it only once its first window has painted. The theme shows
// as light backgrounds and the coloured row of the place chosen in the side bar; without it the
// chooser draws no backgrounds at all, its text on the bare black of its X window. Escape closes
// it and imports nothing, and the list still closes by its close control.
#include <chrono>
#include <cstdint>
#include <string>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

constexpr const char* kImportTitle = "选择要导入的宏文件";

// Share of the pixels in `area` that are light and grey, as a themed dialog's backgrounds are.
double lightShare(const XScreen& screen, Rect area) {
  const auto pixels = screen.pixels(area);
  if (pixels.empty()) return 0;
  std::size_t light = 0;
  for (const std::uint32_t p : pixels) {
    const int r = static_cast<int>(p >> 16 & 0xFF), g = static_cast<int>(p >> 8 & 0xFF), b = static_cast<int>(p & 0xFF);
    if (r >= 220 && g >= 220 && b >= 220) ++light;
  }
  return static_cast<double>(light) / static_cast<double>(pixels.size());
}

TEST_F(Journey, TheMacroImportChooserShowsInTheDesktopThemeAndEscapeClosesIt) {
  openMainWindow();
  clickControl("MainForm", "btn_macro_recording");
  ASSERT_TRUE(waitWindow("MacroRecordingFrom")) << "no macro list after its button";
  const std::size_t listed = controls("MacroRecordingFrom", "label_macro_recording_name").size();

  clickControl("MacroRecordingFrom", "btn_macro_import");
  Rect chooser;
  ASSERT_TRUE(waitFor([&] { return !(chooser = screen_.shownWindowTitled(kImportTitle)).empty(); }))
      << "no file chooser after the import button (the screen: " << saveScreen("no-chooser").string() << ")";
  // Until it has painted, the windows under it show where it is.
  const Rect sideBarTop{chooser.x, chooser.y, chooser.w * 15 / 100, chooser.h * 12 / 100};
  EXPECT_TRUE(waitFor([&] { return strongColourShare(sideBarTop) > 0.15 && lightShare(screen_, chooser) > 0.5; }, 15s))
      << "the chooser is not drawn in the theme: " << strongColourShare(sideBarTop) << " of its side bar's top is "
      << "coloured and " << lightShare(screen_, chooser) << " of it is light (the screen: "
      << saveScreen("chooser").string() << ")";

  screen_.keys("Escape");
  EXPECT_TRUE(waitFor([&] { return screen_.shownWindowTitled(kImportTitle).empty(); }, 15s))
      << "Escape left the chooser open";
  EXPECT_EQ(controls("MacroRecordingFrom", "label_macro_recording_name").size(), listed);
  clickControl("MacroRecordingFrom", "closebtn");
  EXPECT_TRUE(waitWindowGone("MacroRecordingFrom"));
}

}  // namespace
}  // namespace journey
