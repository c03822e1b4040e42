#include "platform/browser/cef_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "platform/browser/drop_target_win.h"
#include "../../helpers/temp_folder.h"

namespace {

// Stands in for the UI thread: registers as id 0 and reports when its loop has ended.
class UiLoopThread : public nbase::FrameworkThread {
 public:
  UiLoopThread() : nbase::FrameworkThread("ui") {}
  // A promise gives out its future once, so this can be called only once per thread object.
  std::future<void> ended() { return ended_.get_future(); }

 protected:
  // Registering as 0 is what lets PostTask(0, ...) reach this loop.
  void Init() override { nbase::RegisterThread(0); }
  // The id is given up before the future becomes ready, so a test that wakes on ended() no longer
  // finds this thread registered.
  void Cleanup() override {
    nbase::UnregisterThread();
    ended_.set_value();
  }

 private:
  std::promise<void> ended_;
};

// A host of its own whose log lines are kept; every host step runs on the UI thread.
class CefManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink can be called on the UI thread while the test thread reads lines_, hence the lock
    // on both sides.
    host_.SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    });
    ASSERT_TRUE(ui_.Start());
  }
  // Members are destroyed in reverse order, lines_ and lock_ first, so the thread is stopped here
  // while the sink can still use them.
  void TearDown() override { ui_.Stop(); }

  // Runs on the UI thread and waits for it, then for the tasks it posted.
  void onUi(std::function<void()> step) {
    std::promise<void> done;
    nbase::PostTask(0, [&] {
      step();
      done.set_value();
    });
    // The step and the promise are captured by reference; this wait keeps them alive until the
    // task has used them.
    done.get_future().wait();
    std::promise<void> drained;
    // Tasks run in the order posted, so this marker comes after whatever the step queued. Work
    // queued in turn by those tasks can still come later.
    nbase::PostTask(0, [&] { drained.set_value(); });
    drained.get_future().wait_for(std::chrono::seconds(5));
  }
  // Searches every line since the test began, so a message from an earlier step matches too.
  bool logged(const std::string& part) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  nim_comp::CefManager host_;
  UiLoopThread ui_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

TEST_F(CefManagerTest, InitializeFillsSettingsAndMakesAPrivateFolder) {
  TempFolder dir;
  // CEF gives a negative result to the main browser process, which then carries on; helper
  // processes get an exit code of zero or more.
  EXPECT_LT(host_.executeProcess(), 0);
  EXPECT_EQ(host_.executeProcess(), host_.executeProcess());
  CefSettings settings;
  // The empty last part gives the path a trailing separator; the expected paths below must come
  // out the same regardless.
  ASSERT_TRUE(host_.Initialize(dir.path() / "cef_temp" / "", settings, false));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "cef_temp" / "CefLocalStorage"));
  EXPECT_EQ(std::filesystem::status(dir.path() / "cef_temp").permissions(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(host_.isOffscreen());
  EXPECT_FALSE(settings.single_process);
  EXPECT_TRUE(settings.no_sandbox);
  EXPECT_TRUE(settings.multi_threaded_message_loop);
  EXPECT_FALSE(settings.windowless_rendering_enabled);
  EXPECT_EQ(settings.cache_path, dir.path() / "cef_temp" / "CefLocalStorage");
  EXPECT_EQ(settings.log_file, dir.path() / "cef_temp" / "cef.log");
  EXPECT_EQ(settings.resources_dir_path, nim_comp::CefManager::runtimeFolder());
}

TEST_F(CefManagerTest, QuitWithoutBrowsersEndsTheUiLoopWithTheCode) {
  auto ended = ui_.ended();
  std::promise<int> posted;
  // Quit acts on the current thread's loop, so it is posted to the UI thread. Ending that loop
  // leads to Cleanup, which makes the future ready.
  host_.setQuitPoster([this, &posted](int code) {
    posted.set_value(code);
    return nbase::PostTask(0, [] { nbase::MessageLoop::current()->Quit(); });
  });
  // Posted directly and not through onUi, whose second marker might never run once the loop has
  // ended.
  nbase::PostTask(0, [this] { host_.RequestQuit(3); });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(posted.get_future().get(), 3);
  EXPECT_EQ(host_.quitCode(), 3);
  EXPECT_TRUE(logged("CEF lifecycle quit requested browserCount=0 exitCode=3"));
  EXPECT_TRUE(logged("CEF lifecycle quit finalize scheduled source=quit-request"));
  EXPECT_TRUE(logged("CEF lifecycle WM_QUIT posted"));
}

TEST_F(CefManagerTest, QuitWaitsForEveryBrowserAndKeepsTheFirstCode) {
  std::vector<int> posted;
  // This poster only records the code and leaves the loop running, so later steps still have a UI
  // thread to run on.
  host_.setQuitPoster([&](int code) {
    posted.push_back(code);
    return true;
  });
  onUi([&] {
    host_.onBrowserCreated(1, nullptr);
    host_.onBrowserCreated(2, nullptr);
    // The first request fixes the code at 4. Repeating 4 changes nothing, and 6 is logged as a
    // mismatch while 4 is kept.
    host_.RequestQuit(4);
    host_.RequestQuit(4);
    host_.RequestQuit(6);
  });
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(logged("reason=exit-code-mismatch requestedExitCode=6 retainedExitCode=4"));
  // A browser made after the request is waited for too.
  onUi([&] { host_.onBrowserCreated(3, nullptr); });
  EXPECT_TRUE(logged("CEF lifecycle browser created after quit request browserId=3"));
  onUi([&] { host_.onBrowserClosed(1, nullptr); });
  onUi([&] { host_.onBrowserClosed(2, nullptr); });
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(logged("CEF lifecycle browser count decrement browserId=2 handler=0 before=2 after=1"));
  // Three browsers were created, so the count goes 3, 2, 1 and reaches 0 only here; that is when
  // the code is posted.
  onUi([&] { host_.onBrowserClosed(3, nullptr); });
  EXPECT_EQ(posted, std::vector<int>{4});
  EXPECT_TRUE(logged("CEF lifecycle quit finalize scheduled source=browser-count-zero"));
  onUi([&] { host_.RequestQuit(4); });
  EXPECT_TRUE(logged("CEF lifecycle duplicate quit request ignored reason=already-posted"));
  EXPECT_EQ(posted.size(), 1u);
}

TEST_F(CefManagerTest, FinalisationThatFindsANewBrowserCancels) {
  std::vector<int> posted;
  host_.setQuitPoster([&](int code) {
    posted.push_back(code);
    return true;
  });
  // Both calls share one step, so the finalisation scheduled by RequestQuit cannot run until
  // browser 5 is counted. It then finds one browser and cancels, but the request stays in force:
  // closing browser 5 posts code 0.
  onUi([&] {
    host_.RequestQuit(0);  // schedules: no browser yet
    host_.onBrowserCreated(5, nullptr);
  });
  EXPECT_TRUE(logged("CEF lifecycle quit finalize canceled browserCount=1 quitRequested=true quitPosted=false"));
  EXPECT_TRUE(posted.empty());
  onUi([&] { host_.onBrowserClosed(5, nullptr); });
  EXPECT_EQ(posted, std::vector<int>{0});
}

TEST_F(CefManagerTest, OneDropTargetPerWindowWhileHeld) {
  // A made-up handle is enough, as it serves here only to identify the window.
  auto* window = reinterpret_cast<HWND>(0x10);
  auto first = host_.dropTargetForWindow(window);
  auto again = host_.dropTargetForWindow(window);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->window(), window);
  // Expiry after both resets shows that the host holds no owning reference; the next call must
  // therefore supply a target anew.
  std::weak_ptr<client::DropTargetWin> weak = first;
  first.reset();
  again.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_NE(host_.dropTargetForWindow(window), nullptr);
}

}  // namespace
