// Menus opened by a right-click on their owner, as a device card opens its menu once the
// server's answer is back: each one stays open until a choice, however the focus was left by
// what went before, and each is as tall as the rows it shows.
#include "gtk_fixture.h"
#include "platform/kit/components/menu_wnd.h"

namespace kit_gtk_test {
namespace {

class MenuFocusTest : public GtkKitTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    lock_ = std::make_unique<DisplayLock>();
    // As in the program, the UI loop is there before the display is opened, so that within a
    // turn of the loop posted closures run before the next native event (when this test is the
    // first of its process to open the display, as it is under ctest).
    loop_ = std::make_unique<nbase::UIMessageLoop>();
    ASSERT_TRUE(nbase::RegisterThread(0));
    if (!ui::UseGtkBackend()) GTEST_SKIP() << "no display";
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/tests/kit_gtk/res/"), nullptr, false);
    Xdo({"mousemove", "1", "1"});
  }

  // The owner opens a menu at the cursor on a right-click below its edit box, a turn of the loop
  // later, as a card does when the server's answer arrives.
  void OpenOwner() {
    TestForm* owner = OpenForm({40, 40, 760, 560});
    owner->GetRoot()->AttachBubbledEvent(ui::kEventMouseMenu, [this, owner](ui::EventArgs*) {
      nbase::PostTask(0, [this, owner] {
        auto* menu = new nim_comp::CMenuWnd(owner->GetHWND());
        if (!menu->Init(L"test/menu.xml", L"xml", ui::GetBackend().GetCursorPos())) return;
        menu->FindMenuElement(L"menu_first")->AttachEvent(ui::kEventSelect, [this](ui::EventArgs*) {
          ++choices_;
          return true;
        });
        menu->Show();
        last_ = menu;
        ++opened_;
      });
      return true;
    });
  }

  // Right-click at a point of the owner: the menu that opens there, once it has the focus (it
  // may close before that; `alive` tells).
  nim_comp::CMenuWnd* RightClickForMenu(ui::UiPoint at, std::weak_ptr<void>* alive) {
    // A window closed just now is gone from the screen before the click, not still under it.
    gdk_display_sync(gdk_display_get_default());
    Xdo({"mousemove", std::to_string(at.x), std::to_string(at.y)});
    const int opened = opened_;
    Xdo({"click", "3"});
    EXPECT_TRUE(RunUntil([&] { return opened_ > opened; })) << "no menu after a right-click at " << at.x << "," << at.y;
    if (opened_ == opened) return nullptr;
    nim_comp::CMenuWnd* menu = last_;
    *alive = menu->GetWeakFlag();
    RunUntil([&] { return alive->expired() || menu->native()->IsActive(); });
    return menu;
  }

  // A click on the menu's first row is reported as its choice, and the menu goes.
  void ChooseFirst(nim_comp::CMenuWnd* menu, const std::weak_ptr<void>& alive) {
    ASSERT_FALSE(alive.expired()) << "the menu closed by itself";
    const int before = choices_;
    const ui::UiPoint row = CentreOf(menu, menu->FindMenuElement(L"menu_first"));
    ClickAt(row.x, row.y);
    EXPECT_TRUE(RunUntil([&] { return choices_ == before + 1; })) << "the menu did not stay for its choice";
    EXPECT_TRUE(RunUntil([&] { return alive.expired(); }));
  }

  int choices_ = 0;
  int opened_ = 0;
  nim_comp::CMenuWnd* last_ = nullptr;  // the menu opened last; valid while its weak flag lives
};

// Without a window manager the focus falls back to the desktop when the window that held it
// goes, and the pointer hands it to the window beneath. A menu that then opens under the pointer
// has the focus through the pointer first, loses it and takes it for itself, all from one focus
// request: the menu must not take that instant for a click elsewhere.
TEST_F(MenuFocusTest, MenusOpenedByRightClicksStayForTheirChoiceWhereverTheFocusWasLeft) {
  OpenOwner();
  struct Case {
    const char* name;
    std::function<void()> leaveFocus;
    // Three right-clicks in a row, on or beside where the menus before them were.
    std::vector<ui::UiPoint> clicks;
  };
  const Case cases[] = {
      {"a menu closed with Escape",
       [this] {
         std::weak_ptr<void> alive;
         ASSERT_NE(RightClickForMenu({120, 300}, &alive), nullptr);
         ASSERT_FALSE(alive.expired());
         Xdo({"key", "Escape"});
         ASSERT_TRUE(RunUntil([&] { return alive.expired(); }));
       },
       {{130, 310}, {320, 260}, {420, 330}}},
      {"a window closed under the pointer",
       [this] {
         TestForm* other = OpenForm({100, 200, 500, 420});
         ASSERT_TRUE(RunUntil([&] { return other->native()->IsActive(); }));
         Xdo({"mousemove", "300", "300"});
         std::weak_ptr<void> alive = other->GetWeakFlag();
         other->Close();
         ASSERT_TRUE(RunUntil([&] { return alive.expired(); }));
       },
       {{300, 300}, {360, 340}, {200, 250}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.leaveFocus();
    if (HasFatalFailure()) return;
    for (const ui::UiPoint at : c.clicks) {
      std::weak_ptr<void> alive;
      nim_comp::CMenuWnd* menu = RightClickForMenu(at, &alive);
      ASSERT_NE(menu, nullptr);
      ChooseFirst(menu, alive);
      if (HasFatalFailure()) return;
    }
  }
}

// Rows hidden or added between Init and Show count: the menu is as tall as what it shows, with
// neither white below its last row nor rows cut off.
TEST_F(MenuFocusTest, AMenuIsSizedToTheRowsItShows) {
  TestForm* owner = OpenForm({40, 40, 560, 440});
  auto* menu = new nim_comp::CMenuWnd(owner->GetHWND());
  ASSERT_TRUE(menu->Init(L"test/auto_menu.xml", L"xml", {100, 120}));
  menu->FindMenuElement(L"menu_second")->SetVisible(false);
  auto* rows = dynamic_cast<ui::Box*>(menu->FindControl(L"rows"));
  ASSERT_NE(rows, nullptr);
  for (const wchar_t* name : {L"row_one", L"row_two", L"row_three"}) {
    auto* row = new nim_comp::CMenuElementUI();
    row->SetName(name);
    row->SetFixedHeight(32);
    rows->Add(row);
  }
  menu->Show();
  WaitMapped(menu);
  const ui::UiRect shown = menu->GetPos();
  EXPECT_EQ(shown.left, 100);
  EXPECT_EQ(shown.top, 120);
  EXPECT_EQ(shown.GetHeight(), ui::ScaleByDpi(4 + 4 * 32 + 4));
  const ui::UiRect last = menu->FindMenuElement(L"row_three")->GetPos();
  EXPECT_EQ(last.bottom, shown.GetHeight() - ui::ScaleByDpi(4));
}

}  // namespace
}  // namespace kit_gtk_test
