// The settings dialog's combos on a real display, driven with real X input (xdotool): an item
// chosen from the drop-down list is stored, and the wheel over the dialog closes an open list.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/control_factory.h"
#include "core/app_environment.h"
#include "core/storage_manager.h"
#include "main/main_form.h"
#include "platform/kit/box.h"
#include "platform/kit/progress.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
using namespace real_display;

const std::filesystem::path kSettingsComboHome = test_support::processDataHome("kavo-main-gtk");

// Opens the main window and its settings dialog on the interface page.
ui::Window* settingsComboOpenDialog(World& world) {
  LoginContext context{&world.http(), world.service().apiBaseUrl(), [] {}, [] {}, {}};
  MainForm* main = MainForm::open(context);
  main->SetPos(ui::UiRect(10, 10, 1250, 850), false, 0);  // within the display's 1280 x 1024
  EXPECT_TRUE(runUntil([&] { return viewable(main) && main->initialLoadStarted() && !main->isRefreshing(); }, 20s));
  settle(200ms);
  clickControl(main, L"btn_setting");
  ui::Window* dialog = nullptr;
  EXPECT_TRUE(runUntil([&] { return (dialog = main->settingsDialog()) && viewable(dialog); }));
  settle(150ms);
  if (dialog) clickControl(dialog, L"settings_nav_interface");
  return dialog;
}

// Clicks the combo and waits until its list is on the screen.
ui::Window* settingsComboOpenList(ui::Combo* combo) {
  clickControl(combo);
  EXPECT_TRUE(runUntil([&] { return combo->IsDropDownOpen() && viewable(combo->GetDropDownWindow()); }));
  settle(100ms);
  return combo->GetDropDownWindow();
}

TEST(SettingsComboRealInput, AnItemChosenFromTheListIsStoredAndTheWheelClosesAnOpenList) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kSettingsComboHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  World::signIn();
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  StorageManager& settings = StorageManager::instance();
  settings.setBool("first_install", false);
  settings.setInt("window_modify_size", 1);
  settings.setInt("window_size", 2);
  settings.setInt("quality_level", 1);
  ui::Window* dialog = settingsComboOpenDialog(world);
  ASSERT_NE(dialog, nullptr);

  auto* quality = ui::findControl<ui::Combo>(dialog, L"settings_quality_combo");
  ASSERT_NE(quality, nullptr);
  ui::Window* list = settingsComboOpenList(quality);
  ASSERT_NE(list, nullptr);
  std::weak_ptr<void> alive = list->GetWeakFlag();
  clickControl(list->GetRoot()->GetItemAt(3));
  EXPECT_TRUE(runUntil([&] { return settings.getInt("quality_level", 1) == 3 && alive.expired(); }));
  EXPECT_EQ(quality->GetText(), L"流畅");

  auto* size = ui::findControl<ui::Combo>(dialog, L"settings_window_size_combo");
  ASSERT_NE(size, nullptr);
  list = settingsComboOpenList(size);
  ASSERT_NE(list, nullptr);
  alive = list->GetWeakFlag();
  // Over the dialog, beside the combo and clear of its list.
  const ui::UiRect combo = size->GetVisualPos();
  moveTo(dialog, dialog->GetClientRect().right - 30, (combo.top + combo.bottom) / 2);
  xdo({"click", "5"});
  EXPECT_TRUE(runUntil([&] { return !size->IsDropDownOpen() && alive.expired(); }));
  EXPECT_EQ(size->GetCurSel(), 2);
  EXPECT_EQ(settings.getInt("window_size", 0), 2);
}

}  // namespace
