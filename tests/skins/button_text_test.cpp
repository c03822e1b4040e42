// Every button of the theme that is wider than its text shows the text in its middle: each such
// button of each skin is drawn alone at its skin's size, font, padding and alignment, and the ink
// of its text is found against the same button drawn without text.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/window.h"
#include "skin_theme.h"

namespace {

constexpr int kMargin = 8;
constexpr int kTolerance = 3;

void walk(ui::Control* control, const std::function<void(ui::Control*)>& visit) {
  visit(control);
  if (auto* box = dynamic_cast<ui::Box*>(control)) {
    for (ui::Control* child : box->items()) walk(child, visit);
  }
}

// The client area of a window, painted.
class Picture {
 public:
  explicit Picture(ui::Window* window) {
    // ctest runs the cases side by side: each process paints into a file of its own.
    const std::string path = ::testing::TempDir() + "/button_text_" + std::to_string(::getpid()) + ".png";
    EXPECT_TRUE(ui::headless::RenderToPng(window, path));
    surface_ = cairo_image_surface_create_from_png(path.c_str());
    std::remove(path.c_str());
  }
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  std::uint32_t at(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }

 private:
  cairo_surface_t* surface_ = nullptr;
};

// The bounds of the pixels that differ between the two pictures; nothing when none does.
std::optional<ui::UiRect> inkBetween(const Picture& with, const Picture& without) {
  ui::UiRect ink{1 << 20, 1 << 20, -1, -1};
  for (int y = 0; y < std::min(with.height(), without.height()); ++y) {
    for (int x = 0; x < std::min(with.width(), without.width()); ++x) {
      if (with.at(x, y) == without.at(x, y)) continue;
      ink.left = std::min(ink.left, x);
      ink.top = std::min(ink.top, y);
      ink.right = std::max(ink.right, x + 1);
      ink.bottom = std::max(ink.bottom, y + 1);
    }
  }
  if (ink.right < 0) return std::nullopt;
  return ink;
}

// One button of a skin, drawn alone in a window of its own.
class Stage {
 public:
  Stage(const ui::Button& original, int width, int height) {
    window_.Create(nullptr, L"ButtonStage", WS_POPUP, 0, {0, 0, width + 2 * kMargin, height + 2 * kMargin});
    auto* root = new ui::Box();
    root->SetAttribute(L"bkcolor", L"#FFFFFFFF");
    button_ = new ui::Button();
    button_->SetFixedWidth(width);
    button_->SetFixedHeight(height);
    button_->SetMargin({kMargin, kMargin, 0, 0}, false);
    button_->SetFont(original.GetFont());
    button_->SetTextStyle(original.GetTextStyle());
    button_->SetTextPadding(original.GetTextPadding(), false);
    button_->SetStateTextColor(ui::kControlStateNormal, L"#FF000000");
    root->Add(button_);
    window_.AttachDialog(root);
    window_.ShowWindow(true, false);
  }
  ~Stage() { window_.DestroyWindow(); }
  ui::Button& button() { return *button_; }
  ui::Window& window() { return window_; }
  ui::UiRect place() const { return {kMargin, kMargin, kMargin + button_->GetFixedWidth(), kMargin + button_->GetFixedHeight()}; }

 private:
  ui::Window window_;
  ui::Button* button_ = nullptr;
};

TEST(ButtonText, EveryButtonWiderThanItsTextShowsItInTheMiddle) {
  skins::Theme theme;
  std::set<std::string> skinsWithButtons;
  int checked = 0;
  for (const std::string& skin : skins::Theme::skinFiles()) {
    const skins::BuiltSkin& built = theme.build(skin);
    if (!built.window || !built.window->GetRoot()) continue;  // the build check names it
    walk(built.window->GetRoot(), [&](ui::Control* control) {
      auto* button = dynamic_cast<ui::Button*>(control);
      if (!button || button->GetType() != L"Button" || button->GetText().empty()) return;
      // Fixed-width buttons, and those a minimum width makes wider than their text.
      const int width = button->GetFixedWidth() > 0 ? button->GetFixedWidth() : button->GetMinWidth();
      if (width <= 0) return;
      const int height = button->GetFixedHeight() > 0 ? button->GetFixedHeight() : 32;
      SCOPED_TRACE(skin + " " + ui::WideToUtf8(button->GetName()) + " \"" + button->GetUTF8Text() + "\"");
      Stage stage(*button, width, height);
      stage.button().SetText(L"");
      const Picture without(&stage.window());
      stage.button().SetText(button->GetText());
      const Picture with(&stage.window());
      const auto ink = inkBetween(with, without);
      ASSERT_TRUE(ink) << "the text draws nothing";
      const ui::UiRect place = stage.place();
      const int dx = (ink->left + ink->right) - (place.left + place.right);
      const int dy = (ink->top + ink->bottom) - (place.top + place.bottom);
      EXPECT_LE(std::abs(dx), 2 * kTolerance)
          << "the text's centre is " << dx / 2.0 << " px beside the button's (ink " << ink->left << ".." << ink->right
          << " in " << place.left << ".." << place.right << ")";
      EXPECT_LE(std::abs(dy), 2 * kTolerance)
          << "the text's centre is " << dy / 2.0 << " px above or below the button's (ink " << ink->top << ".."
          << ink->bottom << " in " << place.top << ".." << place.bottom << ")";
      skinsWithButtons.insert(skin);
      ++checked;
    });
  }
  // A walk that found no button would pass whatever the skins say.
  EXPECT_GT(checked, 0);
  std::cout << checked << " buttons in " << skinsWithButtons.size() << " skins\n";
}

}  // namespace
