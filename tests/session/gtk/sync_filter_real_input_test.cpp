// The group-sync supplier popup on a real display, clicked with real X input (xdotool).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/event_bus.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/control.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/win/process.h"
#include "session/sync_filter_form.h"
#include "tests/support/display_lock.h"
#include "tests/support/process_data_home.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;

const auto kHome = test_support::processDataHome("kavo-session-gtk");

// Pumps the default GLib main context on the calling thread until done() holds. done() is tested
// before the clock, so a condition that already holds returns true without an iteration, and false
// means the time ran out first.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A one-shot timer wakes the blocking iteration below after about 5 ms. Without it a quiet
    // display would leave the loop asleep, and neither done() nor the deadline would be looked at
    // again.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// A failed ASSERT in here leaves only this helper: the calling test goes on, with the failure
// recorded.
void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = win::RunProcess(args, 5s);
  ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
}

// Records how the popup ended; the popup deletes itself, the record outlives it.
struct Ending {
  bool finished = false;
  unsigned code = 0;
};

class ObservedSyncFilterForm : public SyncFilterForm {
 public:
  ObservedSyncFilterForm(std::map<std::string, int> counts, std::shared_ptr<Ending> ending)
      : SyncFilterForm(std::move(counts)), ending_(std::move(ending)) {}
  // The record is filled before the base call, because the form may be gone once that call
  // returns.
  void OnFinalMessage(HWND hWnd) override {
    ending_->finished = true;
    ending_->code = GetCloseCode();
    SyncFilterForm::OnFinalMessage(hWnd);
  }

 private:
  std::shared_ptr<Ending> ending_;
};

class SyncFilterFormRealInput : public ::testing::Test {
 protected:
  // The skip comes before anything is created, so an empty loop_ tells TearDown that there is
  // nothing to undo.
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
    lock_ = std::make_unique<DisplayLock>();
    loop_ = std::make_unique<nbase::UIMessageLoop>();
    ASSERT_TRUE(nbase::RegisterThread(0));
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/resources/"), nullptr, false);
    // The callback holds a bare pointer to the fixture, so TearDown has to unsubscribe before the
    // fixture dies.
    subscription_ = EventBus<std::string>::instance().subscribe(
        "EVENT_SELECT_SYNC_SUPPLIER", [this](const std::string& type) { chosen_.push_back(type); });
  }
  void TearDown() override {
    if (!loop_) return;
    EventBus<std::string>::instance().unsubscribe("EVENT_SELECT_SYNC_SUPPLIER", subscription_);
    ui::GlobalManager::Shutdown();
    nbase::UnregisterThread();
  }

  // Returns a form that the caller must not delete, with its window viewable and its opening
  // animation over. The width is taken first because counts is moved into the form on the next
  // line.
  SyncFilterForm* open(std::map<std::string, int> counts) {
    const int width = SyncFilterForm::widthFor(counts);
    auto* form = new ObservedSyncFilterForm(std::move(counts), ending_);
    form->Create(nullptr, L"SyncFilterForm", 0x80000000, 0);
    form->SetPos(ui::UiRect(80, 80, 80 + width, 80 + 248), false, 0);
    form->ShowWindow();
    GtkWidget* widget = GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(form->native())->gtk_window());
    EXPECT_TRUE(runUntil([&] {
      GdkWindow* gw = gtk_widget_get_window(widget);
      return gw && gdk_window_is_viewable(gw);
    }));
    // A condition that is never true turns runUntil into a wait that keeps the loop running, which
    // a plain sleep would not do, so the fade can advance.
    runUntil([] { return false; }, 700ms);  // the absent types' buttons fade out
    return form;
  }

  // Declared before loop_, so it is destroyed after it and the display stays locked until the loop
  // is gone.
  std::unique_ptr<DisplayLock> lock_;
  std::unique_ptr<nbase::UIMessageLoop> loop_;
  std::shared_ptr<Ending> ending_ = std::make_shared<Ending>();
  int subscription_ = 0;
  std::vector<std::string> chosen_;
};

TEST_F(SyncFilterFormRealInput, PersonPicksVolcanoAndThePopupCloses) {
  SyncFilterForm* form = open({{"2", 2}, {"7", 1}});
  const ui::UiRect w = form->GetPos();
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(form->native())->gtk_window());

  // Only the two buttons of the types present show: the band right of the second is empty.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(widget), 0, 0, w.GetWidth(), w.GetHeight());
  ASSERT_NE(shot, nullptr);
  const ui::UiRect first = form->FindControl(L"btn_10H")->GetPos();
  const ui::UiRect second = form->FindControl(L"btn_qir")->GetPos();
  EXPECT_LT(first.right, second.left);
  EXPECT_FALSE(form->FindControl(L"btn_10B")->IsVisible());
  EXPECT_FALSE(form->FindControl(L"btn_10D")->IsVisible());
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  // Says whether any pixel of row y in [x0, x1) has another red, green or blue value than the
  // pixel at x0. A row of one flat colour gives false. Rows are reached through the stride, as a
  // pixbuf may pad them.
  auto differs = [&](int x0, int x1, int y) {
    const guchar* ref = pixels + y * stride + x0 * channels;
    for (int x = x0; x < x1; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] != ref[0] || p[1] != ref[1] || p[2] != ref[2]) return true;
    }
    return false;
  };
  const int labelRow = (first.top + first.bottom) / 2 - 10;
  bool textInFirst = false, textInSecond = false;
  // The insets keep the outer edges of the buttons out of the comparison, so that a border alone
  // does not pass for text.
  for (int y = first.top + 2; y < first.bottom - 2; ++y) {
    textInFirst = textInFirst || differs(first.left + 4, first.right - 4, y);
    textInSecond = textInSecond || differs(second.left + 4, second.right - 4, y);
  }
  EXPECT_TRUE(textInFirst);
  EXPECT_TRUE(textInSecond);
  EXPECT_FALSE(differs(second.right + 2, w.GetWidth() - 4, labelRow));
  g_object_unref(shot);

  // Control rectangles are relative to the window while xdotool wants screen positions, hence the
  // added origin. With the window at 80, a button from 20 to 60 is clicked at 80 + 40 = 120.
  xdo({"mousemove", std::to_string(w.left + (first.left + first.right) / 2),
       std::to_string(w.top + (first.top + first.bottom) / 2)});
  xdo({"click", "1"});
  // From the click on only ending_ and chosen_ are read, since form may already be deleted.
  ASSERT_TRUE(runUntil([&] { return ending_->finished; }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"2"});
  EXPECT_EQ(ending_->code, 1u);
}

TEST_F(SyncFilterFormRealInput, ClosingWithoutAClickPostsNothing) {
  SyncFilterForm* form = open({{"2", 2}, {"7", 1}});
  form->Close(0);
  ASSERT_TRUE(runUntil([&] { return ending_->finished; }));
  EXPECT_TRUE(chosen_.empty());
}

}  // namespace
