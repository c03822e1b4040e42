#pragma once
// The world of the macro and key-mapping tests: a fresh data folder, the log lines written, a
// hand-moved clock, a headless UI thread, worker threads 1 and 20 (the macro replay thread), the
// kit over the program's resources, an empty session data store, and sessions that record what
// the player sends them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pad_info.h"
#include "macrofile/evr_format.h"
#include "platform/base/clock.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/headless/driver.h"
#include "tests/support/id_thread.h"
#include "tests/support/null_pad.h"

namespace macro_test {

using test_support::IdThread;

// Every log line written since clear(), at every level.
class LogLines {
 public:
  static LogLines& instance();
  void install();
  void clear();
  void add(const std::string& line);
  int count(const std::string& part);
  std::vector<std::string> matching(const std::string& part);
  // Runs `action` once, on the thread that writes the next line containing `part`, before that
  // thread goes on: a step that must happen at a point of another thread's work. clear() drops it.
  void whenLogged(const std::string& part, std::function<void()> action);

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, std::function<void()>>> hooks_;
};

// What one session was asked to send, in order: "touch <action> <x> <y> <w>x<h> <pointer>" and
// "key <type>", each with the pad code the player passed and the thread it came on.
class RecordingPad : public NullPad {
 public:
  struct Call {
    std::string text;
    std::string padCode;
    int thread = -1;
  };
  void sendNormalizedTouch(int action, int count, float x, float y, int w, int h, float pressure, int pointerId,
                           const char* padCode) override;
  void sendNavigationKey(int type, const char* padCode) override;
  std::vector<Call> calls();
  std::vector<std::string> texts();
  std::size_t size();

 private:
  std::mutex lock_;
  std::vector<Call> calls_;
};

// The hand clock, counting how often the replay thread (worker 20) has looked at it: that thread
// fixes each deadline from the clock before it waits for it, so a test moves the clock only once
// the thread has looked.
class ReplayWatchClock : public nbase::ManualClock {
 public:
  nbase::TimeTicks Now() const override;
  int replayReads() const { return replayReads_.load(); }

 private:
  mutable std::atomic<int> replayReads_{0};
};

// The bytes of a macro file.
std::vector<unsigned char> evrBytes(EvrHeader header, const std::vector<MacroEvent>& events);
MacroEvent touchAt(std::uint32_t ms, int action, float x, float y, int pointerId = -1, int w = 1080, int h = 1920);
MacroEvent keyAt(std::uint32_t ms, int type);

class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Pumps the UI thread until done() holds or the real time is up.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Moves the hand clock.
  void advance(std::chrono::milliseconds delta);
  // Waits until the replay thread sits in a wait whose deadline it took from the clock as it is
  // now (or the run has ended), then runs what it posted.
  void settle();
  // Moves the hand clock on by step, settling after each step, until done() holds or the real
  // time is up.
  bool advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds step,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::filesystem::path writeFile(const std::string& name, const std::vector<unsigned char>& bytes);
  // A device in the store, shown; ticked when asked, with a recording session unless noSession.
  std::shared_ptr<RecordingPad> addDevice(int id, const std::string& supplierType, bool ticked, bool noSession = false);
  void setTicked(int id, bool ticked);

  std::filesystem::path dir_;
  ReplayWatchClock clock_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<IdThread>> workers_;
};

}  // namespace macro_test
