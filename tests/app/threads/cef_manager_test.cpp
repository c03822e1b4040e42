#include "platform/browser/cef_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "../../helpers/temp_folder.h"

namespace {

// Stands in for the UI thread: registers as id 0 and reports when its loop has ended.
class UiLoopThread : public nbase::FrameworkThread {
 public:
  UiLoopThread() : nbase::FrameworkThread("ui") {}
  std::future<void> ended() { return ended_.get_future(); }

 protected:
  void Init() override { nbase::RegisterThread(0); }
  void Cleanup() override {
    nbase::UnregisterThread();
    ended_.set_value();
  }

 private:
  std::promise<void> ended_;
};

class CefManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nim_comp::CefManager::instance()->SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    });
  }
  void TearDown() override { nim_comp::CefManager::instance()->SetLogSink({}); }
  bool logged(const std::string& part) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex lock_;
  std::vector<std::string> lines_;
};

TEST_F(CefManagerTest, InitializeFillsSettingsAndCreatesTheFolder) {
  TempFolder dir;
  auto* cef = nim_comp::CefManager::instance();
  EXPECT_LT(cef->executeProcess(), 0);
  CefSettings settings;
  ASSERT_TRUE(cef->Initialize(dir.path() / "cef_temp" / "", settings, false));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "cef_temp"));
  EXPECT_FALSE(cef->isOffscreen());
  EXPECT_FALSE(settings.single_process);
  EXPECT_TRUE(settings.no_sandbox);
  EXPECT_TRUE(settings.multi_threaded_message_loop);
  EXPECT_FALSE(settings.windowless_rendering_enabled);
  EXPECT_EQ(settings.cache_path, dir.path() / "cef_temp" / "CefLocalStorage");
  EXPECT_EQ(settings.log_file, dir.path() / "cef_temp" / "cef.log");
  cef->Shutdown();
  EXPECT_TRUE(logged("CefManager::Shutdown"));
}

TEST_F(CefManagerTest, FirstQuitRequestEndsTheUiLoopAndLaterOnesAreIgnored) {
  UiLoopThread ui;
  auto ended = ui.ended();
  ASSERT_TRUE(ui.Start());
  auto* cef = nim_comp::CefManager::instance();
  cef->RequestQuit(3);
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  cef->RequestQuit(5);
  EXPECT_EQ(cef->quitCode(), 3);
  EXPECT_TRUE(logged("CefManager::RequestQuit ignored repeated exitCode=5 first=3"));
  ui.Stop();
}

}  // namespace
