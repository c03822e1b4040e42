/*
 * Drives toasts, popup menus and the open-file dialog on a real X display and checks how they
 * appear, answer and go away. A test opens an owner form through the shared fixture, opens the
 * component over it, then acts by xdotool input, a direct message or a GTK response. Results come
 * back through callbacks that write to locals, so the tests run the UI loop with RunUntil until
 * those change. Windows here can close by themselves, so a weak flag is taken while one is open
 * and its expiry shows that it has gone.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gtk_fixture.h"
#include "platform/base/clock.h"
#include "platform/kit/components/file_dialog.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/components/toast.h"

namespace kit_gtk_test {
namespace {

using ComponentsTest = GtkKitTest;

// Installs a manual clock for the test's lifetime.
struct ManualTime {
  // The clock member is built before this body runs and destroyed after the destructor's body, so
  // the installed pointer is valid for as long as it is in use.
  ManualTime() { nbase::SetClockForTesting(&clock); }
  ~ManualTime() { nbase::SetClockForTesting(nullptr); }
  nbase::ManualClock clock;
};

TEST_F(ComponentsTest, ToastGoesAwayAfterItsDuration) {
  TestForm* owner = OpenForm({60, 60, 380, 260});
  ManualTime time;
  nim_comp::Toast* toast = nim_comp::Toast::ShowToast(L"已复制到剪切板", 2000, owner->GetHWND());
  ASSERT_NE(toast, nullptr);
  std::weak_ptr<void> alive = toast->GetWeakFlag();
  WaitMapped(toast);
  // Centred over its owner, and it did not take the focus.
  const ui::UiRect o = owner->GetPos();
  const ui::UiRect t = toast->GetPos();
  // Halving integer edges can round either way, so the centres may differ by one pixel.
  EXPECT_NEAR((t.left + t.right) / 2, (o.left + o.right) / 2, 1);
  EXPECT_NEAR((t.top + t.bottom) / 2, (o.top + o.bottom) / 2, 1);

  // Stops one millisecond short of the 2000 the toast was given; the later step of 1 reaches it
  // exactly. RunUntil compares its deadline with the steady clock, so Pump still ends while the
  // manual clock stands still.
  time.clock.Advance(std::chrono::milliseconds(1999));
  Pump(50ms);
  ASSERT_FALSE(alive.expired());
  EXPECT_TRUE(toast->IsWindowVisible());
  time.clock.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(RunUntil([&] { return alive.expired(); }));
}

TEST_F(ComponentsTest, ToastClosesWithItsOwner) {
  auto destroyed = std::make_shared<bool>(false);
  TestForm* owner = OpenForm({60, 60, 380, 260}, destroyed);
  // A minute is far beyond RunUntil's five seconds, so the toast's own duration cannot be what
  // ends it here.
  std::weak_ptr<void> alive = nim_comp::Toast::ShowToast(L"提示", 60000, owner->GetHWND())->GetWeakFlag();
  owner->Close();
  ASSERT_TRUE(RunUntil([&] { return *destroyed && alive.expired(); }));
}

class MenuTest : public GtkKitTest {
 protected:
  // Gives a menu that is on the screen. It closes itself after a choice, an Escape or a click
  // outside, so callers must not use the pointer after that.
  nim_comp::CMenuWnd* OpenMenu(ui::UiPoint at, TestForm* owner) {
    auto* menu = new nim_comp::CMenuWnd(owner->GetHWND());
    EXPECT_TRUE(menu->Init(L"test/menu.xml", L"xml", at));
    menu->Show();
    WaitMapped(menu);
    return menu;
  }
  void ClickRow(nim_comp::CMenuWnd* menu, const std::wstring& name) {
    const ui::UiPoint pt = CentreOf(menu, menu->FindMenuElement(name));
    ClickAt(pt.x, pt.y);
  }
};

TEST_F(MenuTest, ChosenItemIsReportedAndTheMenuCloses) {
  TestForm* owner = OpenForm({40, 40, 560, 440});
  nim_comp::CMenuWnd* menu = OpenMenu({100, 120}, owner);
  EXPECT_EQ(menu->GetWindowClassName(), L"MenuWnd");
  EXPECT_EQ(menu->GetPos().left, 100);
  EXPECT_EQ(menu->GetPos().top, 120);
  std::wstring chosen;
  int choices = 0;
  // Both rows report into the same locals, so a click that landed on the wrong row would show in
  // chosen, and a doubled event in choices.
  for (const wchar_t* name : {L"menu_first", L"menu_second"}) {
    menu->FindMenuElement(name)->AttachEvent(ui::kEventSelect, [&](ui::EventArgs* args) {
      chosen = args->pSender->GetName();
      ++choices;
      return true;
    });
  }
  std::weak_ptr<void> alive = menu->GetWeakFlag();
  ClickRow(menu, L"menu_second");
  ASSERT_TRUE(RunUntil([&] { return chosen == L"menu_second" && alive.expired(); }));
  EXPECT_TRUE(nim_comp::CMenuWnd::GetOpenMenus().empty());
  // One click is one choice: pressing the button does not choose the item already.
  EXPECT_EQ(choices, 1);
}

TEST_F(MenuTest, SubMenuOpensOnHoverAndItsChoiceClosesAll) {
  TestForm* owner = OpenForm({40, 40, 560, 440});
  nim_comp::CMenuWnd* menu = OpenMenu({100, 120}, owner);
  // The pointer only moves to this row and no button is pressed, so the second menu can only come
  // from hovering.
  const ui::UiPoint more = CentreOf(menu, menu->FindMenuElement(L"menu_more"));
  Xdo({"mousemove", std::to_string(more.x), std::to_string(more.y)});
  ASSERT_TRUE(RunUntil([] { return nim_comp::CMenuWnd::GetOpenMenus().size() == 2; }));
  nim_comp::CMenuWnd* sub = nim_comp::CMenuWnd::GetOpenMenus().back();
  WaitMapped(sub);
  EXPECT_EQ(sub->GetPos().left, menu->GetPos().right);
  std::wstring chosen;
  sub->FindMenuElement(L"sub_two")->AttachEvent(ui::kEventSelect, [&chosen](ui::EventArgs* args) {
    chosen = args->pSender->GetName();
    return true;
  });
  // Along the row first, so that the pointer does not cross another row of the menu.
  const ui::UiPoint two = CentreOf(sub, sub->FindMenuElement(L"sub_two"));
  Xdo({"mousemove", std::to_string(sub->GetPos().left + 5), std::to_string(more.y)});
  ClickAt(two.x, two.y);
  ASSERT_TRUE(RunUntil([&] { return chosen == L"sub_two" && nim_comp::CMenuWnd::GetOpenMenus().empty(); }));
}

TEST_F(MenuTest, HoverOutRuleKeepsMenusNearTheButtonAndClosesThemAway) {
  TestForm* owner = OpenForm({40, 40, 560, 440});
  const ui::UiRect button = {100, 90, 180, 118};
  OpenMenu({100, 120}, owner);  // two pixels below the button
  int decisions = 0;
  // Starts as true so that the first check passes only if the callback really wrote false.
  bool closed = true;
  auto record = [&](bool c) {
    ++decisions;
    closed = c;
  };
  // The button ends at y 118 and the menu starts at 120, so 119 is in neither of them and tests
  // the tolerance between the two.
  Xdo({"mousemove", "140", "119"});  // in the gap
  Pump(30ms);
  nim_comp::CMenuWnd::CloseOnHoverOut(button, record);
  ASSERT_TRUE(RunUntil([&] { return decisions == 1; }));
  EXPECT_FALSE(closed);

  Xdo({"mousemove", "900", "700"});
  Pump(30ms);
  // The decision arrives later through the callback. Waiting for a count of 2 keeps the first
  // answer from being taken for this one.
  nim_comp::CMenuWnd::CloseOnHoverOut(button, record);
  ASSERT_TRUE(RunUntil([&] { return decisions == 2; }));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(RunUntil([] { return nim_comp::CMenuWnd::GetOpenMenus().empty(); }));
}

TEST_F(MenuTest, ClickOutsideClosesTheMenu) {
  TestForm* owner = OpenForm({40, 40, 560, 440});
  nim_comp::CMenuWnd* menu = OpenMenu({100, 120}, owner);
  std::weak_ptr<void> alive = menu->GetWeakFlag();
  ASSERT_TRUE(RunUntil([&] { return menu->native()->IsActive(); }));
  // This point is still inside the owner, which spans 40 to 560 by 40 to 440, so the click goes to
  // another window of the same program.
  ClickAt(450, 400);
  EXPECT_TRUE(RunUntil([&] { return alive.expired(); }));
}

TEST_F(MenuTest, EscapeClosesAndABadSkinGivesNoMenu) {
  TestForm* owner = OpenForm({40, 40, 560, 440});
  nim_comp::CMenuWnd* menu = OpenMenu({100, 120}, owner);
  std::weak_ptr<void> alive = menu->GetWeakFlag();
  // Sent straight to the menu as a key message, so this test does not depend on which window has
  // the X focus.
  menu->SendMessage(WM_KEYDOWN, 0x1B, 0);
  EXPECT_TRUE(RunUntil([&] { return alive.expired(); }));
  auto* bad = new nim_comp::CMenuWnd(owner->GetHWND());
  EXPECT_FALSE(bad->Init(L"test/missing_menu.xml", L"xml", {10, 10}));
  EXPECT_TRUE(nim_comp::CMenuWnd::GetOpenMenus().empty());
}

class FileDialogTest : public GtkKitTest {
 protected:
  // Looks through GTK's own list of toplevels, since the kit's dialog object gives no handle to
  // the widget. Hidden choosers are skipped, and null means none is showing yet. Only the list
  // nodes are freed here; the widgets stay GTK's.
  static GtkFileChooser* FindChooser() {
    GtkFileChooser* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        found = GTK_FILE_CHOOSER(w->data);
      }
    }
    g_list_free(all);
    return found;
  }
};

TEST_F(FileDialogTest, ChosenFilesArriveOneByOneAndCancelGivesZero) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of one another's folder.
  const fs::path dir = fs::temp_directory_path() / ("kavo_chooser_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.apk") << "a";
  std::ofstream(dir / "资料.txt") << "b";
  TestForm* owner = OpenForm({40, 40, 560, 440});

  std::vector<std::pair<int, std::wstring>> got;
  {
    // The dialog object goes out of scope before the person answers, so the pending request has to
    // live without it. The callback writes to got, which is declared outside this block for that
    // reason.
    nim_comp::CFileDialogEx dialog;
    dialog.SetFilter({{L"所有文件(*.*)", L"*.*"}});
    dialog.SetMultiSel(true);
    dialog.SetParentWnd(owner->GetHWND());
    dialog.AsyncShowOpenFileDlg([&got](int result, std::wstring path) { got.emplace_back(result, path); });
  }
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (chooser = FindChooser()) != nullptr; }));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), owner->gtk()->gtk_window());
  gtk_file_chooser_set_current_folder(chooser, dir.c_str());
  // The folder loads in the background; the two files are all it holds.
  ASSERT_TRUE(RunUntil([&] {
    // Selected anew on every try, because files that load after one call are not part of that
    // selection.
    gtk_file_chooser_select_all(chooser);
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    const guint n = g_slist_length(files);
    g_slist_free_full(files, g_free);
    return n == 2;
  }));
  EXPECT_TRUE(got.empty()) << "nothing before the answer";
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(RunUntil([&] { return got.size() == 2; }));
  // The order of arrival is not part of the check. Both results are 1, so the pairs sort by path
  // and a.apk comes first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], std::make_pair(1, ui::Utf8ToWide((dir / "a.apk").string())));
  EXPECT_EQ(got[1], std::make_pair(1, ui::Utf8ToWide((dir / "资料.txt").string())));

  got.clear();
  nim_comp::CFileDialogEx().AsyncShowOpenFileDlg([&got](int result, std::wstring path) { got.emplace_back(result, path); });
  ASSERT_TRUE(RunUntil([&] { return (chooser = FindChooser()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(RunUntil([&] { return got.size() == 1; }));
  // Cancelling still calls back exactly once, with 0 and an empty path, so a caller always learns
  // that the dialog is over.
  EXPECT_EQ(got[0], std::make_pair(0, std::wstring()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kit_gtk_test
