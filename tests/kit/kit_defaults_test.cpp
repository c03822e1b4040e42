// What every window gets from the kit without asking: a button's text in its middle, a check
// box's box, and a way out of a dialog by Escape as by its close control.
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kit_fixture.h"
#include "platform/kit/label.h"
#include "platform/kit/render.h"
#include "platform/kit/window_impl_base.h"

namespace {

constexpr WPARAM kDefaultsEscape = 0x1B;

class DefaultsForm : public ui::WindowImplBase {
 public:
  explicit DefaultsForm(std::wstring skin = L"defaults.xml", bool* gone = nullptr) : skin_(std::move(skin)), gone_(gone) {}
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return skin_; }
  std::wstring GetWindowClassName() const override { return L"DefaultsForm"; }
  bool ClosesOnEscape() const override { return escape_closes && WindowImplBase::ClosesOnEscape(); }
  void OnFinalMessage(HWND hwnd) override {
    if (gone_) *gone_ = true;
    WindowImplBase::OnFinalMessage(hwnd);
  }
  bool escape_closes = true;

 private:
  std::wstring skin_;
  bool* gone_;
};

// The painted client area of a window.
class DefaultsPicture {
 public:
  explicit DefaultsPicture(ui::Window* window) {
    // ctest runs the cases side by side: each process paints into a file of its own.
    const std::string path = ::testing::TempDir() + "/kit_defaults_" + std::to_string(::getpid()) + ".png";
    EXPECT_TRUE(ui::headless::RenderToPng(window, path));
    surface_ = cairo_image_surface_create_from_png(path.c_str());
    std::remove(path.c_str());
  }
  ~DefaultsPicture() { cairo_surface_destroy(surface_); }
  std::uint32_t at(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }
  // Bounds of the pixels inside rc that are not white; empty when there are none.
  ui::UiRect ink(const ui::UiRect& rc) const {
    ui::UiRect r{1 << 20, 1 << 20, -1, -1};
    for (int y = rc.top; y < rc.bottom; ++y) {
      for (int x = rc.left; x < rc.right; ++x) {
        if ((at(x, y) & 0xFFFFFF) == 0xFFFFFF) continue;
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
      }
    }
    return r.right < 0 ? ui::UiRect() : r;
  }
  // DefaultsPicture inside rc of that colour.
  int count(const ui::UiRect& rc, std::uint32_t color) const {
    int n = 0;
    for (int y = rc.top; y < rc.bottom; ++y) {
      for (int x = rc.left; x < rc.right; ++x) n += at(x, y) == color;
    }
    return n;
  }

 private:
  cairo_surface_t* surface_ = nullptr;
};

class KitDefaultsTest : public KitTest {
 protected:
  DefaultsForm* Open(HWND owner = nullptr, DWORD style = WS_POPUP, std::wstring skin = L"defaults.xml",
                     bool* gone = nullptr) {
    auto* form = new DefaultsForm(std::move(skin), gone);
    form->Create(owner, L"DefaultsForm", style, 0);
    form->ShowWindow();
    return form;
  }
};

TEST_F(KitDefaultsTest, AButtonsTextIsCentredUnlessItsSkinAlignsIt) {
  DefaultsForm* form = Open();
  auto* centred = ui::findControl<ui::Button>(form, L"btn_centred");
  auto* left = ui::findControl<ui::Button>(form, L"btn_left");
  auto* check = ui::findControl<ui::CheckBox>(form, L"chk_no_box");
  ASSERT_TRUE(centred && left && check);
  const DefaultsPicture pixels(form);
  const ui::UiRect inCentre = pixels.ink(centred->GetPos());
  const ui::UiRect atLeft = pixels.ink(left->GetPos());
  ASSERT_FALSE(inCentre.IsRectEmpty());
  ASSERT_FALSE(atLeft.IsRectEmpty());
  const int centre = (centred->GetPos().left + centred->GetPos().right) / 2;
  EXPECT_LE(std::abs((inCentre.left + inCentre.right) / 2 - centre), 3);
  EXPECT_LE(atLeft.left - left->GetPos().left, 3) << "the skin's align=\"left\" was overruled";
  // A check box's text stays beside its box.
  EXPECT_FALSE(check->GetTextStyle() & ui::DT_CENTER);
  form->DestroyWindow();
}

TEST_F(KitDefaultsTest, ACheckBoxWithoutPicturesDrawsItsBox) {
  DefaultsForm* form = Open();
  auto* plain = ui::findControl<ui::CheckBox>(form, L"chk_plain");
  auto* pictured = ui::findControl<ui::CheckBox>(form, L"chk_pictured");
  auto* noBox = ui::findControl<ui::CheckBox>(form, L"chk_no_box");
  ASSERT_TRUE(plain && pictured && noBox);
  // Room for the box before the text; none where the skin draws the state or says no box.
  EXPECT_EQ(plain->GetPos().GetWidth(), noBox->GetPos().GetWidth() + ui::internal::kCheckBoxBoxRoom);
  EXPECT_EQ(pictured->GetPos().GetWidth(), noBox->GetPos().GetWidth());

  const auto boxOf = [](ui::Control* c) {
    const ui::UiRect rc = c->GetPos();
    return ui::UiRect{rc.left, rc.top, rc.left + 16, rc.bottom};
  };
  {
    const DefaultsPicture unticked(form);
    const ui::UiRect outline = unticked.ink(boxOf(plain));
    EXPECT_GE(outline.GetWidth(), 14) << "no box before the text";
    EXPECT_GE(outline.GetHeight(), 14);
  }
  for (auto* c : {plain, pictured, noBox}) c->Selected(true, false);
  const DefaultsPicture ticked(form);
  constexpr std::uint32_t kTickFill = 0xFF1664FF;
  EXPECT_GT(ticked.count(boxOf(plain), kTickFill), 50) << "the ticked box is not filled";
  EXPECT_EQ(ticked.count(boxOf(pictured), kTickFill), 0);
  EXPECT_EQ(ticked.count(boxOf(noBox), kTickFill), 0);
  form->DestroyWindow();
}

// Escape and the close control, for each kind of window: a dialog goes (and its modal owner
// takes clicks again); a window of no owner, a dialog whose close control is hidden and one that
// keeps its keys stay.
TEST_F(KitDefaultsTest, EscapeLeavesADialogAsItsCloseControlDoes) {
  DefaultsForm* owner = Open();
  const HWND ownerHwnd = owner->GetHWND();
  const struct Case {
    const char* what;
    HWND owner;
    DWORD style;
    const wchar_t* skin;
    bool useCloseControl;
    bool hideCloseControl;
    bool keepsKeys;
    bool goes;
  } cases[] = {
      {"Escape, close control", ownerHwnd, WS_POPUP, L"defaults.xml", false, false, false, true},
      {"click on the close control", ownerHwnd, WS_POPUP, L"defaults.xml", true, false, false, true},
      {"Escape, system menu only", ownerHwnd, WS_POPUP | WS_CAPTION | WS_SYSMENU, L"plain.xml", false, false, false, true},
      {"Escape, owned popup without close control", ownerHwnd, WS_POPUP, L"plain.xml", false, false, false, false},
      {"Escape, close control hidden", ownerHwnd, WS_POPUP, L"defaults.xml", false, true, false, false},
      {"Escape, window keeps its keys", ownerHwnd, WS_POPUP, L"defaults.xml", false, false, true, false},
      {"Escape, window of no owner", nullptr, WS_POPUP | WS_SYSMENU, L"defaults.xml", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool gone = false;
    DefaultsForm* form = Open(c.owner, c.style, c.skin, &gone);
    if (c.owner) form->ShowModalFake(c.owner);
    form->escape_closes = !c.keepsKeys;
    if (c.hideCloseControl) form->FindControl(L"closebtn")->SetVisible(false);
    if (c.useCloseControl) {
      ASSERT_TRUE(ui::headless::Click(form->FindControl(L"closebtn")));
    } else {
      ui::headless::PressKey(form, kDefaultsEscape);
    }
    ui_.RunUntilIdle();
    EXPECT_EQ(gone, c.goes);
    if (gone) {
      EXPECT_TRUE(owner->IsWindowEnabled()) << "the owner was left disabled";
    } else {
      form->DestroyWindow();
    }
  }
  owner->DestroyWindow();
}

TEST_F(KitDefaultsTest, EscapeRunsTheWindowsOwnCloseHandler) {
  DefaultsForm* owner = Open();
  bool gone = false;
  DefaultsForm* form = Open(owner->GetHWND(), WS_POPUP, L"defaults.xml", &gone);
  int asked = 0;
  // The window's own answer to its close control (a window attaches it in InitWindow, before the
  // kit would give the control its default): Escape runs it, and the kit closes nothing itself.
  ui::Control* close = form->FindControl(L"closebtn");
  close->DetachEvent(ui::kEventClick);
  close->AttachEvent(ui::kEventClick, [&](ui::EventArgs*) { return ++asked, true; });
  ui::headless::PressKey(form, kDefaultsEscape);
  ui_.RunUntilIdle();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(gone) << "the kit closed a dialog whose close control answers itself";
  form->DestroyWindow();
  owner->DestroyWindow();
}

}  // namespace
