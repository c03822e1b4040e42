/*
 * Drives windows on the headless backend and checks their properties, message filters, overridden
 * messages, activation, animation, caret selection, text measuring and the input observer. Most
 * window tests take a PinnableWindow from the fixture's open(), act on it and destroy the native
 * window before the object goes. The fixture puts a manual clock in place, so an animation
 * advances when a test moves that clock and then drains the UI loop. Recorder and Closer watch
 * messages from outside without consuming them, while PinnableWindow changes the answers from
 * inside.
 */
#include <functional>
#include <vector>

#include "kit_fixture.h"
#include "platform/base/clock.h"
#include "platform/kit/box.h"
#include "platform/kit/input_observer.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window_impl_base.h"

namespace {

class PinnableWindow : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"form.xml"; }
  std::wstring GetWindowClassName() const override { return L"Plain"; }
  // Left empty because the tests own these objects, on the stack or through a unique_ptr, and
  // still use them after the native window is gone.
  void OnFinalMessage(HWND) override {}

  // When pinned, the caption answers as client area and position changes keep x and y.
  bool pinned = false;

 protected:
  LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    // The default procedure is asked first, so only a caption hit is changed; an edge such as
    // HTLEFT keeps its own answer.
    if (pinned && m == WM_NCHITTEST) {
      handled = true;
      LRESULT hit = DefaultProc(m, w, l);
      return hit == HTCAPTION ? HTCLIENT : hit;
    }
    // The WINDOWPOS is edited in place before the move takes effect. The message then goes on to
    // the base with cx and cy untouched, so a resize still works while pinned.
    if (pinned && m == WM_WINDOWPOSCHANGING) {
      auto* pos = reinterpret_cast<WINDOWPOS*>(l);
      pos->x = 10;
      pos->y = 20;
    }
    return WindowImplBase::HandleMessage(m, w, l, handled);
  }
};

// Leaves handled false, so the watched window still gets every message it records.
class Recorder : public ui::IUIMessageFilter {
 public:
  LRESULT MessageHandler(UINT msg, WPARAM, LPARAM, bool& handled) override {
    handled = false;
    seen.push_back(msg);
    return 0;
  }
  bool Saw(UINT msg) const {
    for (UINT m : seen) {
      if (m == msg) return true;
    }
    return false;
  }
  std::vector<UINT> seen;
};

class WindowAdditionsTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    nbase::SetClockForTesting(&clock_);
  }
  // The clock stays in place while KitTest tears down, and is taken out before clock_, a member of
  // this fixture, is destroyed.
  void TearDown() override {
    KitTest::TearDown();
    nbase::SetClockForTesting(nullptr);
  }
  // Opens a 300 by 200 window at (100, 100). The caller owns the object and ends the native window
  // itself with DestroyWindow.
  std::unique_ptr<PinnableWindow> open() {
    auto form = std::make_unique<PinnableWindow>();
    form->Create(nullptr, L"Plain", WS_POPUP, 0, {100, 100, 400, 300});
    form->ShowWindow();
    return form;
  }
  nbase::ManualClock clock_;
};

TEST_F(WindowAdditionsTest, PropertiesAreSetReadAndRemoved) {
  auto form = open();
  // A name that was never set reads as 0, the same as one set to 0; removing it twice is harmless
  // and gives 0 the second time.
  EXPECT_EQ(form->GetProp(L"a"), 0);
  form->SetProp(L"a", 42);
  form->SetProp(L"b", -1);
  EXPECT_EQ(form->GetProp(L"a"), 42);
  EXPECT_EQ(form->RemoveProp(L"a"), 42);
  EXPECT_EQ(form->GetProp(L"a"), 0);
  EXPECT_EQ(form->RemoveProp(L"a"), 0);
  EXPECT_EQ(form->GetProp(L"b"), -1);
  form->DestroyWindow();
}

TEST_F(WindowAdditionsTest, AHookSeesAnotherWindowsMovesSizesAndEnd) {
  auto watched = open();
  Recorder hook;
  watched->AddMessageFilter(&hook);
  watched->SetPos({50, 60, 450, 360}, false, 0);
  EXPECT_TRUE(hook.Saw(WM_WINDOWPOSCHANGING));
  EXPECT_TRUE(hook.Saw(WM_WINDOWPOSCHANGED));

  watched->RemoveMessageFilter(&hook);
  hook.seen.clear();
  watched->SetPos({0, 0, 300, 300}, false, 0);
  EXPECT_TRUE(hook.seen.empty());

  watched->AddMessageFilter(&hook);
  watched->DestroyWindow();
  // WM_NCDESTROY comes at the very end of a window's life, so the filter must stay attached all
  // through the destruction.
  EXPECT_TRUE(hook.Saw(WM_NCDESTROY));
}

TEST_F(WindowAdditionsTest, HandleMessageCanAnswerHitTestsAndRefuseMoves) {
  auto form = open();
  const ui::UiRect pos = form->GetPos();
  // WM_NCHITTEST takes screen coordinates, hence the window's own position is added: 100 + 100 and
  // 100 + 15 give (200, 115).
  const LPARAM on_caption = MAKELPARAM(pos.left + 100, pos.top + 15);
  EXPECT_EQ(form->SendMessage(WM_NCHITTEST, 0, on_caption), HTCAPTION);
  form->pinned = true;
  EXPECT_EQ(form->SendMessage(WM_NCHITTEST, 0, on_caption), HTCLIENT);

  // Asks for 400 by 300 at (300, 300). Pinning replaces the place with (10, 20), so the right and
  // bottom edges land at 410 and 320.
  form->SetPos({300, 300, 700, 600}, false, 0);
  EXPECT_EQ(form->GetPos(), (ui::UiRect{10, 20, 410, 320})) << "the size went through, the place did not";
  form->DestroyWindow();
}

TEST_F(WindowAdditionsTest, AToolWindowShowsWithoutTakingActivation) {
  auto owner = open();
  // The owner is made active first, so the last checks can tell that showing the popup left the
  // activation where it was.
  owner->ActiveWindow();
  PinnableWindow popup;
  popup.Create(owner->GetHWND(), L"popup", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED);
  popup.ShowWindow(true, false);
  EXPECT_TRUE(popup.IsWindowVisible());
  EXPECT_TRUE(popup.IsTopMost());
  EXPECT_FALSE(ui::headless::Native(&popup)->IsActive());
  EXPECT_TRUE(ui::headless::Native(owner.get())->IsActive());
  popup.DestroyWindow();
  owner->DestroyWindow();
}

TEST_F(WindowAdditionsTest, ImageAnimationRunsForItsLoopsOrEndlessly) {
  auto form = open();
  ui::Control* image = form->FindControl(L"img");
  ASSERT_NE(image, nullptr);

  // Drains the loop after each 80 ms step, so the animation moves one frame at a time instead of
  // meeting one large jump in time.
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(std::chrono::milliseconds(80));
      ui_.RunUntilIdle();
    }
  };
  image->StartImageAnimation(1);
  frames(5);
  EXPECT_TRUE(image->IsImageAnimating());
  EXPECT_EQ(image->GetImageAnimationFrame(), 5);
  // 5 + 7 = 12 steps complete the single loop asked for, which stops the animation and puts the
  // frame back to 0.
  frames(7);
  EXPECT_FALSE(image->IsImageAnimating()) << "one turn is twelve frames";
  EXPECT_EQ(image->GetImageAnimationFrame(), 0);

  // A count of -1 never runs out: 50 steps are four turns of 12 and 2 more, so it is still
  // running, at frame 2.
  image->StartImageAnimation(-1);
  frames(50);
  EXPECT_TRUE(image->IsImageAnimating());
  EXPECT_EQ(image->GetImageAnimationFrame(), 50 % 12);
  image->StopImageAnimation();
  EXPECT_FALSE(image->IsImageAnimating());
  form->DestroyWindow();
}

TEST_F(WindowAdditionsTest, ShiftWithCaretKeysExtendsTheSelection) {
  auto form = open();
  auto* edit = dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit"));
  ASSERT_TRUE(ui::headless::Click(edit));
  ui::headless::TypeText(form.get(), L"abcd");
  // Only the key-down is sent, so Shift counts as held until the WM_KEYUP below. Home then moves
  // the caret from 4 to 0 while the anchor stays at 4.
  ui::headless::Send(form.get(), WM_KEYDOWN, 0xA0);  // left Shift
  ui::headless::PressKey(form.get(), 0x24);          // Home
  long s = 0;
  long e = 0;
  edit->GetSel(s, e);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 4);
  ui::headless::PressKey(form.get(), 0x27);  // Right: the anchor stays at the end
  edit->GetSel(s, e);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(e, 4);
  // With Shift released, Home collapses the selection to an empty one at the start.
  ui::headless::Send(form.get(), WM_KEYUP, 0xA0);
  ui::headless::PressKey(form.get(), 0x24);
  edit->GetSel(s, e);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 0);
  form->DestroyWindow();
}

TEST_F(WindowAdditionsTest, TextTableTurnsEscapedBreaksIntoControlCharacters) {
  // The doubled backslashes put a literal backslash and letter into the text, which loading must
  // convert; the last \n is a real line break that ends the entry.
  ui::MutiLanguage::GetInstance()->LoadFromText("K=a\\r\\nb\\nc\n");
  EXPECT_EQ(ui::MutiLanguage::GetInstance()->GetStringViaID(L"K"), L"a\r\nb\nc");
}

TEST_F(WindowAdditionsTest, TextMeasuresForAGivenWidth) {
  const std::wstring text = L"一段需要换行的比较长的文字，一段需要换行的比较长的文字";
  // Width 0 sets no limit, so even with word breaking the text stays on one line. A third of that
  // width then needs at least three lines, hence more than twice the height.
  const ui::UiSize one_line = ui::MeasureText(text, L"system_14", ui::DT_WORDBREAK, 0);
  const ui::UiSize wrapped = ui::MeasureText(text, L"system_14", ui::DT_WORDBREAK, one_line.cx / 3);
  EXPECT_LE(wrapped.cx, one_line.cx / 3);
  EXPECT_GT(wrapped.cy, one_line.cy * 2);
}

// A text measured before is not laid out again while what shapes it is the same; a font
// redefined under its id, another DPI scale or another width where it wraps is measured anew.
TEST_F(WindowAdditionsTest, TextMeasuredBeforeIsNotLaidOutAgainUnlessWhatShapesItChanged) {
  const std::wstring text = L"运行中 一段需要换行的文字，一段需要换行的文字";
  // Uses a font id of its own, since a case below redefines it.
  ui::GlobalManager::AddFont({L"measure_font", L"", 14});
  const ui::UiSize one_line = ui::MeasureText(text, L"measure_font", ui::DT_SINGLELINE, 0);
  const ui::UiSize wrapped = ui::MeasureText(text, L"measure_font", ui::DT_WORDBREAK, one_line.cx / 2);
  struct Case {
    const char* what;
    std::function<void()> change;
    unsigned style;
    int width;
    bool laidOut;
    ui::UiSize size;  // {0, 0}: only larger than the first
  };
  // Order matters: the cases share one state, and a change made by one stays for those after it.
  // The unchanged texts therefore come first, and the larger font is still in force when the scale
  // changes.
  const Case cases[] = {
      {"the same single line", {}, ui::DT_SINGLELINE, 0, false, one_line},
      {"a single line at another width", {}, ui::DT_SINGLELINE | ui::DT_END_ELLIPSIS, 40, false, one_line},
      {"the same wrapped text", {}, ui::DT_WORDBREAK, one_line.cx / 2, false, wrapped},
      {"wrapped at another width", {}, ui::DT_WORDBREAK, one_line.cx / 3, true, {}},
      {"the font made larger under its id", [] { ui::GlobalManager::AddFont({L"measure_font", L"", 20}); },
       ui::DT_SINGLELINE, 0, true, {}},
      {"another DPI scale", [] { ui::DpiManager::GetInstance()->SetScale(150); }, ui::DT_SINGLELINE, 0, true, {}},
  };
  // The scale belongs to a shared instance, so it is kept here and put back after the loop for the
  // tests that follow.
  const int scale = ui::DpiManager::GetInstance()->GetScale();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.change) c.change();
    // Read after the change is applied, so only layout done by the MeasureText call itself is
    // counted.
    const std::uint64_t before = ui::TextMeasureCount();
    const ui::UiSize size = ui::MeasureText(text, L"measure_font", c.style, c.width);
    EXPECT_EQ(ui::TextMeasureCount() > before, c.laidOut);
    if (c.size.cx > 0) {
      EXPECT_EQ(size, c.size);
    } else {
      EXPECT_GT(size.cy, one_line.cy);
    }
  }
  ui::DpiManager::GetInstance()->SetScale(scale);
}

TEST_F(WindowAdditionsTest, AFailingBackendCreatesNoWindow) {
  ui::headless::UseHeadlessBackend()->SetCreateFails(true);
  PinnableWindow form;
  EXPECT_EQ(form.Create(nullptr, L"Plain", WS_POPUP, 0), nullptr);
  EXPECT_FALSE(form.IsWindow());
}

// Records the person's inputs it sees, and destroys the window at a key.
class Closer : public ui::IUIMessageFilter {
 public:
  // Keeps a reference to the caller's list, shared with the observer's callbacks so that both
  // write into one sequence; the list must outlive the filter.
  explicit Closer(std::vector<std::string>& order) : order_(order) {}
  LRESULT MessageHandler(UINT msg, WPARAM, LPARAM, bool& handled) override {
    handled = false;
    if (ui::IsPersonInput(msg)) order_.push_back("handled " + std::to_string(msg));
    // Runs after the entry is recorded, so the key is listed even though its window goes. While
    // window is null, keys destroy nothing.
    if (msg == WM_KEYDOWN && window) window->DestroyWindow();
    return 0;
  }
  ui::Window* window = nullptr;

 private:
  std::vector<std::string>& order_;
};

// The program's input observer runs around a person's input and sees the window it went to
// even when a handler closes it; pointer moves and the program's own messages pass unwatched.
TEST_F(WindowAdditionsTest, TheInputObserverRunsAroundAPersonsInputOnly) {
  std::vector<std::string> order;
  Closer closer(order);
  auto form = open();
  // Taken while the window exists, because the observer compares against it after the key handler
  // has destroyed the window.
  const HWND hwnd = form->GetHWND();
  form->AddMessageFilter(&closer);
  ui::SetInputObserver({[&] { order.push_back("before"); },
                        [&](HWND window) { order.push_back(window == hwnd ? "after" : "after another window"); }});

  ui::headless::MouseMove(form.get(), {20, 20});
  // SendMessage stands for the program's own message: the filter records it, but no "before" or
  // "after" surrounds it, unlike the headless Send below.
  form->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(20, 20));
  EXPECT_EQ(order, (std::vector<std::string>{"handled " + std::to_string(WM_LBUTTONDOWN)}))
      << "a pointer move or the program's own message was watched";
  order.clear();
  ui::headless::Send(form.get(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  ui::headless::Send(form.get(), WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
  const std::vector<std::string> click = {"before", "handled " + std::to_string(WM_LBUTTONDOWN), "after",
                                          "before", "handled " + std::to_string(WM_LBUTTONUP), "after"};
  EXPECT_EQ(order, click);

  order.clear();
  closer.window = form.get();
  ui::headless::Send(form.get(), WM_KEYDOWN, 'A');
  EXPECT_FALSE(form->IsWindow());
  EXPECT_EQ(order, (std::vector<std::string>{"before", "handled " + std::to_string(WM_KEYDOWN), "after"}));
  // The callbacks capture this test's locals by reference, so they must be replaced before those
  // locals go out of scope.
  ui::SetInputObserver({});
}

}  // namespace
