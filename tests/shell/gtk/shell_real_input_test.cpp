// The shell windows on a real display, driven with real X input (xdotool).
#include <cairo.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/win/process.h"
#include "shell/menu_box.h"
#include "shell/notice_form.h"
#include "tests/support/deadline.h"
#include "tests/support/display_lock.h"

namespace {

using namespace std::chrono_literals;

// Sends mouse and keyboard input through the X server and checks how the toolkit's windows answer.
// The xdotool helpers only post input, so a test must then turn the GTK main loop with runUntil or
// settle before it can see an effect. The fixture shows one owner window at (100, 100), 800 by
// 600, and the tests open a box, a menu or a notice over it or type into its edit. Pointer
// positions are screen pixels, while control positions are relative to their window.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A one-shot timer wakes the blocking iteration below after about 5 ms, so the condition and
    // the deadline are looked at again even when no event arrives.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// The condition is never true, so the loop runs for the full time and handles whatever comes in.
void settle(std::chrono::milliseconds ms = 150ms) { runUntil([] { return false; }, ms); }

void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = win::RunProcess(args, 5s);
  // ASSERT_TRUE returns from this helper alone; the calling test goes on after the failure is
  // recorded.
  ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
}

void pointAt(int x, int y) { xdo({"mousemove", std::to_string(x), std::to_string(y)}); }

void clickAt(int x, int y) {
  pointAt(x, y);
  xdo({"click", "1"});
  // The click is only queued on the display until the loop runs, so it is given time to be
  // dispatched here.
  settle(100ms);
}

void clickControl(ui::Window* window, const wchar_t* name) {
  ui::Control* control = window->FindControl(name);
  ASSERT_NE(control, nullptr);
  const ui::UiRect w = window->GetPos();
  const ui::UiRect c = control->GetPos();
  // Adds the window's origin to the control's centre. A control at {40, 80, 280, 116} in a window
  // at (100, 100) is clicked at (260, 198).
  clickAt(w.left + (c.left + c.right) / 2, w.top + (c.top + c.bottom) / 2);
}

bool viewable(ui::Window* window) {
  auto* native = dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native());
  if (!native) return false;
  // There is no GdkWindow until the widget is realized, which counts as not viewable yet.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(native->gtk_window()));
  return gw && gdk_window_is_viewable(gw);
}

// An owner with a caption along its top 40 pixels, 6-pixel resize edges and a self-drawn edit.
class Owner : public ui::Window {
 public:
  void build() {
    SetCaptionRect({0, 0, 0, 40});
    SetSizeBox({6, 6, 6, 6});
    auto* root = new ui::Box();
    root->SetBkColor(L"#FFFFFFFF");
    auto* edit = new ui::RichEdit();
    edit->SetName(L"edit");
    edit->SetFloat(true);
    edit->SetFloatPos({40, 80, 280, 116});
    edit->SetAttribute(L"align", L"center");
    edit->SetAttribute(L"normaltextcolor", L"#FF000000");
    // The selection test reads the band out of the window's own paint, so the edit has to draw its
    // text itself.
    edit->SetSelfDrawText(true);
    root->Add(edit);
    AttachDialog(root);
  }
};

class ShellRealInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves loop_ and owner_ null, and TearDown still runs, hence its null checks.
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
    // Pointer and keyboard focus are shared by whoever uses the display, so the lock is taken
    // before the first window appears.
    lock_ = std::make_unique<DisplayLock>();
    loop_ = std::make_unique<nbase::UIMessageLoop>();
    ASSERT_TRUE(nbase::RegisterThread(0));
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), nullptr, false);
    owner_ = std::make_unique<Owner>();
    owner_->Create(nullptr, L"owner", WS_POPUP, 0, {100, 100, 900, 700});
    owner_->build();
    owner_->SetPos({100, 100, 900, 700}, false, 0);
    owner_->ShowWindow();
    // Input sent before the window is on screen would land on whatever lies beneath it.
    ASSERT_TRUE(runUntil([&] { return viewable(owner_.get()); }));
    settle();
  }
  void TearDown() override {
    if (owner_ && owner_->IsWindow()) owner_->DestroyWindow();
    owner_.reset();
    // Lets the loop handle what the destroyed window left queued before the toolkit is shut down.
    settle();
    if (loop_) {
      ui::GlobalManager::Shutdown();
      nbase::UnregisterThread();
    }
  }

  // Declared first and so destroyed last: the display stays locked until the window and the loop
  // are gone.
  std::unique_ptr<DisplayLock> lock_;
  std::unique_ptr<nbase::UIMessageLoop> loop_;
  std::unique_ptr<Owner> owner_;
};

TEST_F(ShellRealInput, EachButtonOfABoxGivesTheOwnerBack) {
  for (const wchar_t* button : {L"btn_yes", L"btn_no", L"closebtn"}) {
    // Counts the callbacks, so the wait for exactly 1 is also false if a button has answered twice
    // by then.
    int answers = 0;
    auto* box = nim_comp::ShowMsgBox(owner_->GetHWND(), [&answers](nim_comp::MsgBoxRet, bool) { ++answers; }, L"继续吗？",
                                     false, L"提示", false, L"STRING_OK", true, L"STRING_CANCEL", true);
    ASSERT_NE(box, nullptr);
    // The box goes away with its answer, so later checks look the handle up and do not touch the
    // pointer.
    const HWND hwnd = box->GetHWND();
    ASSERT_TRUE(runUntil([&] { return viewable(box); }));
    settle();
    // While the box is open its owner takes no input; the end of the loop checks that this is
    // undone.
    EXPECT_FALSE(owner_->IsWindowEnabled());
    clickControl(box, button);
    ASSERT_TRUE(runUntil([&] { return answers == 1; })) << button;
    EXPECT_EQ(ui::Window::FromHWND(hwnd), nullptr);
    EXPECT_TRUE(owner_->IsWindowEnabled());
  }
}

TEST_F(ShellRealInput, AnIdleBoxFollowsItsOwnerAndCannotBeDragged) {
  auto* box = nim_comp::ShowIdleTimeoutMsgBox(owner_->GetHWND(), nullptr, true);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(runUntil([&] { return viewable(box); }));
  settle();
  const ui::UiRect start = box->GetPos();

  // Dragging the box by its title leaves it where it is.
  pointAt(start.left + 30, start.top + 15);
  xdo({"mousedown", "1"});
  pointAt(start.left + 130, start.top + 115);
  xdo({"mouseup", "1"});
  settle(300ms);
  EXPECT_EQ(box->GetPos().left, start.left);
  EXPECT_EQ(box->GetPos().top, start.top);

  // Dragging the owner by its caption takes the box along.
  pointAt(400, 115);
  xdo({"mousedown", "1"});
  pointAt(450, 165);
  pointAt(500, 215);
  xdo({"mouseup", "1"});
  // The move happens while the loop runs, so the test waits for the left edge to leave its
  // starting 100.
  ASSERT_TRUE(runUntil([&] { return owner_->GetPos().left != 100; }, 3s));
  settle(300ms);
  const ui::UiRect owner = owner_->GetPos();
  // The box is centred 20 pixels left of the owner's centre: for an owner from 200 to 1000 the
  // box's centre is 580, give or take 2.
  EXPECT_NEAR((box->GetPos().left + box->GetPos().right) / 2, (owner.left + owner.right) / 2 - 20, 2);

  // Resizing the owner from its bottom-right corner scales the box.
  pointAt(owner.right - 2, owner.bottom - 2);
  xdo({"mousedown", "1"});
  pointAt(owner.right + 150, owner.bottom + 100);
  pointAt(owner.right + 300, owner.bottom + 200);
  xdo({"mouseup", "1"});
  ASSERT_TRUE(runUntil([&] { return owner_->GetPos().GetWidth() > owner.GetWidth(); }, 3s));
  settle(300ms);
  EXPECT_GT(box->currentScale(), 1.0);
  EXPECT_GT(box->GetPos().GetWidth(), start.GetWidth());
  // A screenshot of the scaled box: its layout fills the larger window with larger type.
  const ui::UiRect client = box->GetClientRect();
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, client.GetWidth(), client.GetHeight());
  cairo_t* cr = cairo_create(shot);
  box->Paint(cr, client);
  cairo_destroy(cr);
  EXPECT_EQ(cairo_surface_write_to_png(shot, (::testing::TempDir() + "/idle_box_scaled.png").c_str()),
            CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot);
  auto* title = dynamic_cast<ui::Label*>(box->FindControl(L"title"));
  ASSERT_NE(title, nullptr);
  // The title has moved to another font than its unscaled one, so the type grows along with the
  // window.
  EXPECT_NE(title->GetFont(), L"system_bold_14");
  EXPECT_GT(box->FindControl(L"btn_yes")->GetPos().GetWidth(), 0);

  // Near the screen's edge the box stays inside the work area.
  owner_->SetPos({1500, 100, 2300, 700}, false, 0);
  settle(300ms);
  const ui::UiRect work = ui::GetBackend().GetWorkArea(owner_->GetPos());
  EXPECT_LE(box->GetPos().right, work.right);
  EXPECT_GE(box->GetPos().left, work.left);
}

TEST_F(ShellRealInput, TypingIntoASelfDrawnEditAndSelectingBandsTheText) {
  auto* edit = dynamic_cast<ui::RichEdit*>(owner_->FindControl(L"edit"));
  ASSERT_NE(edit, nullptr);
  // The click gives the edit the keyboard focus that the typed keys need.
  clickControl(owner_.get(), L"edit");
  xdo({"type", "--delay", "20", "abcd"});
  ASSERT_TRUE(runUntil([&] { return edit->GetText() == L"abcd"; }));
  // The caret stands after the fourth letter, so this selects backwards; GetSel still gives the
  // smaller position first, 0 and 4.
  xdo({"key", "shift+Home"});
  ASSERT_TRUE(runUntil([&] {
    long s = 0;
    long e = 0;
    edit->GetSel(s, e);
    return s == 0 && e == 4;
  }));
  // The band's pixels, from the window's own paint of that moment.
  const ui::UiRect c = owner_->GetClientRect();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.GetWidth(), c.GetHeight());
  cairo_t* cr = cairo_create(surface);
  owner_->Paint(cr, c);
  cairo_destroy(cr);
  // Drawing has to be flushed before the pixels are read straight from memory.
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const ui::UiColor band = ui::GlobalManager::GetTextColor(L"qv_main_primary");
  int band_pixels = 0;
  const ui::UiRect e = edit->GetPos();
  ASSERT_GT(e.GetWidth(), 0);
  // The edit's rectangle is clipped to the surface so that no read goes past its pixels.
  for (int y = std::max(0, e.top); y < std::min(e.bottom, c.GetHeight()); ++y) {
    for (int x = std::max(0, e.left); x < std::min(e.right, c.GetWidth()); ++x) {
      // The stride counts bytes, so the row is found first and then indexed as 32-bit pixels. Only
      // exact matches count, which leaves out blended glyph edges.
      band_pixels += reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] == band;
    }
  }
  cairo_surface_destroy(surface);
  EXPECT_GT(band_pixels, 100);
}

TEST_F(ShellRealInput, TheAccountListOpensUpwardNearTheBottomAndEscapeClosesIt) {
  const ui::UiRect monitor = ui::GetBackend().GetMonitorRect(owner_->GetPos());
  auto* menu = new MenuBox(owner_->GetHWND());
  // The point is 20 pixels above the monitor's bottom, so a menu taller than that cannot open
  // downward from it.
  ASSERT_TRUE(menu->showAtPoint(L"account_menu.xml", {200, monitor.bottom - 20}, MenuBox::kDown, false));
  menu->fitToMonitor();
  ASSERT_TRUE(runUntil([&] { return viewable(menu); }));
  settle(300ms);
  EXPECT_LE(menu->GetPos().bottom, monitor.bottom);
  xdo({"key", "Escape"});
  // openOne gives null once no menu is open, which avoids using the menu pointer after the close.
  EXPECT_TRUE(runUntil([] { return MenuBox::openOne() == nullptr; }));
}

TEST_F(ShellRealInput, ANoticeWindowClosesWithItsButton) {
  NoticeForm* form = NoticeForm::ShowOver(owner_->GetHWND(), "活动", "第一行\n第二行");
  ASSERT_NE(form, nullptr);
  // Kept because the form may be gone after the click; the handle can still be looked up.
  const HWND hwnd = form->GetHWND();
  ASSERT_TRUE(runUntil([&] { return viewable(form); }));
  settle();
  EXPECT_FALSE(owner_->IsWindowEnabled());
  clickControl(form, L"closebtn");
  ASSERT_TRUE(runUntil([&] { return ui::Window::FromHWND(hwnd) == nullptr; }));
  EXPECT_TRUE(owner_->IsWindowEnabled());
}

}  // namespace
