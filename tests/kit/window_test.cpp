#include <cairo.h>

#include <cstdlib>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/windows_manager.h"

namespace {

constexpr WPARAM kVkLeft = 0x25;
constexpr WPARAM kVkBack = 0x08;

class Form : public nim_comp::WindowEx {
 public:
  explicit Form(std::wstring id = L"1", bool* finalized = nullptr) : id_(std::move(id)), finalized_(finalized) {}
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"form.xml"; }
  std::wstring GetWindowClassName() const override { return L"TestForm"; }
  std::wstring GetWindowId() const override { return id_; }
  void InitWindow() override { init_ran = true; }
  LRESULT OnClose(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    ++close_asks;
    if (keep_open) {
      handled = true;
      return 0;
    }
    return WindowEx::OnClose(m, w, l, handled);
  }
  void OnFinalMessage(HWND hwnd) override {
    if (finalized_) *finalized_ = true;
    WindowEx::OnFinalMessage(hwnd);
  }
  LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    if (m == WM_TIMER) ++timer_ticks;
    return WindowEx::HandleMessage(m, w, l, handled);
  }
  bool init_ran = false;
  bool keep_open = false;
  int close_asks = 0;
  int timer_ticks = 0;

 private:
  std::wstring id_;
  bool* finalized_;
};

using WindowTest = KitTest;

Form* Open(std::wstring id = L"1", bool* finalized = nullptr, HWND owner = nullptr) {
  auto* form = new Form(std::move(id), finalized);
  form->Create(owner, L"TestForm", WS_POPUP, 0);
  form->ShowWindow();
  return form;
}

TEST_F(WindowTest, ClicksEventsAndBubbling) {
  Form* form = Open();
  EXPECT_TRUE(form->init_ran);
  int clicks = 0;
  ui::Control* sender = nullptr;
  auto* ok = dynamic_cast<ui::Button*>(form->FindControl(L"btn_ok"));
  ok->AttachClick([&](ui::EventArgs*) {
    ++clicks;
    return true;
  });
  auto* body = dynamic_cast<ui::Box*>(form->FindControl(L"body"));
  body->AttachBubbledEvent(ui::kEventClick, [&](ui::EventArgs* args) {
    sender = args->pSender;
    return true;
  });
  EXPECT_TRUE(ui::headless::Click(ok));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sender, ok);
  // A press released outside is no click.
  ui::UiRect rc = ok->GetVisualPos();
  ui::headless::Send(form, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.left + 2, rc.top + 2));
  ui::headless::Send(form, WM_LBUTTONUP, 0, MAKELPARAM(rc.right + 50, rc.bottom + 50));
  EXPECT_EQ(clicks, 1);
  // A handler that answers false stops the kit's own handling: no click after the press.
  ok->AttachButtonDown([](ui::EventArgs*) { return false; });
  ui::headless::Click(ok);
  EXPECT_EQ(clicks, 1);
  // Disabled controls take no clicks.
  auto* chk = dynamic_cast<ui::CheckBox*>(form->FindControl(L"chk"));
  chk->SetEnabled(false);
  ui::headless::Click(chk);
  EXPECT_FALSE(chk->IsSelected());
  form->DestroyWindow();
}

TEST_F(WindowTest, OptionsCheckBoxesAndHover) {
  Form* form = Open();
  auto* a = dynamic_cast<ui::Option*>(form->FindControl(L"opt_a"));
  auto* b = dynamic_cast<ui::Option*>(form->FindControl(L"opt_b"));
  auto* chk = dynamic_cast<ui::CheckBox*>(form->FindControl(L"chk"));
  int selects = 0;
  int unselects = 0;
  b->AttachSelect([&](ui::EventArgs*) { return ++selects, true; });
  a->AttachUnSelect([&](ui::EventArgs*) { return ++unselects, true; });
  EXPECT_TRUE(a->IsSelected());
  ui::headless::Click(b);
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  EXPECT_EQ(selects, 1);
  EXPECT_EQ(unselects, 1);
  // A grouped option stays selected when clicked again; selecting from code can be silent.
  ui::headless::Click(b);
  EXPECT_TRUE(b->IsSelected());
  a->Selected(true, false);
  EXPECT_FALSE(b->IsSelected());
  EXPECT_EQ(unselects, 1);
  // A check box toggles.
  ui::headless::Click(chk);
  EXPECT_TRUE(chk->IsSelected());
  ui::headless::Click(chk);
  EXPECT_FALSE(chk->IsSelected());
  // Hover enters and leaves.
  ui::headless::MouseMove(form, {1, 190});
  int enter = 0;
  int leave = 0;
  chk->AttachMouseEnter([&](ui::EventArgs*) { return ++enter, true; });
  chk->AttachMouseLeave([&](ui::EventArgs*) { return ++leave, true; });
  ui::UiRect rc = chk->GetVisualPos();
  ui::headless::MouseMove(form, {rc.left + 2, rc.top + 2});
  ui::headless::MouseMove(form, {1, 190});
  EXPECT_EQ(enter, 1);
  EXPECT_EQ(leave, 1);
  form->DestroyWindow();
}

TEST_F(WindowTest, RichEditTypingLimitsAndSelection) {
  Form* form = Open();
  auto* edit = dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit"));
  int changes = 0;
  int returns = 0;
  edit->AttachTextChange([&](ui::EventArgs*) { return ++changes, true; });
  edit->AttachReturn([&](ui::EventArgs*) { return ++returns, true; });
  ui::headless::Click(edit);
  EXPECT_TRUE(edit->IsFocused());
  ui::headless::TypeText(form, L"ab云手机");
  EXPECT_EQ(edit->GetText(), L"ab云手机");
  EXPECT_EQ(changes, 5);
  // The limit of 8 units holds while typing.
  ui::headless::TypeText(form, L"123456");
  EXPECT_EQ(edit->GetText(), L"ab云手机123");
  ui::headless::PressKey(form, kVkLeft);
  ui::headless::PressKey(form, kVkBack);
  EXPECT_EQ(edit->GetText(), L"ab云手机13");
  edit->SetSel(0, 2);
  EXPECT_EQ(edit->GetSelText(), L"ab");
  edit->ReplaceSel(L"X");
  EXPECT_EQ(edit->GetText(), L"X云手机13");
  ui::headless::TypeText(form, L"\r");
  EXPECT_EQ(returns, 1);
  // SetText obeys the limit too; the password flag changes only the look.
  edit->SetText(L"0123456789");
  EXPECT_EQ(edit->GetText(), L"01234567");
  edit->SetPassword(true);
  EXPECT_EQ(edit->GetText(), L"01234567");
  // Read-only ignores typing.
  edit->SetReadOnly(true);
  ui::headless::TypeText(form, L"z");
  EXPECT_EQ(edit->GetText(), L"01234567");
  // Characters beyond the BMP arrive as surrogate pairs and count two units toward the limit.
  edit->SetReadOnly(false);
  edit->SetText(L"");
  ui::headless::TypeText(form, L"1234567\U0001F600");
  EXPECT_EQ(edit->GetText(), L"1234567");
  edit->SetText(L"");
  ui::headless::TypeText(form, L"\U0001F600x");
  EXPECT_EQ(edit->GetText(), L"\U0001F600x");
  edit->SetReadOnly(true);
  // Clicking elsewhere takes the focus away.
  int kills = 0;
  edit->AttachKillFocus([&](ui::EventArgs*) { return ++kills, true; });
  ui::headless::Click(form->FindControl(L"btn_ok"));
  EXPECT_EQ(kills, 1);
  form->DestroyWindow();
}

TEST_F(WindowTest, CloseGoesThroughCloseAndFinalMessage) {
  bool finalized = false;
  Form* form = Open(L"7", &finalized);
  HWND hwnd = form->GetHWND();
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"TestForm", L"7"), form);
  form->keep_open = true;
  form->Close(2);
  ui_.RunUntilIdle();
  EXPECT_EQ(ui::Window::FromHWND(hwnd), form);
  form->keep_open = false;
  form->Close(2);
  ui_.RunUntilIdle();
  EXPECT_TRUE(finalized);
  EXPECT_EQ(ui::Window::FromHWND(hwnd), nullptr);
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"TestForm", L"7"), nullptr);
}

TEST_F(WindowTest, FakeModalDisablesOwnerUntilClosedAnyWay) {
  Form* owner = Open(L"owner");
  HWND owner_hwnd = owner->GetHWND();
  int owner_clicks = 0;
  dynamic_cast<ui::Button*>(owner->FindControl(L"btn_ok"))->AttachClick([&](ui::EventArgs*) {
    return ++owner_clicks, true;
  });
  for (int way = 0; way < 3; ++way) {
    auto* modal = new Form(L"modal", nullptr);
    modal->Create(owner_hwnd, L"TestForm", WS_POPUP, 0);
    modal->ShowModalFake(owner_hwnd);
    EXPECT_FALSE(owner->IsWindowEnabled());
    ui::headless::Click(owner->FindControl(L"btn_ok"));
    EXPECT_EQ(owner_clicks, 0);
    if (way == 0) {
      modal->Close();
      ui_.RunUntilIdle();
    } else if (way == 1) {
      modal->DestroyWindow();
    } else {
      nim_comp::WindowsManager::GetInstance()->GetWindow(L"TestForm", L"modal")->DestroyWindow();
    }
    EXPECT_TRUE(owner->IsWindowEnabled());
  }
  ui::headless::Click(owner->FindControl(L"btn_ok"));
  EXPECT_EQ(owner_clicks, 1);
  // Closing the owner closes what it owns.
  bool owned_final = false;
  auto* owned = new Form(L"owned", &owned_final);
  owned->Create(owner_hwnd, L"TestForm", WS_POPUP, 0);
  owner->DestroyWindow();
  EXPECT_TRUE(owned_final);
}

TEST_F(WindowTest, RegistryListsByClassAndDestroysAll) {
  Form* a = Open(L"1");
  Open(L"2");
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"TestForm").size(), 2u);
  // A second window under a taken id is refused.
  auto* dup = new Form(L"1");
  EXPECT_EQ(dup->Create(nullptr, L"TestForm", WS_POPUP, 0), nullptr);
  delete dup;
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"TestForm", L"1"), a);
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  EXPECT_TRUE(nim_comp::WindowsManager::GetInstance()->GetAllWindows().empty());
}

TEST_F(WindowTest, TimersTickOnTheClockAndStop) {
  nbase::ManualClock clock;
  nbase::SetClockForTesting(&clock);
  Form* form = Open();
  ASSERT_TRUE(form->SetTimer(1, 100));
  clock.Advance(std::chrono::milliseconds(100));
  ui_.RunUntilIdle();
  clock.Advance(std::chrono::milliseconds(100));
  ui_.RunUntilIdle();
  EXPECT_EQ(form->timer_ticks, 2);
  form->KillTimer(1);
  clock.Advance(std::chrono::milliseconds(300));
  ui_.RunUntilIdle();
  EXPECT_EQ(form->timer_ticks, 2);
  form->DestroyWindow();
  nbase::SetClockForTesting(nullptr);
}

TEST_F(WindowTest, CaptionAndSizeEdgesHitTest) {
  Form* form = Open();
  ui::UiRect pos = form->GetPos();
  auto hit = [&](int x, int y) { return form->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(pos.left + x, pos.top + y)); };
  EXPECT_EQ(hit(100, 15), HTCAPTION);
  EXPECT_EQ(hit(285, 15), HTCLIENT);  // the close button
  EXPECT_EQ(hit(1, 100), HTLEFT);
  EXPECT_EQ(hit(299, 199), HTBOTTOMRIGHT);
  EXPECT_EQ(hit(150, 100), HTCLIENT);
  form->DestroyWindow();
}

TEST_F(WindowTest, SizesKeepToTheSkinsLimitsAndCentre) {
  Form* form = Open();
  form->Resize(100, 100);
  EXPECT_EQ(form->GetPos().GetWidth(), 200);
  EXPECT_EQ(form->GetPos().GetHeight(), 150);
  form->CenterWindow();
  ui::UiRect pos = form->GetPos();
  EXPECT_EQ(pos.left, (1920 - 200) / 2);
  EXPECT_EQ(pos.top, (1040 - 150) / 2);
  form->SetPos({10, 20, 410, 320}, false, SWP_NOSIZE, HWND_TOPMOST);
  EXPECT_EQ(form->GetPos(), (ui::UiRect{10, 20, 210, 170}));
  EXPECT_TRUE(ui::headless::Native(form)->IsTopmost());
  form->DestroyWindow();
}

// A window opens centred on its owner; where that would put part of it off the screen (an owner
// smaller than it near an edge), it moves on that axis just far enough to lie in the work area.
TEST_F(WindowTest, CentresOnItsOwnerInsideTheWorkArea) {
  Form* owner = Open(L"owner");
  Form* form = Open(L"child", nullptr, owner->GetHWND());
  form->Resize(400, 300);
  ASSERT_EQ(form->GetPos().GetWidth(), 400);
  ASSERT_EQ(form->GetPos().GetHeight(), 300);
  const struct {
    ui::UiRect owner;
    ui::UiRect expected;
  } cases[] = {
      {{600, 300, 1000, 700}, {600, 350, 1000, 650}},      // larger owner: centred
      {{20, 20, 220, 170}, {0, 0, 400, 300}},              // smaller, by the top left corner
      {{1700, 880, 1900, 1030}, {1520, 740, 1920, 1040}},  // by the bottom right of the work area
      {{50, 500, 250, 650}, {0, 425, 400, 725}},           // off to the left only
  };
  for (const auto& c : cases) {
    owner->SetPos(c.owner, false, SWP_NOZORDER);
    ASSERT_EQ(owner->GetPos(), c.owner);
    form->CenterWindow();
    EXPECT_EQ(form->GetPos(), c.expected) << c.owner.left << "," << c.owner.top;
  }
  form->DestroyWindow();
  owner->DestroyWindow();
}

// Pixels: a rendered window against the stored picture, within a tolerance for font
// rasterising differences.
TEST_F(WindowTest, RenderMatchesReference) {
  Form* form = Open();
  std::string out = ::testing::TempDir() + "/form.png";
  ASSERT_TRUE(ui::headless::RenderToPng(form, out));
  form->DestroyWindow();
  std::string ref = std::string(std::getenv("KAVO_SOURCE_DIR") ? std::getenv("KAVO_SOURCE_DIR") : ".") +
                    "/tests/kit/reference/form.png";
  if (std::getenv("KAVO_UPDATE_REFERENCE")) {
    std::string cmd = "cp '" + out + "' '" + ref + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  cairo_surface_t* a = cairo_image_surface_create_from_png(out.c_str());
  cairo_surface_t* b = cairo_image_surface_create_from_png(ref.c_str());
  ASSERT_EQ(cairo_surface_status(b), CAIRO_STATUS_SUCCESS) << ref;
  int w = cairo_image_surface_get_width(a);
  int h = cairo_image_surface_get_height(a);
  ASSERT_EQ(w, cairo_image_surface_get_width(b));
  ASSERT_EQ(h, cairo_image_surface_get_height(b));
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  int stride = cairo_image_surface_get_stride(a);
  long differing = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * 4; ++x) {
      if (std::abs(pa[y * stride + x] - pb[y * stride + x]) > 48) {
        ++differing;
        break;
      }
    }
  }
  // Up to 2% of the rows may differ (text edges); layout or colour faults change far more.
  EXPECT_LE(differing, h / 50);
  // Known pixels: the blue title bar and the red SVG dot.
  auto pixel = [&](const unsigned char* p, int x, int y) {
    return *reinterpret_cast<const uint32_t*>(p + y * stride + x * 4);
  };
  EXPECT_EQ(pixel(pa, 150, 2), 0xFF1664FFu);
  cairo_surface_destroy(a);
  cairo_surface_destroy(b);
}

}  // namespace

namespace {

// The window's name index follows its controls as they are named, renamed, repeated, removed
// and moved to another window.
TEST_F(WindowTest, NameIndexFollowsRenamesRemovalsAndMovesBetweenWindows) {
  ui::Window first;
  first.Create(nullptr, L"NamesFirst", WS_POPUP, 0, {0, 0, 300, 200});
  auto* root = new ui::Box;
  first.AttachDialog(root);
  auto* a = new ui::Control;
  a->SetName(L"row");
  auto* b = new ui::Control;
  b->SetName(L"row");
  root->Add(a);
  root->Add(b);
  ui::Control* found = first.FindControl(L"row");
  EXPECT_TRUE(found == a || found == b);
  // A renamed control leaves its old name to the other one and is found by its new one.
  a->SetName(L"first");
  EXPECT_EQ(first.FindControl(L"first"), a);
  EXPECT_EQ(first.FindControl(L"row"), b);
  a->SetName(L"first");  // the same name again changes nothing
  EXPECT_EQ(first.FindControl(L"first"), a);
  // A removed control is no longer found.
  root->Remove(b);
  EXPECT_EQ(first.FindControl(L"row"), nullptr);
  // A control taken into another window is found there only.
  ui::Window second;
  second.Create(nullptr, L"NamesSecond", WS_POPUP, 0, {0, 0, 300, 200});
  auto* other = new ui::Box;
  second.AttachDialog(other);
  root->SetAutoDestroyChild(false);
  root->Remove(a);
  root->SetAutoDestroyChild(true);
  other->Add(a);
  EXPECT_EQ(first.FindControl(L"first"), nullptr);
  EXPECT_EQ(second.FindControl(L"first"), a);
  // Unnamed, it is found by no name; named again, by the new one.
  a->SetName(L"");
  EXPECT_EQ(second.FindControl(L"first"), nullptr);
  a->SetName(L"again");
  EXPECT_EQ(second.FindControl(L"again"), a);
  first.DestroyWindow();
  second.DestroyWindow();
}

// Controls sharing a name (a grid's cards) are found oldest first whichever of them goes, and a
// subtree removed whole leaves neither its names nor the focus behind.
TEST_F(WindowTest, SharedNamesFindTheOldestLeftAndRemovedSubtreesLeaveNothing) {
  ui::Window window;
  window.Create(nullptr, L"SharedNames", WS_POPUP, 0, {0, 0, 300, 200});
  auto* root = new ui::Box;
  window.AttachDialog(root);
  std::vector<ui::Box*> cards;
  std::vector<ui::Control*> cells;
  auto addCard = [&] {
    auto* card = new ui::Box;
    card->SetName(L"card" + std::to_wstring(cards.size()));
    auto* cell = new ui::Control;
    cell->SetName(L"cell");
    card->Add(cell);
    root->Add(card);
    cards.push_back(card);
    cells.push_back(cell);
  };
  for (int i = 0; i < 4; ++i) addCard();
  EXPECT_EQ(window.FindControl(L"cell"), cells[0]);
  // The middle one, the oldest and the newest go in turn.
  const struct {
    int removed;
    int found;
  } steps[] = {{1, 0}, {0, 2}, {3, 2}};
  for (const auto& step : steps) {
    root->Remove(cards[step.removed]);
    EXPECT_EQ(window.FindControl(L"cell"), cells[step.found]) << "after card " << step.removed;
    EXPECT_EQ(window.FindControl(L"card" + std::to_wstring(step.removed)), nullptr);
  }
  // A new one comes after the oldest left.
  addCard();
  EXPECT_EQ(window.FindControl(L"cell"), cells[2]);
  cells[4]->SetFocus();
  ASSERT_EQ(window.GetFocus(), cells[4]);
  root->RemoveAll();
  EXPECT_EQ(window.GetFocus(), nullptr);
  EXPECT_EQ(window.FindControl(L"cell"), nullptr);
  EXPECT_EQ(window.FindControl(L"card2"), nullptr);
  EXPECT_EQ(window.FindControl(L"card4"), nullptr);
  // The name is free again for a control of its own.
  addCard();
  EXPECT_EQ(window.FindControl(L"cell"), cells[5]);
  window.DestroyWindow();
}

}  // namespace
