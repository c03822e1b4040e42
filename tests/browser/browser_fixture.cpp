/*
 * Brings up the surroundings a browser test needs and takes them down again: private data folders,
 * the display lock, a UI loop under id 0, the kit, the local service and the engine host. SetUp
 * builds them in order of dependence, and TearDown closes windows and waits for their browsers
 * before it stops the service and drops the loop. The helpers work on the test's own thread:
 * runUntil turns the GLib main context until a condition holds, and the waits for windows, pages
 * and script answers are built on it.
 */
#include "tests/browser/browser_fixture.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "app/control_factory.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/user_info.h"
#include "platform/base/thread_registry.h"
#include "platform/browser/cef_manager.h"
#include "platform/browser/cef_native_control.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "service/request_log.h"
#include "tests/support/deadline.h"

namespace browser_test {
namespace {

namespace fs = std::filesystem;

}  // namespace

// The initializer of the second static does the work on the first call only; later calls just
// return the path.
fs::path xdgRoot() {
  static char folder[128];
  static const bool made = [] {
    std::snprintf(folder, sizeof folder, "/tmp/kavo-browser-XXXXXX");
    // Replaces the X characters in the buffer itself, so the array holds the real path from here
    // on.
    mkdtemp(folder);
    for (const char* name : {"data", "cache", "config"}) fs::create_directories(fs::path(folder) / name);
    setenv("XDG_DATA_HOME", (fs::path(folder) / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (fs::path(folder) / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (fs::path(folder) / "config").c_str(), 1);
    // An exit handler cannot capture anything, which is why the path lives in a static array. The
    // error code form keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    return true;
  }();
  (void)made;
  return folder;
}

fs::path cefTemp() { return xdgRoot() / "data" / "razavarireva" / "cef_temp"; }

// Made before main: the environment is read once, by whoever comes first.
const fs::path kXdgRoot = xdgRoot();

// The bar has a fixed height of 40, and the browser control added below it gets the rest of the
// client area.
void HostForm::build(bool lazy) {
  auto* root = new ui::VBox();
  root->SetBkColor(L"#FFFFFFFF");
  auto* bar = new ui::Control();
  bar->SetFixedHeight(40);
  bar->SetBkColor(L"#FF20A020");
  root->Add(bar);
  auto* web = new nim_comp::CefNativeControl();
  web->SetName(L"web");
  if (lazy) web->SetAttribute(L"lazycreate", L"true");
  root->Add(web);
  browser_ = web;
  AttachDialog(root);
}

void BrowserTest::SetUp() {
  // Skipping here leaves loop_ null, which TearDown takes as nothing to undo.
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
  lock_ = std::make_unique<DisplayLock>();
  loop_ = std::make_unique<nbase::UIMessageLoop>();
  // Registration needs a message loop on the calling thread, so the loop is made first.
  ASSERT_TRUE(nbase::RegisterThread(0));
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), createControl, false);
  service_ = std::make_unique<service::Service>();
  ASSERT_TRUE(service_->start());
  auto* cef = nim_comp::CefManager::instance();
  // The manager is shared by the whole process while the sink writes to this fixture, so TearDown
  // removes it.
  cef->SetLogSink([this](const std::string& line) { log_.push_back(line); });
  CefSettings settings;
  // The origin comes from the service, which therefore has to be started before this point.
  settings.bridge_origins = {origin()};
  settings.ca_file = service::certDir() / "ca.pem";
  ASSERT_TRUE(cef->Initialize(cefTemp() / "", settings, false));
}

void BrowserTest::TearDown() {
  if (!loop_) return;
  for (std::size_t i = 0; i < window_ptrs_.size(); ++i) {
    // A HostForm deletes itself on its final message, so the raw pointer may be stale. The weak
    // flag at the same index is asked first and the pointer is used only if the form still lives.
    if (!windows_[i].expired() && window_ptrs_[i]->IsWindow()) window_ptrs_[i]->DestroyWindow();
  }
  // Closing browsers finish their steps on the UI loop.
  runUntil([] { return nim_comp::CefManager::instance()->browserCount() == 0; }, 10s);
  nim_comp::CefManager::instance()->SetLogSink({});
  if (service_) service_->stop();
  nbase::UnregisterThread();
  loop_.reset();
  lock_.reset();
}

// The condition is tested before the deadline, so one that already holds succeeds without a loop
// turn. pump passes a condition that is never true and uses the timeout as its duration.
bool BrowserTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration below blocks until some event arrives. This one-shot timer wakes it after
    // about 5 ms, so the condition and the deadline are looked at again even when nothing else
    // happens.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

HostForm* BrowserTest::openHost(bool lazy, const ui::UiRect& rect) {
  auto* form = new HostForm();
  EXPECT_NE(form->Create(nullptr, L"BrowserHostForm", WS_POPUP, 0, rect), nullptr);
  form->build(lazy);
  form->SetPos(rect, false, 0);
  form->ShowWindow();
  // Pushed together with the raw pointer, because TearDown pairs the two lists by index.
  windows_.push_back(form->GetWeakFlag());
  window_ptrs_.push_back(form);
  auto* native = dynamic_cast<ui::gtk::GtkNativeWindow*>(form->native());
  EXPECT_NE(native, nullptr);
  if (native) {
    GtkWidget* widget = GTK_WIDGET(native->gtk_window());
    // Viewable means the window and its ancestors are mapped; asking for the window to be shown
    // does not make that true at once.
    EXPECT_TRUE(runUntil([&] {
      GdkWindow* gw = gtk_widget_get_window(widget);
      return gw && gdk_window_is_viewable(gw);
    }));
  }
  pump(100ms);
  return form;
}

// A load may start the engine's web processes: on a busy machine that alone takes tens of seconds.
bool BrowserTest::waitLoaded(nim_comp::CefControlBase* control, const std::string& prefix) {
  return runUntil(
      [&] {
        auto browser = control->GetBrowser();
        // A browser that has not begun its load is not loading either, so the address must match
        // too.
        return browser && !browser->IsLoading() && browser->GetURL().rfind(prefix, 0) == 0;
      },
      60s);
}

// Turns the callback's answer into a return value by running the loop until it arrives, for at
// most 5 s. The success flag of the reply is not looked at.
Json::Value BrowserTest::evaluate(nim_comp::CefControlBase* control, const std::string& script) {
  bool done = false;
  std::string json;
  control->CallJsFunction(script, "", [&](bool, const std::string& text) {
    json = text;
    done = true;
  });
  runUntil([&] { return done; }, 5s);
  Json::Value value;
  parseJsonString(json, value);
  return value;
}

Json::Value BrowserTest::results(nim_comp::CefControlBase* control, std::size_t count) {
  Json::Value value;
  runUntil(
      [&] {
        // Gives an empty array as long as the page has not set its results, so the poll goes on.
        // After a timeout the caller gets the last value read, which may hold fewer answers than
        // asked for.
        value = evaluate(control, "window.kavoResults || []");
        return value.isArray() && value.size() >= count;
      },
      10s);
  return value;
}

std::vector<std::string> BrowserTest::recorded(const std::string& path) const {
  std::vector<std::string> targets;
  for (const auto& request : service_->context().store<service::RequestLog>().all()) {
    // The path is compared whole; the target that is returned also carries the query, such as the
    // parameterUrl the tests look at.
    if (request.path == path) targets.push_back(request.target);
  }
  return targets;
}

std::string BrowserTest::stateOf(nim_comp::CefControlBase* control) const {
  auto browser = control->GetBrowser();
  std::string state = browser ? "view at \"" + browser->GetURL() + "\"" + (browser->IsLoading() ? ", loading" : ", idle")
                              : "no view";
  state += "\nrequests:";
  for (const auto& request : service_->context().store<service::RequestLog>().all()) state += " " + request.target;
  return state + "\nbrowser log: " + ::testing::PrintToString(log_);
}

void BrowserTest::signIn(std::int64_t userId, const std::string& token) {
  // Changes only the id and the token in the process-wide user record.
  GlobalData::instance().updateUser([&](UserInfo& user) {
    user.userId = userId;
    user.token = token;
  });
}

}  // namespace browser_test
