// The key-mapping widgets and their edit surface in a kit window, driven by mouse and key
// messages as the window gets them.
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "devices/layout_containers.h"
#include "keymap/key_button.h"
#include "keymap/key_capture.h"
#include "keymap/key_joystic.h"
#include "keymap/key_map_item.h"
#include "keymap/my_box.h"
#include "macro_fixture.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window.h"
#include "platform/win/virtual_keys.h"

namespace macro_test {
namespace {

// A window holding one edit surface; named keys go to the focused key widget first, as the
// phone windows' message handlers send them.
class EditorWindow : public ui::Window {
 protected:
  // Each message goes to captureKeymapKey before the window's own processing, and its result
  // becomes handled. The return value stays 0 either way, so a captured key is reported as plainly
  // processed.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
    handled = macro_keys::captureKeymapKey(*this, message, wParam, lParam);
    return 0;
  }
  // The window frees itself at the end of its life, so it has to be made with new, and a pointer
  // to it is dead once DestroyWindow has run its course.
  void OnFinalMessage(HWND) override { delete this; }
};

// A 1000 by 1000 window holds a 400 by 700 surface at its top-left corner, so window and surface
// coordinates agree in these tests. Widgets are put on the surface with add and then moved, typed
// into or clicked through messages sent to the window, and the tests read the result from the
// widget, the surface or the storage.
class EditorTest : public MacroTest {
 protected:
  void SetUp() override {
    MacroTest::SetUp();
    window_ = new EditorWindow();
    window_->Create(nullptr, L"editor", WS_POPUP, 0);
    auto* root = new ui::Box();
    surface_ = new ui::MyBox(new ui::MyLayout());
    surface_->SetFixedWidth(400);
    surface_->SetFixedHeight(700);
    root->Add(surface_);
    window_->AttachDialog(root);
    // Larger than the surface on purpose: a pointer at x = 500 is past the surface's right edge at
    // 400 but still inside the window.
    window_->Resize(1000, 1000, false);
    window_->ShowWindow();
    // Layout runs here so that the surface already has its rectangle when the first widget is
    // added to it.
    window_->ArrangeAll();
  }
  void TearDown() override {
    // The scale belongs to a manager shared by the whole process, and one test below sets it to
    // 150. Without the reset, the 42 px sizes expected by later tests would no longer hold.
    ui::DpiManager::GetInstance()->SetScale(100);
    // There is no delete here because OnFinalMessage does it. The window goes before the base
    // fixture is torn down.
    if (window_) window_->DestroyWindow();
    MacroTest::TearDown();
  }

  // MAKELPARAM keeps 16 bits of each coordinate, so a negative one such as -100 travels as a
  // signed 16-bit half, as in a real mouse message.
  void press(ui::UiPoint pt) { ui::headless::Send(window_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y)); }
  void moveTo(ui::UiPoint pt) { ui::headless::Send(window_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(pt.x, pt.y)); }
  void release(ui::UiPoint pt) { ui::headless::Send(window_, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y)); }
  // The whole distance arrives in one single move message, so a clamp or a resize sees the full
  // offset at once and not a run of small steps.
  void drag(ui::UiPoint from, ui::UiPoint to) {
    press(from);
    moveTo(to);
    release(to);
  }
  // Builds lParam as Windows does for key messages: repeat count 1 in the low word and the scan
  // code from bit 16 up. The scan code matters for keys such as Shift, where VK_SHIFT alone does
  // not tell left from right and 0x2A stands for the left one.
  void key(WPARAM vk, unsigned scan, wchar_t typed = 0) {
    const LPARAM lParam = static_cast<LPARAM>(1 | (scan << 16));
    ui::headless::Send(window_, WM_KEYDOWN, vk, lParam);
    // Sent between key-down and key-up, where a message loop's translation would put it. Keys that
    // type nothing, such as Shift or F5, leave typed at 0 and get no WM_CHAR.
    if (typed) ui::headless::Send(window_, WM_CHAR, typed, lParam);
    // Bits 30 and 31 are both set in a key-up message: the key was down before, and it is now
    // being released.
    ui::headless::Send(window_, WM_KEYUP, vk, lParam | (LPARAM{3} << 30));
  }
  template <typename T>
  T* add(int type) {
    // Null comes back both when addKeyWidget refuses the widget and when the widget made for this
    // type is not a T. The tests of the limits rely on the first case.
    auto* widget = dynamic_cast<T*>(ui::addKeyWidget(surface_, type));
    window_->ArrangeAll();
    return widget;
  }
  // Finds the toast by window class and title, then its label by name. An empty string means that
  // there is no toast or no such label, so a comparison with the expected text fails without a
  // crash.
  static std::wstring toastText() {
    ui::Window* toast = ui::Window::FindTopWindow(L"Toast", L"Toast");
    auto* label = toast ? dynamic_cast<ui::Label*>(toast->FindControl(L"toast_text")) : nullptr;
    return label ? label->GetText() : std::wstring();
  }

  EditorWindow* window_ = nullptr;
  // Added to the root box in SetUp and used here as a plain pointer; it is not to be deleted by
  // the fixture.
  ui::MyBox* surface_ = nullptr;
};

// These empty classes only give the test suites their names. They share those names with widget
// classes, which is why the widgets are written with ui:: in front throughout the tests.
class KeyBase : public EditorTest {};
class KeyButton : public EditorTest {};
class KeyJoystic : public EditorTest {};
class MyBox : public EditorTest {};

TEST_F(KeyBase, ADraggedKeyStopsAtTheEdgeAndComesBackAtOnce) {
  auto* k = add<ui::KeyButton>(2);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->GetPos(), ui::UiRect(0, 0, 42, 42));
  EXPECT_EQ(k->isMoved(), 0);
  press({3, 3});
  moveTo({500, 100});
  // The press was 3 px inside the widget, so the pointer at (500, 100) asks for left 497 and top
  // 97. The surface is 400 wide and the widget 42, so left stops at 400 - 42 = 358, while top is
  // free to be 97.
  EXPECT_EQ(k->GetPos(), ui::UiRect(358, 97, 400, 139));
  // The pointer was moved with the clamp: a move back left goes at once.
  moveTo({480, 100});
  EXPECT_EQ(k->GetPos().left, 358);
  moveTo({350, 100});
  // After the clamp the offset is reckoned from x = 358 + 3 = 361. The move to 480 still pointed
  // right and changed nothing; the move to 350 is 11 to the left, giving 347. Reckoned from 480
  // instead, the widget would have jumped by 130.
  EXPECT_EQ(k->GetPos().left, 358 - 11);
  release({350, 100});
  EXPECT_EQ(k->isMoved(), 1);

  // Past the top-left corner.
  drag({350, 100}, {-100, -100});
  // The press at (350, 100) is again 3 px inside the widget, which stood at (347, 97). Both
  // offsets are larger than the room left, so both coordinates stop at 0.
  EXPECT_EQ(k->GetPos(), ui::UiRect(0, 0, 42, 42));

  const ::KeyMapItem item = k->toKeyMapItem();
  EXPECT_EQ(item.type, 2);
  EXPECT_EQ(item.key, "J");
  EXPECT_EQ(item.cx, 42);
  // The widget's centre is at 21 of 400, yet px is 0: toKeyMapItem does not work out the fraction.
  // The stored layout does carry it, as the save test further down shows.
  EXPECT_EQ(item.px, 0.0f);
  EXPECT_FLOAT_EQ(item.scale, 0.3f);
  EXPECT_EQ(LogLines::instance().count("left =0 top =0 cx =42 cy =42"), 1);
}

// The surface is laid out again whenever the window changes (a streaming phone's labels do): a
// new widget that the user is dragging stays under the pointer.
TEST_F(KeyBase, ALayoutPassDuringTheFirstDragLeavesTheWidgetWhereTheDragPutIt) {
  auto* k = add<ui::KeyButton>(2);
  ASSERT_NE(k, nullptr);
  press({3, 3});
  moveTo({103, 203});
  window_->ArrangeAll();
  // The pass ran with the button still down. Had it put the widget back at its starting place, the
  // rectangle would be at (0, 0) again and not at 103 - 3 = 100 and 203 - 3 = 200.
  EXPECT_EQ(k->GetPos(), ui::UiRect(100, 200, 142, 242));
  moveTo({153, 253});
  release({153, 253});
  // The second move adds 50 each way to the place before the layout pass, so the grip is still 3
  // px inside the widget.
  EXPECT_EQ(k->GetPos(), ui::UiRect(150, 250, 192, 292));
}

TEST_F(KeyBase, APlainClickMarksTheWidgetPlacedAndNoParentMeansNoClamp) {
  auto* k = add<ui::KeyButton>(2);
  // Near the bottom-right corner of the 42 px widget but still on it. No move is sent between
  // press and release, so the mark checked below comes from the click alone.
  press({40, 40});
  release({40, 40});
  EXPECT_EQ(k->isMoved(), 1);
  EXPECT_EQ(k->GetPos(), ui::UiRect(0, 0, 42, 42));

  ui::KeyButton loose;
  ui::UiRect rc{-50, -50, 900, 900};
  // With a null parent there is no rectangle to clamp to, and rc has to come back unchanged even
  // though it sticks out on all sides.
  loose.clampToParent(rc, nullptr);
  EXPECT_EQ(rc, ui::UiRect(-50, -50, 900, 900));
}

TEST_F(KeyButton, TypedAndNamedKeysBecomeTheKey) {
  auto* k = add<ui::KeyButton>(2);
  ui::RichEdit* box = k->keyBox();
  EXPECT_EQ(box->GetText(), L"J");
  ASSERT_TRUE(ui::headless::Click(box));
  EXPECT_TRUE(box->IsFocused());
  long start = -1, end = -1;
  box->GetSel(start, end);
  // Clicking into the box selects its whole text, here the single letter J from 0 to 1, so the
  // next typed character takes its place.
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 1);

  // The steps run in order on one focused box, and each starts from the key the former one left.
  // The arrow step relies on this: it expects F5 still, because an arrow is not taken as a key.
  struct Step {
    const char* name;
    std::function<void()> act;
    const char* key;
    // The text shown can differ from the stored key: LSHIFT is kept, LShift is displayed.
    const wchar_t* label;
  } steps[] = {
      {"a", [&] { ui::headless::TypeText(window_, L"a"); }, "A", L"A"},
      {"1", [&] { ui::headless::TypeText(window_, L"1"); }, "1", L"1"},
      {"2", [&] { ui::headless::TypeText(window_, L"2"); }, "2", L"2"},
      {"Space", [&] { key(win::VK_SPACE, 0x39, L' '); }, "SPACE", L"Space"},
      {"left Shift", [&] { key(win::VK_SHIFT, 0x2A); }, "LSHIFT", L"LShift"},
      {"F5", [&] { key(win::VK_F1 + 4, 0x3F); }, "F5", L"F5"},
      {"an arrow", [&] { key(win::VK_LEFT, 0x4B); }, "F5", L"F5"},
      {"Tab", [&] { key(win::VK_TAB, 0x0F, L'\t'); }, "TAB", L"Tab"},
      {"Esc", [&] { key(win::VK_ESCAPE, 0x01, L'\x1b'); }, "ESC", L"Esc"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(k->getKey(), s.key);
    // Also shows that a new key replaces the old one: after the steps "1" and "2" the box holds
    // "2" and not "12".
    EXPECT_EQ(box->GetText(), s.label);
  }
  // The other direction: a stored name set from code is turned into its label in the box, and an
  // empty key empties the box.
  k->setKey("RALT");
  EXPECT_EQ(box->GetText(), L"RAlt");
  k->setKey("");
  EXPECT_EQ(box->GetText(), L"");
}

TEST_F(KeyButton, TheCloseButtonTakesTheKeyOffTheSurface) {
  auto* k = add<ui::KeyButton>(2);
  // Takes the first widget from (0, 0) to (200, 200), clear of the corner where the next one is
  // placed.
  drag({2, 21}, {202, 221});
  add<ui::KeyButton>(2);
  ASSERT_TRUE(ui::headless::Click(k->FindSubControl(L"btn_close")));
  // Runs queued work before counting, so that a removal put off until after the click message is
  // seen too.
  ui_->RunUntilIdle();
  EXPECT_EQ(surface_->GetCount(), 1);
  // The widget left over is the second one. k is compared as an address only, since the widget may
  // be gone by now.
  EXPECT_NE(surface_->GetItemAt(0), k);
}

TEST_F(KeyJoystic, KeysFillTheDirectionBoxes) {
  auto* j = add<ui::KeyJoystic>(1);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->getKey(), "W|S|A|D");
  j->setKey("I|K|J|L");
  // Box i shows part i of the key, split at the bars and counted from 0, so box 2 of I|K|J|L shows
  // J.
  EXPECT_EQ(j->directionBox(2)->GetText(), L"J");
  j->setKey("");
  // An empty key brings the default letters back, whereas a key with too few parts leaves the
  // missing boxes empty: "W|S" reads back as "W|S||", with all three bars kept.
  EXPECT_EQ(j->getKey(), "W|S|A|D");
  j->setKey("W|S");
  EXPECT_EQ(j->getKey(), "W|S||");

  // A letter typed into a direction box is kept upper-case.
  ASSERT_TRUE(ui::headless::Click(j->directionBox(2)));
  ui::headless::TypeText(window_, L"w");
  EXPECT_EQ(j->directionBox(2)->GetText(), L"W");
  // The same letter may stand in two boxes: W is now both the first and the third direction.
  EXPECT_EQ(j->getKey(), "W|S|W|");
}

TEST_F(KeyJoystic, BorderZonesAndTheirCursors) {
  auto* j = add<ui::KeyJoystic>(1);
  ASSERT_EQ(j->GetPos(), ui::UiRect(0, 0, 140, 140));
  // The press is at the centre of the 140 px widget, away from its border, so the drag moves the
  // widget by 100 each way and does not resize it.
  drag({70, 70}, {170, 170});
  ASSERT_EQ(j->GetPos(), ui::UiRect(100, 100, 240, 240));
  // Zones are 0 inside, 1 left, 2 right, 3 top, 4 bottom, and 5 to 8 for the top-left, top-right,
  // bottom-left and bottom-right corners. The border is 5 px deep: with the widget at 100 to 240,
  // x = 104 is still the left border and 105 is not, while 236 is the right border and 235 is not.
  struct Case {
    ui::UiPoint pt;
    int zone;
    ui::CursorType cursor;
  } cases[] = {
      {{100, 100}, 5, ui::CursorType::kSizeNWSE}, {{104, 104}, 5, ui::CursorType::kSizeNWSE},
      {{105, 104}, 3, ui::CursorType::kSizeNS},   {{104, 170}, 1, ui::CursorType::kSizeWE},
      {{104, 236}, 7, ui::CursorType::kSizeNESW}, {{240, 100}, 6, ui::CursorType::kSizeNESW},
      {{236, 170}, 2, ui::CursorType::kSizeWE},   {{235, 170}, 0, ui::CursorType::kArrow},
      {{238, 238}, 8, ui::CursorType::kSizeNWSE}, {{170, 236}, 4, ui::CursorType::kSizeNS},
      {{170, 235}, 0, ui::CursorType::kArrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pt.x) + "," + std::to_string(c.pt.y));
    EXPECT_EQ(j->zoneAt(c.pt), c.zone);
    // The widget's last pixel is 239, so a mouse message at 240 would not land on it. The case at
    // (240, 100) is therefore checked through zoneAt alone.
    if (c.pt.x < 240 && c.pt.y < 240) {
      ui::headless::MouseMove(window_, c.pt);
      EXPECT_EQ(j->GetCursorType(), c.cursor);
    }
  }
}

TEST_F(KeyJoystic, BorderDragsResizeWithTheOppositeCornerFixed) {
  // The widget stays square and at least 120 px wide. Dragging right by 70 gives 140 + 70 = 210
  // with the top-left corner fixed. The left border moved by 120 would leave 20, so the size stops
  // at 120 and left becomes 240 - 120. For the corner dragged 28 left and 14 up, the size grows by
  // 14, to 154, so left and top are 240 - 154 = 86.
  struct Case {
    const char* name;
    ui::UiPoint from, to;
    ui::UiRect expected;
  } cases[] = {
      {"right border 70 right", {239, 170}, {309, 170}, {100, 100, 310, 310}},
      {"left border 120 right", {101, 170}, {221, 170}, {120, 120, 240, 240}},
      {"top-left corner 28 left and 14 up", {101, 101}, {73, 87}, {86, 86, 240, 240}},
      {"bottom border far up", {170, 239}, {170, 0}, {100, 100, 220, 220}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh 140 px joystick, and the surface takes only one at a time, so
    // without this the second add would return null.
    surface_->RemoveAll();
    auto* j = add<ui::KeyJoystic>(1);
    drag({70, 70}, {170, 170});
    ASSERT_EQ(j->GetPos(), ui::UiRect(100, 100, 240, 240));
    // The drag that brought the widget here has marked it as placed. Clearing the mark lets the
    // last check show that the resize does not set it again.
    j->setMoved(0);
    drag(c.from, c.to);
    EXPECT_EQ(j->GetPos(), c.expected);
    EXPECT_EQ(j->isMoved(), 0);  // a resize does not place the widget
  }
}

TEST_F(MyBox, WidgetsKeepTheirCentresWhenTheSurfaceIsResized) {
  auto* k = add<ui::KeyButton>(2);
  drag({2, 21}, {81, 350});
  // The offset is 79 and 329, which puts the centre at (100, 350): a quarter of the width and half
  // of the height.
  ASSERT_EQ(k->GetPos(), ui::UiRect(79, 329, 121, 371));
  surface_->SetPos({0, 0, 800, 1400});
  // The same fractions of 800 by 1400 give the centre (200, 700). The widget keeps its 42 px, so
  // its corner is 21 less each way.
  EXPECT_EQ(k->GetPos(), ui::UiRect(179, 679, 221, 721));
  // Smaller than the widget: its left edge sits on the surface's.
  surface_->SetPos({10, 0, 40, 1400});
  // The surface now runs from 10 to 40, only 30 wide. A quarter of that puts the centre at 17.5
  // and the left edge left of the surface, so the edge is brought to 10 and the widget sticks out
  // on the right at its full size.
  EXPECT_EQ(k->GetPos().left, 10);
  EXPECT_EQ(k->GetPos().GetWidth(), 42);
  // Lower than the widget: its top edge sits on the surface's.
  surface_->SetPos({0, 0, 400, 30});
  EXPECT_EQ(k->GetPos().top, 0);
  EXPECT_EQ(k->GetPos().GetHeight(), 42);
}

TEST_F(MyBox, SaveWritesTheWidgetsAndRebuildPutsThemBack) {
  auto* k = add<ui::KeyButton>(2);
  k->setKey("Q");
  drag({2, 21}, {81, 350});
  add<ui::KeyButton>(2);  // never dragged: saved where the layout put it
  auto* j = add<ui::KeyJoystic>(1);
  // At (70, 70) the pointer is clear of the 42 px key that lies in the same corner, so the
  // joystick is what moves.
  drag({70, 70}, {200, 470});
  ASSERT_EQ(j->GetPos(), ui::UiRect(130, 400, 270, 540));
  surface_->saveKeyConfig();
  // Reads the stored text back through the parser, so the check covers what was really written and
  // not only the widgets' state.
  const auto stored = parseKeymapLayout(StorageManager::instance().getString("key_config", ""));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].key, "Q");
  // Fractions are taken at the widget's centre: 79 + 21 = 100 of 400, and 329 + 21 = 350 of 700.
  EXPECT_FLOAT_EQ(stored[0].px, 100.0f / 400);
  EXPECT_FLOAT_EQ(stored[0].py, 350.0f / 700);
  EXPECT_EQ(stored[1].left, 0);
  EXPECT_FLOAT_EQ(stored[1].px, 21.0f / 400);
  EXPECT_EQ(stored[2].type, 1);
  EXPECT_EQ(stored[2].key, "W|S|A|D");
  EXPECT_EQ(stored[2].cx, 140);

  // Rebuilt on a surface twice as large: same fractions, same sizes.
  loadStoredKeymap(StorageManager::instance());
  surface_->SetFixedWidth(800);
  surface_->SetFixedHeight(1400);
  window_->ArrangeAll();
  // Builds from the layout loaded above and places the widgets by the surface's present rectangle,
  // so both the load and the ArrangeAll have to come first.
  surface_->rebuildKeys();
  ASSERT_EQ(surface_->GetCount(), 3);
  auto* q = dynamic_cast<ui::KeyButton*>(surface_->GetItemAt(0));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->getKey(), "Q");
  // A quarter of 800 and half of 1400 put the centre at (200, 700); taking off half of 42 gives
  // 179 and 679.
  EXPECT_EQ(q->GetPos(), ui::UiRect(179, 679, 221, 721));
  // A rebuilt widget counts as placed, just like one the user has dragged.
  EXPECT_EQ(q->isMoved(), 1);
  EXPECT_NE(dynamic_cast<ui::KeyJoystic*>(surface_->GetItemAt(2)), nullptr);
}

TEST_F(MyBox, CancelRestoresTheLoadedWidgets) {
  loadKeymapLayout(R"([{"type":2,"key":"E","cx":42,"cy":42,"px":0.25,"py":0.5,"scale":0.3},)"
                   R"({"type":0,"key":"","cx":42,"cy":42,"px":0.75,"py":0.5,"scale":0.3},)"
                   R"({"type":1,"key":"I|K|J|L","cx":140,"cy":140,"px":0.5,"py":0.8,"scale":1}])");
  surface_->rebuildKeys();
  // Turns each widget into a line of type, key and rectangle, in surface order, so a single
  // comparison catches a changed key, place, count or order.
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < surface_->GetCount(); ++i) {
      auto* w = dynamic_cast<ui::KeyBase*>(surface_->GetItemAt(static_cast<std::size_t>(i)));
      const ui::UiRect r = w->GetPos();
      out.push_back(std::to_string(w->getType()) + " " + w->getKey() + " " + std::to_string(r.left) + "," +
                    std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom));
    }
    return out;
  };
  const auto loaded = snapshot();
  // Each corner is the fraction of 400 by 700 less half the widget's size: 0.25 * 400 - 21 = 79,
  // 0.75 * 400 - 21 = 279 and, for the 140 px joystick, 0.8 * 700 - 70 = 490. The item of type 0
  // with an empty key is built as well.
  EXPECT_EQ(loaded, (std::vector<std::string>{"2 E 79,329,121,371", "2  279,329,321,371", "1 I|K|J|L 130,490,270,630"}));
  drag({81, 350}, {300, 100});
  auto* second = dynamic_cast<ui::Box*>(surface_->GetItemAt(1));
  ASSERT_TRUE(ui::headless::Click(second->FindSubControl(L"btn_close")));
  ui_->RunUntilIdle();
  ASSERT_EQ(surface_->GetCount(), 2);
  surface_->rebuildKeys();
  // After one widget was moved and another closed, the rebuild has to replace what is on the
  // surface and not add to it; otherwise there would be five lines here and not three.
  EXPECT_EQ(snapshot(), loaded);
}

TEST_F(MyBox, TheLimitsAreFourKeysAndOneJoystick) {
  for (int i = 0; i < 4; ++i) ASSERT_NE(add<ui::KeyButton>(2), nullptr);
  EXPECT_EQ(add<ui::KeyButton>(2), nullptr);
  // The toast says that at most 4 keys can be added.
  EXPECT_EQ(toastText(), L"最多只能添加4个按键");
  // Keys and joysticks are counted apart, so four keys do not stand in the way of the first
  // joystick.
  ASSERT_NE(add<ui::KeyJoystic>(1), nullptr);
  EXPECT_EQ(add<ui::KeyJoystic>(1), nullptr);
  EXPECT_EQ(surface_->countKeysOfType(2), 4);
  EXPECT_EQ(surface_->countKeysOfType(1), 1);
  EXPECT_EQ(surface_->GetCount(), 5);

  // A stored layout with more keys rebuilds whole, and then every add is refused.
  std::string text = "[";
  // Joins six items with commas, none before the first. The items have no scale and still load.
  for (int i = 0; i < 6; ++i) text += std::string(i ? "," : "") + R"({"type":2,"key":"K","cx":42,"cy":42,"px":0.5,"py":0.5})";
  loadKeymapLayout(text + "]");
  surface_->rebuildKeys();
  EXPECT_EQ(surface_->countKeysOfType(2), 6);
  EXPECT_EQ(add<ui::KeyButton>(2), nullptr);
}

TEST_F(MyBox, NoRectangleMeansNothingSavedOrRebuilt) {
  // Only a marker: any write by saveKeyConfig would replace it.
  StorageManager::instance().setString("key_config", "[\"kept\"]");
  // Never put into a window or laid out, so it has no size from which fractions or places could be
  // worked out.
  ui::MyBox loose(new ui::MyLayout());
  loose.Add(new ui::KeyButton());
  loose.saveKeyConfig();
  EXPECT_EQ(StorageManager::instance().getString("key_config", ""), "[\"kept\"]");
  loadKeymapLayout(R"([{"type":1,"key":""}])");
  loose.rebuildKeys();
  ASSERT_EQ(loose.GetCount(), 1);
  // The button added before is still there, and the joystick from the loaded layout was not built:
  // the rebuild stopped before it cleared the surface.
  EXPECT_NE(dynamic_cast<ui::KeyButton*>(loose.GetItemAt(0)), nullptr);
}

TEST_F(MyBox, AtOneHundredAndFiftyPercentAKeyIsRebuiltAtItsScaledSize) {
  ui::DpiManager::GetInstance()->SetScale(150);
  loadKeymapLayout(R"([{"type":2,"key":"Q","cx":42,"cy":42,"px":0.5,"py":0.5,"scale":0.45}])");
  surface_->rebuildKeys();
  auto* q = dynamic_cast<ui::KeyBase*>(surface_->GetItemAt(0));
  ASSERT_NE(q, nullptr);
  // The layout holds sizes for 100 percent, so 42 becomes 42 * 1.5 = 63 pixels on the surface.
  EXPECT_EQ(q->GetPos().GetWidth(), 63);
  surface_->saveKeyConfig();
  const auto stored = parseKeymapLayout(StorageManager::instance().getString("key_config", ""));
  ASSERT_EQ(stored.size(), 1u);
  // Saving takes the scale out again. If 63 were stored, each save and rebuild at 150 percent
  // would make the key larger.
  EXPECT_EQ(stored[0].cx, 42);
  // This is 1.5 times the 0.3 that a key has at 100 percent, so scale follows the display while cx
  // does not.
  EXPECT_FLOAT_EQ(stored[0].scale, 0.45f);
}

}  // namespace
}  // namespace macro_test
