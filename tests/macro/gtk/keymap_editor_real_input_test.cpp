// The key-mapping editor on a real display with real X input (xdotool), in a Volcano window
// stand-in joined to a simulated phone: a key and a joystick are added, dragged and resized, the
// key is typed, the layout saved; reopened, the mapped key touches the phone at the key's point.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/key_names.h"
#include "core/storage_manager.h"
#include "devices/layout_containers.h"
#include "keymap/key_button.h"
#include "keymap/key_capture.h"
#include "keymap/key_joystic.h"
#include "keymap/key_map_item.h"
#include "keymap/my_box.h"
#include "phone/pad_form_ve.h"
#include "platform/base/framework_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/rich_edit.h"
#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "platform/win/process.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "service/service_context.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "tests/support/display_lock.h"
#include "tests/support/id_thread.h"
#include "tests/support/process_data_home.h"
#include "vendor_test_support.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;

// Initialised before main, so the data folder is settled before the test asks AppEnvironment for
// it.
const auto kHome = test_support::processDataHome("kavo-macro-gtk");
// The same code names the pad the session connects to and the simulated phone whose inputs are
// read.
constexpr const char* kPhone = "VE0000102";

using test_support::IdThread;

// Runs the GTK main loop on this thread until the condition holds or the timeout has passed. The
// condition is tested before the deadline, so one that already holds succeeds at once.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration below blocks until something happens. This one-shot timer wakes it after about
    // 5 ms, without which a quiet display could keep the deadline from ever being checked.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// The condition never holds, so the loop handles events for the whole time and the false result
// means nothing.
void settle(std::chrono::milliseconds time = 150ms) { runUntil([] { return false; }, time); }

// Runs xdotool with the given arguments and then lets the loop take in the events. The loop stands
// still while the tool runs, so the window sees the input during the settling time. A failure ends
// this helper, not the calling test.
void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = win::RunProcess(args, 5s);
  ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
  settle(60ms);
}

// The window's large-stream display as the Volcano session meets it; the frames go nowhere.
class NoDisplay : public vecommon::VeExternalVideoSink, public VideoDisplay {
 public:
  void onFrame(vecommon::VeVideoFrame*) override {}
  void setLogId(unsigned) override {}
  void onOrientationChanged(int) override {}
  void render(const phonelink::DecodedPicture&) override {}
  void onFrameReady() override {}
};

// A Volcano phone window reduced to its key-mapping editor: while editing, named keys go to the
// key widgets; otherwise a mapped key touches the phone at its point through the session.
class KeymapWindow : public PadFormVE {
 public:
  // The folder is empty because the skin file below is given with its full path.
  std::wstring GetSkinFolder() override { return L""; }
  std::wstring GetSkinFile() override {
    return ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/tests/macro/gtk/res/keymap_editor.xml");
  }
  std::wstring GetWindowClassName() const override { return L"PadFormVE"; }
  VideoDisplay* getVideoDisplay() override { return &display_; }
  ui::Control* CreateControl(const std::wstring& tag) override {
    return tag == L"MyBox" ? new ui::MyBox(new ui::MyLayout()) : nullptr;
  }
  // Connects the skin's buttons to the mapping surface and loads the stored layout. The test
  // checks surface for null before using it.
  void InitWindow() override {
    surface = dynamic_cast<ui::MyBox*>(FindControl(L"box_mask"));
    // The action is copied into the handler because it runs long after InitWindow has returned. A
    // button missing from the skin is passed over.
    auto on = [this](const wchar_t* name, std::function<void()> action) {
      if (ui::Control* c = FindControl(name)) {
        c->AttachEvent(ui::kEventClick, [action](ui::EventArgs*) {
          action();
          return true;
        });
      }
    };
    // The numbers are the widget types that appear again in the stored layout: 2 for a single key
    // and 1 for a joystick.
    on(L"btn_add_onekey", [this] { ui::addKeyWidget(surface, 2); });
    on(L"btn_add_joystick", [this] { ui::addKeyWidget(surface, 1); });
    on(L"btn_cancel", [this] { surface->rebuildKeys(); });
    // Saving comes before loading, so layout holds what was just written. Clearing editing comes
    // last, and the test takes it as the sign that the save is complete.
    on(L"btn_save", [this] {
      surface->saveKeyConfig();
      surface->SetVisible(false);
      layout = loadStoredKeymap(StorageManager::instance());
      editing = false;
    });
    // A window opened later gets the saved keys here without Save being clicked again.
    layout = loadStoredKeymap(StorageManager::instance());
  }
  // The window is created with new and deletes itself at its end, so pointers to it and its
  // controls are invalid after it is destroyed.
  void OnFinalMessage(HWND) override { delete this; }

  ui::MyBox* surface = nullptr;
  KeymapLayout layout;
  bool editing = true;
  // Not owned. The test keeps the session alive until the window is gone.
  PadControlVe* session = nullptr;

 protected:
  // While editing, a message is offered to the key widgets first. Otherwise a key found in the
  // layout becomes a touch, and what is left goes to the base class.
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (editing && macro_keys::captureKeymapKey(*this, msg, wParam, lParam)) {
      handled = true;
      return 0;
    }
    if (!editing && session && (msg == WM_KEYDOWN || msg == WM_KEYUP)) {
      auto it = layout.keys.find(utils::keyNameFromMessage(wParam, lParam));
      if (it != layout.keys.end()) {
        const bool down = msg == WM_KEYDOWN;
        // Bit 30 of a key-down message is set when the key was already down, which marks
        // auto-repeat. Repeats send no touch but still count as handled, so holding a key gives
        // one touch down and one up.
        if (!down || !(lParam & (LPARAM{1} << 30))) {
          // Positions are stored as fractions and sent on a scale from 0 to 65535, so 0.5 becomes
          // 32767. The third value is the touch id, and the last is 0 for down and 1 for up.
          session->sendTouch({static_cast<int>(it->second.px * 65535), static_cast<int>(it->second.py * 65535), 1,
                              down ? 0 : 1});
        }
        handled = true;
        return 0;
      }
    }
    return PadFormVE::HandleMessage(msg, wParam, lParam, handled);
  }

 private:
  NoDisplay display_;
};

// The GDK window is null until the widget is realised, and viewable means that it and its parents
// are mapped.
bool viewable(ui::Window* window) {
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native())->gtk_window());
  GdkWindow* gw = gtk_widget_get_window(widget);
  return gw && gdk_window_is_viewable(gw);
}

// Waits until the window is really on the display, since a click sent earlier would land on
// whatever lies there. The window is returned even if that wait fails.
KeymapWindow* open(const ui::UiRect& rect) {
  auto* window = new KeymapWindow();
  window->Create(nullptr, L"PadFormVE", WS_POPUP, 0, rect);
  window->SetPos(rect, false, 0);
  window->ShowWindow();
  EXPECT_TRUE(runUntil([&] { return viewable(window); }));
  settle(200ms);
  return window;
}

// Screen point of a client point of the window.
std::vector<std::string> at(ui::Window* window, int x, int y) {
  // With the window at 60, 60 the client point 2, 61 becomes the screen point 62, 121.
  const ui::UiRect w = window->GetPos();
  return {std::to_string(w.left + x), std::to_string(w.top + y)};
}

// Moving and pressing are separate calls, so the window has handled the motion before the button
// goes down.
void click(ui::Window* window, int x, int y) {
  auto pt = at(window, x, y);
  xdo({"mousemove", pt[0], pt[1]});
  xdo({"click", "1"});
}

// Clicks the middle of the control's visible rectangle, which is in client coordinates.
void clickControl(ui::Control* control) {
  ASSERT_NE(control, nullptr);
  const ui::UiRect r = control->GetVisualPos();
  click(control->GetWindow(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Presses at the first point, moves through the others in order and releases at the last. The list
// must not be empty.
void dragBy(ui::Window* window, std::vector<std::pair<int, int>> points) {
  auto first = at(window, points[0].first, points[0].second);
  xdo({"mousemove", first[0], first[1]});
  xdo({"mousedown", "1"});
  for (std::size_t i = 1; i < points.size(); ++i) {
    auto pt = at(window, points[i].first, points[i].second);
    xdo({"mousemove", pt[0], pt[1]});
  }
  xdo({"mouseup", "1"});
}

// Works in two halves joined by storage. The first window builds and saves a layout, and the
// second loads it and plays a key against the simulated phone.
TEST(KeymapEditor, RealInputPlacesTypesSavesAndTouchesThePhone) {
  // The GTK backend is tried after DISPLAY is known to be set, and a machine without a display
  // skips the test instead of failing it.
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
  // Pointer and keyboard focus belong to the whole display, so the lock is held until the test
  // ends.
  DisplayLock lock;
  // The loop is created before this thread registers as number 0, and it outlives the
  // unregistering at the end.
  auto loop = std::make_unique<nbase::UIMessageLoop>();
  ASSERT_TRUE(nbase::RegisterThread(0));
  std::vector<std::unique_ptr<IdThread>> workers;
  for (int id = 1; id <= 18; ++id) {
    workers.push_back(std::make_unique<IdThread>(id));
    workers.back()->Start();
  }
  std::filesystem::create_directories(AppEnvironment::instance().dataDir());
  vendor_test::LinkService service(0, "2");
  GlobalData& data = GlobalData::instance();
  // The Volcano credentials below are issued for this same user.
  data.updateUser([](UserInfo& u) { u.userId = vendor_test::kUserId; });
  // The configuration objects are created when absent, and existing ones are kept and filled in.
  if (!data.systemConfig()) data.systemConfig() = std::make_unique<SystemConfigInfo>();
  data.systemConfig()->volcengineAccountId = "local-volcengine-account";
  data.systemConfig()->volcanoLargeStreamIdleSeconds = 1800;
  if (!data.commonConfig()) data.commonConfig() = std::make_unique<CommonConfigInfo>();
  const auto set =
      service.service().context().store<service::phones::Credentials>().issueVolcanoSet(vendor_test::kUserId, "2");
  data.commonConfig()->volcanoCredentials2 = {set.productId, set.token, set.ak, set.sk};
  VeSDK::instance().init();
  // The link address is set on the engine after init and before a session starts, so the
  // connection goes to the local service.
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1", service.linkPort());
  // Starts from an empty layout, which makes the widget counts of 1 and 2 below exact.
  StorageManager::instance().setString("key_config", "[]");
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/resources/"), nullptr, false);
  // Parks the pointer in the corner, outside the area where the window will open.
  xdo({"mousemove", "1", "1"});

  KeymapWindow* editor = open({60, 60, 660, 860});
  ASSERT_NE(editor->surface, nullptr);
  // The window is 600 by 800 and the tool row takes the top 40, so the surface is 600 by 760.
  // These are the divisors of the stored fractions.
  ASSERT_EQ(editor->surface->GetPos(), ui::UiRect(0, 40, 600, 800));

  // A key, dragged by its border past the right edge (it stops there) and back.
  clickControl(editor->FindControl(L"btn_add_onekey"));
  ASSERT_TRUE(runUntil([&] { return editor->surface->GetCount() == 1; }));
  settle();
  auto* key = dynamic_cast<ui::KeyButton*>(editor->surface->GetItemAt(0));
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->GetPos(), ui::UiRect(0, 40, 42, 82));
  // This point is on the left border, 2 from the left and 21 below the top of the 42-pixel key.
  // The drag keeps that offset.
  auto pt = at(editor, 2, 61);
  xdo({"mousemove", pt[0], pt[1]});
  xdo({"mousedown", "1"});
  pt = at(editor, 300, 200);
  xdo({"mousemove", pt[0], pt[1]});
  pt = at(editor, 700, 300);
  xdo({"mousemove", pt[0], pt[1]});
  // With the pointer at 700, 300 the top is 300 less 21, which is 279. The left would be 698 but
  // is held at 600 less 42, which is 558.
  ASSERT_TRUE(runUntil([&] { return key->GetPos().top == 279; }));
  EXPECT_EQ(key->GetPos(), ui::UiRect(558, 279, 600, 321)) << "stopped at the edge";
  // Brought back, it follows at once.
  pt = at(editor, 400, 300);
  xdo({"mousemove", pt[0], pt[1]});
  // The pointer is at 400, so the left is 400 less 2. No distance is lost from the time spent
  // beyond the edge.
  ASSERT_TRUE(runUntil([&] { return key->GetPos().left == 398; }));
  xdo({"mouseup", "1"});
  const ui::UiRect keyRect = key->GetPos();
  EXPECT_EQ(keyRect, ui::UiRect(398, 279, 440, 321));
  EXPECT_EQ(keyRect.GetWidth(), 42);
  EXPECT_EQ(key->isMoved(), 1);

  // A joystick, made larger by its right border.
  clickControl(editor->FindControl(L"btn_add_joystick"));
  ASSERT_TRUE(runUntil([&] { return editor->surface->GetCount() == 2; }));
  settle();
  auto* joystick = dynamic_cast<ui::KeyJoystic*>(editor->surface->GetItemAt(1));
  ASSERT_NE(joystick, nullptr);
  ASSERT_EQ(joystick->GetPos(), ui::UiRect(0, 40, 140, 180));
  // The right border moves from 138 to 208, which adds 70 to the width of 140. The height grows
  // with it, so the joystick stays square at 210.
  dragBy(editor, {{138, 110}, {168, 110}, {208, 110}});
  EXPECT_EQ(joystick->GetPos(), ui::UiRect(0, 40, 210, 250));

  // "q" typed into the key.
  clickControl(key->keyBox());
  // The key box must have the focus before anything is typed, or the letter would go elsewhere.
  ASSERT_TRUE(runUntil([&] { return key->keyBox()->IsFocused(); }));
  xdo({"type", "--delay", "30", "q"});
  // The typed q is kept as the key name Q, the form in which the layout is searched later.
  ASSERT_TRUE(runUntil([&] { return key->getKey() == "Q"; })) << key->getKey();
  EXPECT_EQ(key->keyBox()->GetText(), L"Q");

  clickControl(editor->FindControl(L"btn_save"));
  ASSERT_TRUE(runUntil([&] { return !editor->editing; }));
  // The layout is read back from storage, so the checks cover what was written and not what the
  // widgets show.
  const auto stored = parseKeymapLayout(StorageManager::instance().getString("key_config", ""));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].type, 2);
  EXPECT_EQ(stored[0].key, "Q");
  EXPECT_EQ(stored[0].cx, 42);
  EXPECT_EQ(stored[0].cy, 42);
  // The stored point is the centre of the key as a fraction of the surface: 398 plus 21 is 419 of
  // 600 across, and 279 less 40 plus 21 is 260 of 760 down.
  EXPECT_FLOAT_EQ(stored[0].px, (keyRect.left + 21) / 600.0f);
  EXPECT_FLOAT_EQ(stored[0].py, (keyRect.top - 40 + 21) / 760.0f);
  EXPECT_EQ(stored[1].type, 1);
  EXPECT_EQ(stored[1].key, "W|S|A|D");
  EXPECT_EQ(stored[1].cx, 210);
  EXPECT_EQ(stored[1].cy, 210);
  // The centre of the 210-pixel joystick is 105 in both directions, but the fractions differ
  // because the surface is not square.
  EXPECT_FLOAT_EQ(stored[1].px, 105 / 600.0f);
  EXPECT_FLOAT_EQ(stored[1].py, 105 / 760.0f);
  // The editor and its widgets are gone after this. What is used later, such as stored, is a copy.
  editor->DestroyWindow();
  settle();

  // Reopened over the phone: Q touches it at the key's point.
  auto pad = std::make_shared<PadInfo>();
  pad->padCode = kPhone;
  pad->equipmentId = 102;
  pad->supplierType = "2";
  pad->status = 1;
  pad->cvmStatus = 100;
  KeymapWindow* window = open({60, 60, 660, 860});
  auto session = std::make_shared<PadControlVe>(pad, nullptr);
  // The session is given its window before it starts.
  session->setPadBase(window);
  session->start2();
  ASSERT_TRUE(runUntil([&] { return session->isConnected(); }, 20s));
  // A new window opens in editing mode, where Q would go to the key widgets and not to the phone.
  window->editing = false;
  window->session = session.get();
  ASSERT_EQ(window->layout.keys.count("Q"), 1u);
  click(window, 500, 20);  // the window takes the keyboard (an empty part of the tool row)
  // Inputs the phone has already received are left out by starting the search at this index.
  const auto before = service.phone(kPhone)->inputs().size();
  xdo({"key", "q"});
  // The fraction is applied to the phone's own screen size, so the expected point does not depend
  // on the size of the editor.
  const int x = static_cast<int>(stored[0].px * service::phones::kScreenWidth);
  const int y = static_cast<int>(stored[0].py * service::phones::kScreenHeight);
  std::vector<std::string> touches;
  ASSERT_TRUE(runUntil([&] {
    // Each pass reads the inputs again from the same start, so the list is emptied to avoid
    // counting a touch twice.
    touches.clear();
    const auto inputs = service.phone(kPhone)->inputs();
    for (std::size_t i = before; i < inputs.size(); ++i) {
      if (inputs[i].rfind("touch", 0) == 0) touches.push_back(inputs[i]);
    }
    // One key press is complete once both its down and its up have arrived.
    return touches.size() >= 2;
  })) << ::testing::PrintToString(service.phone(kPhone)->inputs());
  int tx = 0, ty = 0, id = 0;
  ASSERT_EQ(std::sscanf(touches[0].c_str(), "touch 0 %d:%d,%d", &id, &tx, &ty), 3) << touches[0];
  EXPECT_EQ(id, 1);
  // One pixel of difference is allowed because the position is cut to a whole number on the 65535
  // scale and again when turned into pixels. Across, 419 of 600 is sent as 45765 where the exact
  // value is about 45765.3.
  EXPECT_LE(std::abs(tx - x), 1) << touches[0];
  EXPECT_LE(std::abs(ty - y), 1) << touches[0];
  EXPECT_EQ(touches[1].rfind("touch 1", 0), 0u) << touches[1];

  session->stop2();
  // The session is stopped and lets go of the window before the window deletes itself. The session
  // is released after that, because the window holds a plain pointer to it.
  session->setPadBase(nullptr);
  window->DestroyWindow();
  settle();
  session.reset();
  // The workers end before the kit shuts down, and this thread gives up its number last.
  workers.clear();
  ui::GlobalManager::Shutdown();
  nbase::UnregisterThread();
}

}  // namespace
