#pragma once
// Real browsers on the display: the GTK kit over the client's skins, the engine host started
// with its cache under a temporary data folder, the local service in-process, and helpers that
// wait for pages and read what the page bridge answered.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/framework_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/browser/cef_control_base.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"
#include "service/service.h"
#include "tests/support/display_lock.h"

namespace browser_test {

using namespace std::chrono_literals;

// The data, cache and config folders of this test program ($XDG_*), made before anything reads
// them.
std::filesystem::path xdgRoot();
std::filesystem::path cefTemp();

// A plain window with one browser control filling its client area below a 40-pixel bar.
class HostForm : public ui::Window {
 public:
  // lazy: the control makes its browser on the first load only.
  void build(bool lazy);
  nim_comp::CefControlBase* browser() const { return browser_; }

 protected:
  void OnFinalMessage(HWND) override { delete this; }

 private:
  nim_comp::CefControlBase* browser_ = nullptr;
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s);
  static void pump(std::chrono::milliseconds duration) { runUntil([] { return false; }, duration); }

  std::string origin() const { return service_->origin(); }
  // The same service through "localhost": another origin with a valid certificate.
  std::string otherOrigin() const { return "https://localhost:" + std::to_string(service_->port()); }
  std::string page(const std::string& parameterUrl) const {
    return origin() + "/quenvar-web-pc/navigationPage?parameterUrl=" + parameterUrl;
  }
  // Opens a host window at a screen rectangle and waits until it is on the screen.
  HostForm* openHost(bool lazy, const ui::UiRect& rect = {100, 100, 900, 700});
  // Waits for the control's page to finish a load of an address that begins with `prefix`.
  bool waitLoaded(nim_comp::CefControlBase* control, const std::string& prefix);
  // The page's window.kavoResults as JSON, after waiting until it holds `count` answers.
  Json::Value results(nim_comp::CefControlBase* control, std::size_t count);
  Json::Value evaluate(nim_comp::CefControlBase* control, const std::string& script);
  // Requests the service recorded under a path.
  std::vector<std::string> recorded(const std::string& path) const;
  // For a failure's message: where the view is and whether it loads, and every request the
  // service answered (a page that never loads may never have asked).
  std::string stateOf(nim_comp::CefControlBase* control) const;
  void signIn(std::int64_t userId, const std::string& token);

  std::unique_ptr<DisplayLock> lock_;
  std::unique_ptr<nbase::UIMessageLoop> loop_;
  std::unique_ptr<service::Service> service_;
  std::vector<std::weak_ptr<void>> windows_;
  std::vector<ui::Window*> window_ptrs_;
  std::vector<std::string> log_;
};

}  // namespace browser_test
