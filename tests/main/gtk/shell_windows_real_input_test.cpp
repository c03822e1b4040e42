// The shell windows on a real display, each driven once with real X input (xdotool): the guide
// stepped to its end, the activity picture, the customer-service item, the settings dialog's
// shortcut and custom width, and the update window's download with its box answered.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/control_factory.h"
#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/storage_manager.h"
#include "main/main_form.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/windows_manager.h"
#include "service/main_records.h"
#include "service/upgrade_records.h"
#include "shell/activity_form.h"
#include "shell/guide_box.h"
#include "shell/upgrade_form.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
using namespace real_display;

// Handed to World in each test of this file, so they share one data home. What one test stores may
// still be there for the next, which is why each of them sets or deletes the keys it depends on
// before the main window opens.
const std::filesystem::path kShellHome = test_support::processDataHome("kavo-main-gtk");

// The settings of these tests live in a data folder of their own.
void shellSettingsFolder() { AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir()); }

// Returns once the window can be seen and its first refresh has both begun and ended;
// isRefreshing() alone would also be false before the load starts. Running past the 20 seconds is
// recorded as a failure, but the window is still returned and the caller goes on. The opener
// receives the addresses the window wants opened.
MainForm* shellOpenMain(World& world, std::function<bool(const std::wstring&)> opener = {}) {
  LoginContext context{&world.http(), world.service().apiBaseUrl(), [] {}, [] {}, {}};
  context.openAddress = std::move(opener);
  MainForm* main = MainForm::open(context);
  main->SetPos(ui::UiRect(10, 10, 1250, 850), false, 0);  // within the display's 1280 x 1024
  EXPECT_TRUE(runUntil([&] { return viewable(main) && main->initialLoadStarted() && !main->isRefreshing(); }, 20s));
  settle(200ms);
  return main;
}

// Searches afresh on each call, so the waits below can poll it for a window that has yet to open
// and, by comparing with nullptr, for one that has gone.
ui::Window* shellTopWindow(const wchar_t* className, const wchar_t* title) { return ui::Window::FindTopWindow(className, title); }

TEST(ShellWindowsRealInput, ANewUserStepsThroughTheGuide) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kShellHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  World::signIn();
  shellSettingsFolder();
  // With the key gone the main window takes the user for a new one and puts up the guide. The
  // other tests store false instead, as the overlay would lie over the controls they click.
  StorageManager::instance().deleteKey("first_install");
  MainForm* main = shellOpenMain(world);
  // Looked up anew at each use: the last click takes the card out of the window, and a pointer
  // kept from before could not show that.
  auto guide = [&]() -> ui::Control* { return main->FindControl(L"guide_card"); };
  ASSERT_NE(guide(), nullptr);
  // Each click waits for the step it makes: the card and its button move with every step.
  for (int step = 1; step <= GuideBox::kSteps; ++step) {
    clickControl(main, L"btn_guide_next");
    ASSERT_TRUE(runUntil([&] {
      GuideBox* box = nullptr;
      // Climbs from the card to the GuideBox around it, where the step is kept. Steps count from
      // 0, so after the first click the box must report 1; the click numbered kSteps has no step
      // to go to and must remove the card instead.
      for (ui::Control* c = guide(); c && !box; c = c->GetParent()) box = dynamic_cast<GuideBox*>(c);
      return step == GuideBox::kSteps ? guide() == nullptr : box && box->step() == step;
    })) << "step " << step;
  }
  EXPECT_EQ(guide(), nullptr);
  // The default of true makes a missing key fail here, so false must really have been stored.
  EXPECT_FALSE(StorageManager::instance().getBool("first_install", true));
}

TEST(ShellWindowsRealInput, TheActivityPictureHandsOnItsCode) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kShellHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  World::signIn();
  shellSettingsFolder();
  StorageManager::instance().setBool("first_install", false);
  {
    auto& records = world.service().context().store<service::MainRecords>();
    // Held for this block alone, so the lock is free again before the main window opens and its
    // requests reach the service. The popup has to be in the records by then, because the window
    // shows it on start-up.
    std::lock_guard<std::mutex> guard(records.lock);
    Json::Value popup(Json::objectValue);
    popup["pcPopImgUrl"] = world.service().origin() + "/files/none.png";
    popup["activityCode"] = "BIG-9";
    records.popups = Json::Value(Json::arrayValue);
    records.popups.append(popup);
  }
  std::vector<std::string> posted;
  // Subscribed before the main window opens, so that a code posted at any moment after that is
  // collected.
  const int subscription = EventBus<std::string>::instance().subscribe(
      "EVENT_BIG_CUSTOMER", [&posted](const std::string& code) { posted.push_back(code); });
  shellOpenMain(world);
  ui::Window* popup = nullptr;
  ASSERT_TRUE(runUntil([&] { return (popup = shellTopWindow(ActivityForm::kClassName, ActivityForm::kClassName)) && viewable(popup); }));
  settle(150ms);
  clickControl(popup, L"btnbox_image");
  EXPECT_TRUE(runUntil([&] { return !posted.empty(); }));
  EventBus<std::string>::instance().unsubscribe("EVENT_BIG_CUSTOMER", subscription);
  // Comparing the whole vector also catches a code that was posted twice before the subscription
  // ended.
  EXPECT_EQ(posted, std::vector<std::string>{"BIG-9"});
  EXPECT_TRUE(runUntil([&] { return shellTopWindow(ActivityForm::kClassName, ActivityForm::kClassName) == nullptr; }));
}

TEST(ShellWindowsRealInput, TheCustomerServiceItemOpensThePage) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kShellHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  World::signIn();
  shellSettingsFolder();
  StorageManager::instance().setBool("first_install", false);
  std::vector<std::wstring> opened;
  // Keeps the address for the checks below instead of passing it on to the desktop.
  MainForm* main = shellOpenMain(world, [&opened](const std::wstring& address) {
    opened.push_back(address);
    return true;
  });
  clickControl(main, L"nav_item_chat");
  ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
  // Reading the first entry is allowed because the assertion above ends the test when nothing was
  // opened. The search leaves the host and the other parts of the address open.
  EXPECT_NE(opened[0].find(L"auth=commonAuth&code=kavo-10001"), std::wstring::npos) << opened[0];
}

TEST(ShellWindowsRealInput, TheSettingsDialogRefusesVAndAppliesATypedWidth) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kShellHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  World::signIn();
  shellSettingsFolder();
  StorageManager& settings = StorageManager::instance();
  settings.setBool("first_install", false);
  // A shortcut is stored beforehand, so that the empty value found after the box is answered shows
  // that refusing V cleared the setting, not that it had never been set.
  settings.setString("upper", "Q");
  settings.setInt("window_modify_size", 1);
  settings.setInt("window_size", 3);
  MainForm* main = shellOpenMain(world);
  clickControl(main, L"btn_setting");
  ui::Window* dialog = nullptr;
  // The pointer is assigned inside the condition, and viewable() is reached only once it is not
  // null, so the dialog may appear at any time during the wait.
  ASSERT_TRUE(runUntil([&] { return (dialog = main->settingsDialog()) && viewable(dialog); }));
  settle(150ms);

  clickControl(dialog, L"settings_nav_operation");
  auto* previous = dynamic_cast<ui::RichEdit*>(dialog->FindControl(L"settings_shortcut_previous"));
  clickControl(previous);
  // Keys go where the focus is once the click has been handled, not where it was before.
  ASSERT_TRUE(runUntil([&] { return dialog->GetFocus() == previous; }));
  // Emptying the field first makes the V typed next its whole content.
  xdo({"key", "ctrl+a", "BackSpace"});
  xdo({"type", "v"});
  nim_comp::MsgBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] {
    // The cast gives null both while no such window is open and when the window found is of
    // another type, so the wait goes on until a message box can be seen.
    box = dynamic_cast<nim_comp::MsgBox*>(shellTopWindow(L"MsgBox", L"系统提示"));
    return box && viewable(box);
  }));
  settle(150ms);
  clickControl(box, L"btn_yes");
  EXPECT_TRUE(runUntil([&] { return shellTopWindow(L"MsgBox", L"系统提示") == nullptr; }));
  EXPECT_EQ(previous->GetText(), L"");
  EXPECT_EQ(settings.getString("upper", ""), "");

  clickControl(dialog, L"settings_nav_interface");
  clickControl(dialog, L"settings_custom_width");
  ASSERT_TRUE(runUntil([&] { return dialog->GetFocus() == dialog->FindControl(L"settings_custom_width"); }));
  xdo({"key", "ctrl+a", "BackSpace"});
  // Too large a width is brought down, not dropped: 4000 becomes 999 once Return is pressed, in
  // the setting as well as in the text of the field.
  xdo({"type", "4000"});
  xdo({"key", "Return"});
  EXPECT_TRUE(runUntil([&] { return settings.getInt("window_custom_width", 0) == 999; }));
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(dialog->FindControl(L"settings_custom_width"))->GetText(), L"999");
}

TEST(ShellWindowsRealInput, TheUpdateWindowDownloadsAndItsBoxIsAnswered) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kShellHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  World::signIn();
  shellSettingsFolder();
  StorageManager::instance().setBool("first_install", false);
  // The file has to be in the service before the download is clicked, under the same name as in
  // the downloadUrl below.
  world.service().context().files().put("setup-2.0.exe", std::string(100000, 'x'));
  {
    auto& records = world.service().context().store<service::MainRecords>();
    std::lock_guard<std::mutex> guard(records.lock);
    // Replaced as a whole, so no field of an earlier version record is mixed with the ones set
    // here.
    records.version = Json::Value(Json::objectValue);
    records.version["versionCode"] = 100000001;
    records.version["versionName"] = "2.0";
    records.version["downloadUrl"] = world.service().origin() + "/files/setup-2.0.exe";
    records.version["isRenew"] = true;
  }
  MainForm* main = shellOpenMain(world);
  ui::Window* form = nullptr;
  ASSERT_TRUE(runUntil([&] { return (form = shellTopWindow(UpgradeForm::kClassName, UpgradeForm::kClassName)) && viewable(form); }));
  settle(150ms);
  clickControl(form, L"btn_download");
  nim_comp::MsgBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] {
    box = dynamic_cast<nim_comp::MsgBox*>(shellTopWindow(L"MsgBox", L"系统提示"));
    return box && viewable(box);
  }));
  settle(150ms);
  clickControl(box, L"btn_yes");
  EXPECT_TRUE(runUntil([&] { return shellTopWindow(UpgradeForm::kClassName, UpgradeForm::kClassName) == nullptr; }));
  EXPECT_TRUE(main->IsWindow()) << "an optional update leaves the client running";
  auto& logs = world.service().context().store<service::UpgradeRecords>();
  // The record may arrive after the window has closed, hence the wait. The lock is taken anew for
  // each poll, which lets the service write between two of them.
  EXPECT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> guard(logs.lock);
    return logs.logs.size() == 1;
  }));
}

}  // namespace
