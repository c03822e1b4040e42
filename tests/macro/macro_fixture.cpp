/*
 * Sets up the process-wide world a macro test runs in and records what comes out of it. Log lines
 * pass through a spdlog sink into one shared store, where a matching line can also fire a one-shot
 * action; touches and keys land in a recording session per device. Time is a hand-moved clock: a
 * test advances it and then settles, so the replay thread has taken its next deadline before time
 * moves again. The stores and the stop request outlive a test, so both setup and teardown reset
 * them, and teardown lets the threads end first.
 */
#include "macro_fixture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <fstream>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "macro/macro_replay.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/windows_manager.h"
#include "tests/support/deadline.h"
#include "tests/support/headless_pump.h"
#include "tests/support/process_data_home.h"

namespace macro_test {
namespace {

const std::filesystem::path kHome = test_support::processDataHome("kavo-macro-test");

class CollectingSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // base_sink calls this with its own mutex held, so an action fired by whenLogged runs inside
  // that lock and must not log through this sink itself. The payload is a view without a
  // terminating zero, hence the copy by size.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    LogLines::instance().add(std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

// Fixed at four decimals so that expected texts can be written by hand: 0.5f gives "0.5000".
std::string fraction(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
  return text;
}

}  // namespace

nbase::TimeTicks ReplayWatchClock::Now() const {
  // Reads by the UI thread or the test do not count; otherwise settle() could pass without the
  // replay thread having looked at the clock.
  if (nbase::CurrentThreadId() == 20) ++replayReads_;
  return ManualClock::Now();
}

LogLines& LogLines::instance() {
  static LogLines lines;
  return lines;
}

void LogLines::install() {
  auto logger = std::make_shared<spdlog::logger>("macro-test", std::make_shared<CollectingSink>());
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(logger);
}

void LogLines::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
  hooks_.clear();
}

void LogLines::add(const std::string& line) {
  // Matching actions are collected under the lock and run after it is released, so an action may
  // call count() or whenLogged() without blocking on lock_. The line is stored first, so the
  // action already finds it.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(line);
    for (auto it = hooks_.begin(); it != hooks_.end();) {
      if (line.find(it->first) == std::string::npos) {
        ++it;
        continue;
      }
      due.push_back(std::move(it->second));
      // The hook is gone before its action runs: an action that registers the same text again
      // waits for the next line, not this one.
      it = hooks_.erase(it);
    }
  }
  for (const auto& action : due) action();
}

void LogLines::whenLogged(const std::string& part, std::function<void()> action) {
  std::lock_guard<std::mutex> hold(lock_);
  hooks_.emplace_back(part, std::move(action));
}

// Counts lines, not occurrences: a line holding the text twice counts once.
int LogLines::count(const std::string& part) { return static_cast<int>(matching(part).size()); }

std::vector<std::string> LogLines::matching(const std::string& part) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

// The touch count and the pressure are not recorded. Action 0 at the middle of a 1080x1920 screen
// with pointer -1 reads "touch 0 0.5000 0.5000 1080x1920 -1". A null pad code becomes an empty
// string, as std::string cannot be built from null.
void RecordingPad::sendNormalizedTouch(int action, int, float x, float y, int w, int h, float, int pointerId,
                                       const char* padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back({"touch " + std::to_string(action) + " " + fraction(x) + " " + fraction(y) + " " +
                        std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(pointerId),
                    padCode ? padCode : "", nbase::CurrentThreadId()});
}

void RecordingPad::sendNavigationKey(int type, const char* padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back({"key " + std::to_string(type), padCode ? padCode : "", nbase::CurrentThreadId()});
}

std::vector<RecordingPad::Call> RecordingPad::calls() {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

std::vector<std::string> RecordingPad::texts() {
  std::vector<std::string> out;
  // Works on the copy calls() returns; taking lock_ here as well would deadlock, since the mutex
  // is not recursive.
  for (const auto& c : calls()) out.push_back(c.text);
  return out;
}

std::size_t RecordingPad::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_.size();
}

// Lays out the header and then one fixed-size record per event, in the order given. Nothing is
// checked or sorted, so a test can build files that a loader has to refuse.
std::vector<unsigned char> evrBytes(EvrHeader header, const std::vector<MacroEvent>& events) {
  std::vector<unsigned char> bytes(kEvrHeaderBytes);
  encodeEvrHeader(header, bytes.data());
  for (const MacroEvent& e : events) {
    unsigned char record[kEvrRecordBytes];
    encodeMacroEvent(e, record);
    bytes.insert(bytes.end(), record, record + kEvrRecordBytes);
  }
  return bytes;
}

MacroEvent touchAt(std::uint32_t ms, int action, float x, float y, int pointerId, int w, int h) {
  MacroEvent e;
  e.type = 0;
  e.timestampMs = ms;
  e.action = static_cast<std::uint8_t>(action);
  e.x = x;
  e.y = y;
  e.recordWidth = w;
  e.recordHeight = h;
  e.pointerId = pointerId;
  return e;
}

MacroEvent keyAt(std::uint32_t ms, int type) {
  MacroEvent e;
  e.type = type;
  e.timestampMs = ms;
  return e;
}

void MacroTest::SetUp() {
  LogLines::instance().install();
  LogLines::instance().clear();
  // Installed before the workers start, so that the first deadline they take already comes from
  // the hand clock.
  nbase::SetClockForTesting(&clock_);
  ui_ = std::make_unique<ui::headless::UiThread>();
  ui::headless::UseHeadlessBackend();
  for (int id : {1, 20}) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  // KAVO_SOURCE_DIR from the environment wins over the path compiled in.
  const std::string root = std::string(source ? source : KAVO_SOURCE_DIR) + "/resources/";
  ui::GlobalManager::Startup(ui::Utf8ToWide(root), nullptr, false);
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  // The program makes its cache folder at start.
  std::filesystem::create_directories(AppEnvironment::instance().cacheDir());

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = kHome / "files" / (std::string(info->test_suite_name()) + "." + info->name());
  // Drops what an earlier run of the same test left; the rest of the data home is untouched.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);

  GlobalData& data = GlobalData::instance();
  data.updateUser([](UserInfo& u) {
    u = UserInfo();
    u.userId = 10001;
    u.mobilePhone = "13800001111";
  });
  {
    auto tables = data.devices();
    *tables = DeviceTables();
    data.shownPadIds().clear();
  }
  data.padControls()->clear();
  data.keymapConfig().clear();
  data.macroRecords().clear();
  ::MacroReplay::instance().resetStop();
}

// Ends things in dependency order: the stop request first, then the windows while the UI thread
// still pumps, then the workers. The stop request is withdrawn after the workers are gone, because
// a run that saw it withdrawn earlier could go on waiting on a clock nobody moves.
void MacroTest::TearDown() {
  // A run still waiting ends at once and its thread can stop.
  ::MacroReplay::instance().requestStop("application-exit");
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  if (ui_) ui_->RunUntilIdle();
  workers_.clear();
  // Runs what the workers posted while they were ending.
  if (ui_) ui_->RunUntilIdle();
  ::MacroReplay::instance().resetStop();
  GlobalData::instance().padControls()->clear();
  {
    auto tables = GlobalData::instance().devices();
    *tables = DeviceTables();
    GlobalData::instance().shownPadIds().clear();
  }
  ui::GlobalManager::Shutdown();
  ui_.reset();
  // clock_ is a member of the fixture, so the global pointer to it must go before the fixture
  // does.
  nbase::SetClockForTesting(nullptr);
}

bool MacroTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

void MacroTest::advance(std::chrono::milliseconds delta) {
  clock_.Advance(std::chrono::duration_cast<nbase::TimeDelta>(delta));
}

void MacroTest::settle() {
  // The replay thread looks at the clock at most three times between two waits (its message loop,
  // a post, a play's start or end) and again every few milliseconds while it waits: after four
  // looks from now it waits on a deadline taken before the next advance, or the run has ended.
  const int seen = clock_.replayReads();
  auto& log = LogLines::instance();
  const bool parked = runUntil([&] {
    // Without starts > 0, zero starts would equal zero ends and the wait would pass before a run
    // had begun.
    const int starts = log.count("MacroReplay run start");
    return clock_.replayReads() >= seen + 4 || (starts > 0 && log.count("MacroReplay run end") == starts);
  });
  if (!parked) ADD_FAILURE() << "the replay thread never waited on the hand clock";
  ui_->RunUntilIdle();
}

bool MacroTest::advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds step,
                             std::chrono::milliseconds timeout) {
  // The limit is real time, because the hand clock moves only as this loop moves it. done() is
  // asked first, so a condition that already holds leaves the clock alone.
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    advance(step);
    settle();
  }
  return true;
}

std::filesystem::path MacroTest::writeFile(const std::string& name, const std::vector<unsigned char>& bytes) {
  const auto path = dir_ / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Enters the device in each index of the store, so the id, the code ("PC301" for 301) and the
// shown list agree. Use an id once per test: a second call would replace the map entry but list
// the id twice. With noSession the result is null and the caller can attach a session of its own.
std::shared_ptr<RecordingPad> MacroTest::addDevice(int id, const std::string& supplierType, bool ticked,
                                                   bool noSession) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = id;
  pad->padCode = "PC" + std::to_string(id);
  pad->supplierType = supplierType;
  pad->status = 1;
  pad->cvmStatus = 100;
  pad->selected = ticked;
  GlobalData& data = GlobalData::instance();
  {
    auto tables = data.devices();
    tables->padInfos[id] = pad;
    tables->allPadIds.push_back(id);
    tables->padCodeToId[pad->padCode] = id;
    data.shownPadIds().push_back(id);
  }
  if (noSession) return nullptr;
  auto session = std::make_shared<RecordingPad>();
  data.padControls()->emplace(id, session);
  return session;
}

void MacroTest::setTicked(int id, bool ticked) {
  auto tables = GlobalData::instance().devices();
  if (auto pad = tables->findPad(id)) pad->selected = ticked;
}

}  // namespace macro_test
