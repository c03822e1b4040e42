// The settings dialog over a real main window: what it shows of the stored settings, the
// shortcut keys it writes itself, the custom width, and every choice forwarded to the main
// window's own handler.
#include <cairo.h>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "shell/settings_form.h"
#include "shell_windows_fixture.h"

namespace main_test {
namespace {

// Within this namespace the fixture hides the dialog class of the same name, hence ::SettingsForm
// wherever the dialog is meant.
class SettingsForm : public ShellWindowsTest {
 protected:
  void SetUp() override {
    ShellWindowsTest::SetUp();
    StorageManager& settings = StorageManager::instance();
    // The settings store is a singleton, so values left by an earlier test would decide what the
    // dialog shows. Without these keys it opens on its defaults.
    for (const char* key : {"upper", "below", "window_size", "window_custom_width", "window_modify_size", "quality_level",
                            "screen_direction", "window_position", "setting_guide_pos", "app_exit", "window_colse_sysn",
                            "simple_mode"}) {
      settings.deleteKey(key);
    }
  }
  ::SettingsForm* openDialog() {
    if (!main_) openMainWatched();
    main_->openSettings();
    ui_->RunUntilIdle();
    return dynamic_cast<::SettingsForm*>(main_->settingsDialog());
  }
  template <typename T = ui::Control>
  T* control(const wchar_t* name) {
    // Needs an open dialog. A missing name or another control type gives null.
    return dynamic_cast<T*>(main_->settingsDialog()->FindControl(name));
  }
  // The second argument asks for the select event, which is what carries the choice to the
  // handlers; without it just the mark would change.
  void select(const wchar_t* name) { control<ui::CheckBox>(name)->Selected(true, true); }
  void closeBox() {
    if (nim_comp::MsgBox* box = systemBox()) box->DestroyWindow();
    ui_->RunUntilIdle();
  }
  // A missing key and a stored empty string both read as empty.
  static std::string stored(const char* key) { return StorageManager::instance().getString(key, ""); }
};

TEST_F(SettingsForm, ShortcutKeysKeepOneLetterOrArrowAndRefuseVAndTheOtherKey) {
  openDialog();
  auto* previous = control<ui::RichEdit>(L"settings_shortcut_previous");
  auto* next = control<ui::RichEdit>(L"settings_shortcut_next");
  EXPECT_TRUE(previous->IsSelfDrawText());
  // The rows run on one edit, each from the state the last one left. Of 1x the digit is dropped
  // and the letter raised to X; of Ab the first letter stays. A lone 1 leaves nothing and empties
  // the stored key too, while v empties the edit but keeps the stored Z.
  const struct {
    const wchar_t* typed;
    const wchar_t* shown;
    const char* upper;
    const wchar_t* notice;
  } steps[] = {
      {L"a", L"A", "A", nullptr},
      {L"Ab", L"A", "A", nullptr},
      {L"1x", L"X", "X", nullptr},
      {L"→", L"→", "→", nullptr},
      {L"1", L"", "", nullptr},
      {L"z", L"Z", "Z", nullptr},
      {L"v", L"", "Z", L"不能使用 V 作为快捷键，请重新设置"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(ui::WideToUtf8(step.typed));
    previous->SetText(step.typed);
    ui_->RunUntilIdle();
    EXPECT_EQ(previous->GetText(), step.shown);
    EXPECT_EQ(stored("upper"), step.upper);
    nim_comp::MsgBox* box = systemBox();
    // No box counts as empty text, so a row without a notice also fails when a box appears.
    EXPECT_EQ(box ? boxText(box) : L"", step.notice ? step.notice : L"");
    closeBox();
  }
  // The next key takes B first; the b then typed into the previous edit is raised to B and
  // collides. That edit is cleared, yet the last accepted Z stays stored.
  next->SetText(L"b");
  ui_->RunUntilIdle();
  EXPECT_EQ(stored("below"), "B");
  previous->SetText(L"b");
  ui_->RunUntilIdle();
  ASSERT_NE(systemBox(), nullptr);
  EXPECT_EQ(boxText(systemBox()), L"与其他快捷键冲突，请重新设置");
  EXPECT_EQ(previous->GetText(), L"");
  EXPECT_EQ(stored("upper"), "Z");
  closeBox();
  // Eight texts went into this edit and five reports are expected, so a report does not follow
  // from every text set.
  EXPECT_EQ(clicksOf("PC_CLICK_SETTINGS_HOTKEY_PREV_DEVICE"), 5);
  EXPECT_EQ(clicksOf("PC_CLICK_SETTINGS_HOTKEY_NEXT_DEVICE"), 1);
}

TEST_F(SettingsForm, TheCustomWidthIsCleanedAndAppliedOnEnterLeavingOrDone) {
  // The digits are kept and the number is held between 160 and 999: 12ab5 gives 125, raised to
  // 160, and 4000 is lowered to 999. Text without digits gives 320. The long run of nines does not
  // fit a signed 64-bit integer and must still end at 999.
  EXPECT_EQ(::SettingsForm::customWidthOf(L"12ab5"), 160);
  EXPECT_EQ(::SettingsForm::customWidthOf(L"4000"), 999);
  EXPECT_EQ(::SettingsForm::customWidthOf(L""), 320);
  EXPECT_EQ(::SettingsForm::customWidthOf(L"abc"), 320);
  EXPECT_EQ(::SettingsForm::customWidthOf(L"99999999999999999999"), 999);
  EXPECT_EQ(::SettingsForm::customWidthOf(L"640"), 640);

  // 3 is the custom entry, so the width edit is already there to be seen when the interface page
  // is opened.
  StorageManager::instance().setInt("window_size", 3);
  openDialog();
  select(L"settings_nav_interface");
  ui_->RunUntilIdle();
  auto* width = control<ui::RichEdit>(L"settings_custom_width");
  ASSERT_TRUE(width->IsVisible());
  EXPECT_EQ(width->GetText(), L"320");
  width->SetText(L"12ab5");
  // TypeText is given the window, not the edit, so the focus decides where the Enter goes.
  width->SetFocus();
  ui::headless::TypeText(main_->settingsDialog(), L"\r");
  ui_->RunUntilIdle();
  EXPECT_EQ(width->GetText(), L"160");
  EXPECT_EQ(StorageManager::instance().getInt("window_custom_width", 0), 160);
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(main_->FindControl(L"edit_custom_width"))->GetText(), L"160");

  // No Enter this time: the click on Done has to apply the pending 4000, held to 999, before the
  // dialog goes.
  width->SetText(L"4000");
  ASSERT_TRUE(ui::headless::Click(control(L"btn_settings_done_interface")));
  ASSERT_TRUE(runUntil([&] { return main_->settingsDialog() == nullptr; }));
  EXPECT_EQ(StorageManager::instance().getInt("window_custom_width", 0), 999);
}

TEST_F(SettingsForm, ItShowsTheStoredValuesAndTheAccount) {
  // Values outside the usual range: 7 must show as the large window entry and 9 as 高清, not as a
  // blank combo.
  StorageManager::instance().setInt("window_size", 7);
  StorageManager::instance().setInt("quality_level", 9);
  openMainWatched();
  // Cleared after the main window is open and before the dialog is filled, so the dialog has to
  // show its general name for an account without one.
  GlobalData::instance().user()->nickName = "";
  openDialog();
  EXPECT_EQ(control<ui::Combo>(L"settings_window_size_combo")->GetText(), L"大窗口（宽480）");
  EXPECT_EQ(control<ui::Combo>(L"settings_quality_combo")->GetText(), L"高清");
  EXPECT_EQ(control<ui::Label>(L"label_settings_name")->GetText(), L"昆瓦云手机用户");
  EXPECT_EQ(control<ui::Label>(L"label_settings_version")->GetText(), L"昆瓦 PC v1.0");
  EXPECT_EQ(control<ui::Label>(L"label_settings_phone")->GetText(), L"138****0001");
  EXPECT_TRUE(control<ui::CheckBox>(L"settings_size_fixed")->IsSelected());
  EXPECT_TRUE(control<ui::CheckBox>(L"settings_sync_auto_close")->IsSelected());
  EXPECT_TRUE(control<ui::CheckBox>(L"settings_guide_side")->IsSelected());
  EXPECT_TRUE(clicks_.empty()) << "filling the dialog forwards nothing";
}

// What a person sees: every option and check box draws whether it is chosen, the account's
// binding icons are drawn, and buttons centre their text.
TEST_F(SettingsForm, EachChoiceIsVisibleOnScreen) {
  openMainWatched();
  // One account is bound and the other is not, so both states of the binding icons are drawn.
  GlobalData::instance().user()->bindQQ = true;
  GlobalData::instance().user()->bindWechat = false;
  ::SettingsForm* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  const std::string png = ::testing::TempDir() + "/settings_choice.png";
  // Paints the dialog and counts the pixels of rc for which test(B, G, R) holds.
  auto count = [&](const ui::UiRect& rc, bool (*test)(int, int, int)) {
    // Painted anew on every call, so the count reflects the click just made.
    EXPECT_TRUE(ui::headless::RenderToPng(dialog, png));
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int n = 0;
    for (int y = rc.top; y < rc.bottom; ++y) {
      for (int x = rc.left; x < rc.right; ++x) {
        // Rows are stride bytes apart, which may be more than the width times four. On a
        // little-endian machine cairo's 32-bit pixels lie in memory as blue, green, red, alpha.
        const unsigned char* p = data + y * stride + x * 4;
        n += test(p[0], p[1], p[2]);
      }
    }
    cairo_surface_destroy(surface);
    return n;
  };
  // The mark at the left of a choice (16 pixels square, centred) is filled blue when chosen:
  // a radio's dot, a check box's box.
  auto markIsBlue = [&](const wchar_t* name) {
    const ui::UiRect rc = control(name)->GetPos();
    // In a control 30 high at 100% scale the mark starts (30 - 16) / 2 = 7 below its top. Of its
    // 256 pixels more than 16 must be blue, so a few tinted edge pixels do not pass for a choice.
    const int top = rc.top + (rc.GetHeight() - ui::ScaleByDpi(16)) / 2;
    const ui::UiRect mark{rc.left, top, rc.left + ui::ScaleByDpi(16), top + ui::ScaleByDpi(16)};
    return count(mark, [](int b, int g, int r) { return b > 200 && g < 150 && r < 100; }) > ui::ScaleByDpi(16);
  };
  const struct {
    const wchar_t* page;
    std::vector<std::vector<const wchar_t*>> groups;
  } pages[] = {
      {L"settings_nav_interface",
       {{L"settings_list_normal", L"settings_list_simple"},
        {L"settings_size_remember", L"settings_size_fixed"},
        {L"settings_direction_follow", L"settings_direction_landscape", L"settings_direction_portrait"},
        {L"settings_position_center", L"settings_position_cascade", L"settings_position_remember"},
        {L"settings_guide_bottom", L"settings_guide_side"},
        {L"settings_input_cloud", L"settings_input_local"}}},
      {L"settings_nav_operation", {{L"settings_close_exit", L"settings_close_tray"}}},
  };
  for (const auto& page : pages) {
    ASSERT_TRUE(ui::headless::Click(control(page.page)));
    for (const auto& group : page.groups) {
      for (const wchar_t* chosen : group) {
        SCOPED_TRACE(ui::WideToUtf8(chosen));
        ASSERT_TRUE(ui::headless::Click(control(chosen)));
        closeBox();
        for (const wchar_t* other : group) EXPECT_EQ(markIsBlue(other), other == chosen) << ui::WideToUtf8(other);
      }
    }
  }
  for (const wchar_t* check : {L"settings_close_no_prompt", L"settings_sync_auto_close"}) {
    SCOPED_TRACE(ui::WideToUtf8(check));
    // The operation page is still in front from the loop above. The state is read first, so the
    // check holds whichever way the box starts.
    const bool before = control<ui::CheckBox>(check)->IsSelected();
    EXPECT_EQ(markIsBlue(check), before);
    ASSERT_TRUE(ui::headless::Click(control(check)));
    EXPECT_EQ(markIsBlue(check), !before);
  }

  ASSERT_TRUE(ui::headless::Click(control(L"settings_nav_common")));
  for (const wchar_t* icon : {L"icon_settings_qq", L"icon_settings_wechat"}) {
    const ui::UiRect rc = control(icon)->GetPos();
    // More than a quarter of the icon's area must differ from near-white.
    EXPECT_GT(count(rc, [](int b, int g, int r) { return b < 245 || g < 245 || r < 245; }), rc.GetWidth() * rc.GetHeight() / 4)
        << ui::WideToUtf8(icon) << " is blank";
  }
  for (const wchar_t* name : {L"btn_settings_done_common", L"btn_settings_done_interface", L"btn_settings_done_operation",
                              L"btn_settings_logout", L"btn_settings_check_update"}) {
    EXPECT_TRUE(control<ui::Button>(name)->GetTextStyle() & ui::DT_CENTER) << ui::WideToUtf8(name);
  }
}

TEST_F(SettingsForm, RememberingSizesGreysTheComboAndCustomShowsTheWidth) {
  openDialog();
  auto* combo = control<ui::Combo>(L"settings_window_size_combo");
  auto* width = control<ui::RichEdit>(L"settings_custom_width");
  EXPECT_TRUE(combo->IsEnabled());
  EXPECT_FALSE(width->IsVisible());
  combo->SelectItem(3, true);
  ui_->RunUntilIdle();
  EXPECT_TRUE(width->IsVisible());
  EXPECT_EQ(StorageManager::instance().getInt("window_size", -1), 3);
  select(L"settings_size_remember");
  // Twenty steps of 50 ms move the clock one second on, in small steps so that the fade can run
  // through its course.
  for (int step = 0; step < 20; ++step) advance(std::chrono::milliseconds(50));  // the edit fades out
  EXPECT_FALSE(combo->IsEnabled());
  EXPECT_FALSE(width->IsEnabled());
  EXPECT_FALSE(width->IsVisible());
  EXPECT_EQ(StorageManager::instance().getInt("window_modify_size", -1), 0);
  // The combo still stands on entry 3, so going back to a fixed size brings the width edit back
  // too.
  select(L"settings_size_fixed");
  ui_->RunUntilIdle();
  EXPECT_TRUE(combo->IsEnabled());
  EXPECT_TRUE(width->IsVisible());
}

TEST_F(SettingsForm, EachChoiceReachesTheMainWindowsHandler) {
  const struct {
    const wchar_t* control;
    const char* key;
    int value;
    const char* event;
  } cases[] = {
      {L"settings_direction_landscape", "screen_direction", 1, "PC_CLICK_SETTINGS_ORIENTATION_LANDSCAPE"},
      {L"settings_direction_portrait", "screen_direction", 2, "PC_CLICK_SETTINGS_ORIENTATION_PORTRAIT"},
      {L"settings_position_cascade", "window_position", 1, "PC_CLICK_SETTINGS_WINDOW_POSITION_CASCADE"},
      {L"settings_position_remember", "window_position", 2, "PC_CLICK_SETTINGS_WINDOW_POSITION_REMEMBER"},
      {L"settings_guide_bottom", "setting_guide_pos", 0, "PC_CLICK_SETTINGS_NAV_BUTTON_POSITION_BOTTOM"},
      {L"settings_close_exit", "setting_exit", 0, "PC_CLICK_SETTINGS_CLOSE_PANEL_EXIT_APP"},
      {L"settings_input_local", "setting_input_method_mode", 1, nullptr},
  };
  openDialog();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    select(c.control);
    ui_->RunUntilIdle();
    // The fallback of -1 keeps a missing key from passing for a stored 0.
    EXPECT_EQ(StorageManager::instance().getInt(c.key, -1), c.value);
    if (c.event) EXPECT_EQ(clicksOf(c.event), 1);
  }
  control<ui::Combo>(L"settings_window_size_combo")->SelectItem(0, true);
  EXPECT_EQ(StorageManager::instance().getInt("window_size", -1), 0);
  EXPECT_EQ(clicksOf("PC_CLICK_SETTINGS_WINDOW_SIZE_KEEP_SMALL"), 1);
  control<ui::Combo>(L"settings_quality_combo")->SelectItem(3, true);
  EXPECT_EQ(StorageManager::instance().getInt("quality_level", -1), 3);
  EXPECT_EQ(clicksOf("PC_CLICK_SETTINGS_STREAM_QUALITY_SMOOTH"), 1);
  control<ui::CheckBox>(L"settings_sync_auto_close")->Selected(false, true);
  EXPECT_EQ(StorageManager::instance().getInt("window_colse_sysn", -1), 0);
  EXPECT_EQ(clicksOf("PC_CLICK_SETTINGS_AUTO_CLOSE_AFTER_SYNC_DISABLE"), 1);
  control<ui::CheckBox>(L"settings_close_no_prompt")->Selected(true, true);
  EXPECT_TRUE(StorageManager::instance().getBool("app_exit", false));
  select(L"settings_list_simple");
  EXPECT_TRUE(StorageManager::instance().getBool("simple_mode", false));
}

TEST_F(SettingsForm, AModeChangeOfTheMainWindowIsMirrored) {
  openDialog();
  EXPECT_TRUE(control<ui::CheckBox>(L"settings_input_cloud")->IsSelected());
  // The change is made on the main window and not through the dialog, so the open dialog has to
  // follow it without a click of its own.
  main_->onInputMethodChanged(1);
  ui_->RunUntilIdle();
  EXPECT_TRUE(control<ui::CheckBox>(L"settings_input_local")->IsSelected());
  EXPECT_FALSE(control<ui::CheckBox>(L"settings_input_cloud")->IsSelected());
}

TEST_F(SettingsForm, LogoutAndActivationCloseTheDialogFirst) {
  const struct {
    const wchar_t* button;
    const char* event;
  } cases[] = {
      {L"btn_settings_activation", "PC_CLICK_SETTINGS_ACTIVATION_CODE_REDEEM"},
      {L"btn_settings_logout", "PC_CLICK_SETTINGS_LOGOUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // The first round takes the dialog away but not the main window, so the second opens a new
    // dialog on the same one.
    openDialog();
    ASSERT_NE(main_->settingsDialog(), nullptr);
    ASSERT_TRUE(ui::headless::Click(control(c.button)));
    ASSERT_TRUE(runUntil([&] { return main_->settingsDialog() == nullptr; }));
    EXPECT_EQ(clicksOf(c.event), 1);
  }
}

}  // namespace
}  // namespace main_test
