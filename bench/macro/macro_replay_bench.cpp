// The macro player's timing on many phones, with the service run as its own process: a
// generated macro of 2,000 touches over two fingers (gaps of 1 to 50 ms, about 20 s) played to
// 50 Volcano preview phones, against a bare sleep_until loop that makes the same session calls
// on the same timeline in the same run.
// - dispatch lateness of each event against its recorded time (early counts as 0), median and
//   95th percentile; target: player p95 <= 1.5 x the bare loop's;
// - the play's elapsed time; target: within 1 % of the last timestamp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/global_data.h"
#include "macrofile/evr_format.h"
#include "macro/macro_replay.h"
#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "service/service.h"
#include "session/kavo_batch_control.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "session/volcano_preview.h"
#include "tests/support/id_thread.h"
#include "tests/support/service_process.h"
#include "vendor_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPhones = 50;
// Must stay even: generatedMacro deals the events out to two fingers in turn and gives each finger
// kEvents / 2 steps, the last of which is its lift.
constexpr int kEvents = 2000;

using test_support::IdThread;

// The log sink and TimedPad both stamp with this clock, so their values can be subtracted from
// each other; being steady, it does not jump when the system time is set.
std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The time the player logged the start of its play, and its elapsed time at the end.
std::atomic<std::int64_t> playStartUs{0};
// Stays -1 until an end line with an elapsed time has been logged. Both values are atomic because
// the logging thread writes them and the benchmark thread reads them.
std::atomic<std::int64_t> playElapsedMs{-1};

// Gets the player's own start and end out of its log lines. The base class holds its mutex around
// sink_it_, so lines from several threads come through one at a time.
class PlaySink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view line(msg.payload.data(), msg.payload.size());
    if (line.find("MacroReplay play start") != std::string_view::npos) playStartUs = nowUs();
    const auto at = line.find(" elapsedMs=");
    if (line.find("MacroReplay play end") != std::string_view::npos && at != std::string_view::npos) {
      // 11 is the length of " elapsedMs=" with its leading space, so the text begins at the first
      // digit and atoll stops after the last one. The copy into a string supplies the terminating
      // null that a view lacks.
      playElapsedMs = std::atoll(std::string(line.substr(at + 11)).c_str());
    }
  }
  void flush_() override {}
};

// Forwards to the phone's session; the first phone of the list also notes when each call came,
// which is when the player began to dispatch that event (it calls the phones in list order and
// each phone once per event).
class TimedPad : public PadBase {
 public:
  TimedPad(std::shared_ptr<PadControlVe> inner, std::vector<std::int64_t>* callUs)
      : inner_(std::move(inner)), callUs_(callUs) {}
  void sendNormalizedTouch(int action, int count, float x, float y, int w, int h, float p, int id,
                           const char* padCode) override {
    // Stamped before forwarding, so the time the session takes for this call is not counted as
    // lateness of the same event.
    if (callUs_) callUs_->push_back(nowUs());
    inner_->sendNormalizedTouch(action, count, x, y, w, h, p, id, padCode);
  }
  // Forwarded without a stamp: callUs is matched to the events by index and holds touches alone.
  void sendNavigationKey(int type, const char* padCode) override { inner_->sendNavigationKey(type, padCode); }
  void start2() override {}
  void stop2() override {}
  void pause2() override {}
  void resume2() override {}
  void enableVideo(bool) override {}
  void muteAudio(bool) override {}
  void sendKeyCode(int) override {}
  void sendKeyCode(int, int) override {}
  void sendInputTxt(const std::string&) override {}
  void sendTouchEvent(int, int, int, int, int) override {}
  void shake() override {}
  void volumeDown() override {}
  void volumeUp() override {}
  void rebindDisplay() override {}
  bool resetPreview() override { return false; }

 private:
  std::shared_ptr<PadControlVe> inner_;
  std::vector<std::int64_t>* callUs_;  // written on the replay thread only, read after the run
};

// kavo-service with the generated phones, on its own ports; stopped with the object.
class ServiceProcess {
 public:
  explicit ServiceProcess(int phones)
      : process_(KAVO_SERVICE_BINARY, {"--fixture", vendor_test::generatedFixture(phones, "2").string()}),
        credentials_(fetchCredentials()) {}
  const VolcanoCredentials& credentials() const { return credentials_; }
  int linkPort() const { return process_.linkPort(); }

 private:
  // Any failed request or status other than 200 gives empty credentials; the benchmark takes an
  // empty token as the sign that the service is not usable.
  VolcanoCredentials fetchCredentials() {
    httplib::SSLClient client("127.0.0.1", process_.port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    auto res = client.Get("/quenvar/api/volcano/getStsToken", {{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}});
    if (!res || res->status != 200) return {};
    Json::Value reply;
    Json::Reader().parse(res->body, reply);
    return VolcanoPreview::decodeStsReply(reply).credentials;
  }

  // Declared before credentials_ because members are initialised in this order: fetchCredentials
  // needs the port of a process that has already been started.
  test_support::ServiceProcess process_;
  VolcanoCredentials credentials_;
};

// Numbers are padded to five digits: 7 gives GEN00007, eight characters and the null in a buffer
// of 16. Callers count phones from 1, so a zero-based index needs + 1.
std::string podName(int i) {
  char code[16];
  std::snprintf(code, sizeof(code), "GEN%05d", i);
  return code;
}

// Two fingers that go down, move and lift in turn; gaps of 1 to 50 ms averaging about 10.
std::vector<MacroEvent> generatedMacro() {
  // The fixed seed gives the same gaps on each run with the same standard library, which keeps
  // figures comparable.
  std::mt19937 random(20260);
  std::exponential_distribution<double> gap(1.0 / 9.0);
  std::vector<MacroEvent> events;
  std::uint32_t t = 0;
  for (int i = 0; i < kEvents; ++i) {
    MacroEvent e;
    const int finger = i % 2;
    const int step = i / 2, steps = kEvents / 2;
    e.type = 0;
    e.timestampMs = t;
    // Events 0 and 1 are step 0 and put the fingers down (0), events 1998 and 1999 are step 999
    // and lift them (1), and the steps between are moves (2).
    e.action = static_cast<std::uint8_t>(step == 0 ? 0 : step == steps - 1 ? 1 : 2);
    // Positions are fractions of the screen and stay within it: finger 0 runs from 0.2 to about
    // 0.4, finger 1 from 0.7 to about 0.9, and y from 0.2 to about 0.8.
    e.x = 0.2f + 0.5f * static_cast<float>(finger) + 0.0002f * static_cast<float>(step);
    e.y = 0.2f + 0.0006f * static_cast<float>(step);
    e.recordWidth = 1080;
    e.recordHeight = 1920;
    e.pointerId = finger;
    events.push_back(e);
    // Added after the event is stored, so the first event is at 0. The cast drops the fraction: a
    // draw of 8.7 becomes 9.7 and then a gap of 9 ms.
    t += static_cast<std::uint32_t>(std::clamp(1.0 + gap(random), 1.0, 50.0));
  }
  return events;
}

struct Lateness {
  double medianMs = 0;
  double p95Ms = 0;
  double maxMs = 0;
};

// Takes a copy because it sorts. For 2,000 values the median is the one at index 1000 and the 95th
// percentile the one at index 1900; an empty list gives zeros.
Lateness summarise(std::vector<double> lateMs) {
  std::sort(lateMs.begin(), lateMs.end());
  Lateness l;
  if (lateMs.empty()) return l;
  l.medianMs = lateMs[lateMs.size() / 2];
  l.p95Ms = lateMs[std::min(lateMs.size() - 1, lateMs.size() * 95 / 100)];
  l.maxMs = lateMs.back();
  return l;
}

void BM_MacroReplayTo50Phones(benchmark::State& state) {
  for (auto _ : state) {
    ServiceProcess service(kPhones);
    if (service.credentials().token.empty()) return state.SkipWithError("service did not start");
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<PlaySink>());
    logger->set_level(spdlog::level::info);
    // Has to be the default logger before the play begins, or PlaySink would miss the start line
    // from which each lateness is counted.
    spdlog::set_default_logger(logger);
    std::vector<std::unique_ptr<IdThread>> threads;
    // Thread 20 is the one the replay is posted to below.
    for (int id : {1, 15, 16, 17, 18, 20}) {
      threads.push_back(std::make_unique<IdThread>(id));
      threads.back()->Start();
    }
    GlobalData& global = GlobalData::instance();
    // The same user that fetchCredentials asked as.
    global.updateUser([](UserInfo& u) {
      u.userId = 10001;
      u.token = "tok-10001-a1b2c3";
    });
    if (!global.systemConfig()) global.systemConfig() = std::make_unique<SystemConfigInfo>();
    global.systemConfig()->volcengineAccountId = "local-volcengine-account";
    VeSDK::instance().init();
    VeSDK::instance().engine()->setLinkAddress("127.0.0.1", service.linkPort());

    auto shared = std::make_shared<KAVOBatchControl>();
    KAVOBatchControl& batch = *shared;
    VolcanoPreviewBatchConfig config;
    std::vector<std::string> pods;
    // The config below is given raw pointers into these strings, so credentials and account are
    // named locals that last for the whole iteration.
    const VolcanoCredentials credentials = service.credentials();
    const std::string account = "local-volcengine-account";
    for (int i = 1; i <= kPhones; ++i) {
      VolcanoPreviewPodEntry entry;
      entry.podId.assign(podName(i));
      entry.flag = 0;
      config.pods.push_back(entry);
      pods.push_back(podName(i));
    }
    config.token = credentials.token.c_str();
    config.productId = credentials.productId.c_str();
    config.accountId = account.c_str();
    batch.addPods(config);
    batch.startBatch(pods);
    // Touches are timed only once every phone has joined, so joining does not mix with the play.
    if (!vendor_test::waitUntil(
            [&] { return std::all_of(pods.begin(), pods.end(), [&](const auto& p) { return batch.isPodJoined(p); }); },
            std::chrono::seconds(60))) {
      return state.SkipWithError("pods did not join");
    }

    const std::vector<MacroEvent> events = generatedMacro();
    std::vector<std::int64_t> callUs;
    // Reserved up front so that noting a call does not reallocate in the middle of the timed play.
    callUs.reserve(events.size());
    std::vector<std::shared_ptr<PadControlVe>> sessions;
    {
      auto tables = global.devices();
      global.shownPadIds().clear();
      for (int i = 1; i <= kPhones; ++i) {
        auto pad = std::make_shared<PadInfo>();
        // Ids run from 100001 to 100050; the control table below uses the same ids as keys, so
        // both must change together.
        pad->equipmentId = 100000 + i;
        pad->padCode = podName(i);
        pad->supplierType = "2";
        pad->status = 1;
        pad->cvmStatus = 100;
        pad->selected = true;
        tables->padInfos[pad->equipmentId] = pad;
        tables->allPadIds.push_back(pad->equipmentId);
        global.shownPadIds().push_back(pad->equipmentId);
        sessions.push_back(std::make_shared<PadControlVe>(pad, shared));
      }
    }
    {
      auto controls = global.padControls();
      for (int i = 0; i < kPhones; ++i) {
        // Only the first phone gets the vector. If all 50 noted their calls, there would be 50
        // entries per event and callUs[i] would no longer belong to events[i].
        controls->insert_or_assign(100001 + i, std::make_shared<TimedPad>(sessions[static_cast<std::size_t>(i)],
                                                                          i == 0 ? &callUs : nullptr));
      }
    }

    const auto file = std::filesystem::temp_directory_path() / ("macro-bench-" + std::to_string(getpid()) + ".evr");
    {
      std::vector<unsigned char> bytes(kEvrHeaderBytes);
      // Fills the space reserved at the front of bytes; the records are then appended in time
      // order. The header carries the last timestamp as the length of the macro.
      encodeEvrHeader({kEvrVersion, events.back().timestampMs}, bytes.data());
      for (const auto& e : events) {
        unsigned char record[kEvrRecordBytes];
        encodeMacroEvent(e, record);
        bytes.insert(bytes.end(), record, record + kEvrRecordBytes);
      }
      // The stream is a temporary that closes at the end of this statement, so the file is fully
      // written before the player opens it.
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }
    // The first touch a session sends costs more than the rest: both timings start warm.
    for (int i = 0; i < kPhones; ++i) {
      // Down and then lift, so no finger is left on the screen. The calls go to the sessions
      // directly, past TimedPad, so callUs is still empty when the play starts.
      for (int action : {0, 1}) {
        sessions[static_cast<std::size_t>(i)]->sendNormalizedTouch(action, 1, 0.5f, 0.5f, 1080, 1920, 0.0f, 0,
                                                                    podName(i + 1).c_str());
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::atomic<bool> played{false};
    MacroReplay& replay = MacroReplay::instance();
    replay.resetStop();
    nbase::PostTask(20, [&] {
      replay.run(file, 1, 0);
      played = true;
    });
    // The posted task refers to locals of this iteration, hence the wait. Reading played as true
    // also makes the entries the replay thread put into callUs visible here.
    vendor_test::waitUntil([&] { return played.load(); }, std::chrono::seconds(120));
    std::vector<double> playerLate;
    const std::int64_t t0 = playStartUs.load();
    // Bounded by both lists, so a play with missing calls shows up as a lower events_timed. With
    // t0 at 1,000,000 us, an event at 30 ms called at 1,030,400 is 0.4 ms late; called at
    // 1,029,900 it counts as 0.
    for (std::size_t i = 0; i < events.size() && i < callUs.size(); ++i) {
      playerLate.push_back(
          std::max(0.0, (callUs[i] - t0 - static_cast<std::int64_t>(events[i].timestampMs) * 1000) / 1000.0));
    }

    // The bare loop: the same calls on the same timeline.
    std::vector<double> bareLate;
    const Clock::time_point start = Clock::now();
    for (const MacroEvent& e : events) {
      // Reckoned from the start and not from the last wake-up, so single delays do not add up.
      // Lateness is taken before the 50 calls; calls that outlast the gap show in the next event.
      const Clock::time_point due = start + std::chrono::milliseconds(e.timestampMs);
      std::this_thread::sleep_until(due);
      bareLate.push_back(
          std::max(0.0, std::chrono::duration<double, std::milli>(Clock::now() - due).count()));
      for (int i = 0; i < kPhones; ++i) {
        sessions[static_cast<std::size_t>(i)]->sendNormalizedTouch(e.action, 1, e.x, e.y, e.recordWidth,
                                                                    e.recordHeight, 0.0f, e.pointerId,
                                                                    podName(i + 1).c_str());
      }
    }

    const Lateness player = summarise(playerLate);
    const Lateness bare = summarise(bareLate);
    state.counters["events_timed"] = static_cast<double>(playerLate.size());
    state.counters["player_late_median_ms"] = player.medianMs;
    state.counters["player_late_p95_ms"] = player.p95Ms;
    state.counters["player_late_max_ms"] = player.maxMs;
    state.counters["bare_late_max_ms"] = bare.maxMs;
    state.counters["bare_late_median_ms"] = bare.medianMs;
    state.counters["bare_late_p95_ms"] = bare.p95Ms;
    // The floor of 0.05 ms prevents a division by zero and a ratio blown up by tiny values: 0.06
    // against 0.01 gives 1.2 instead of 6.
    state.counters["p95_ratio"] = player.p95Ms / std::max(0.05, bare.p95Ms);
    state.counters["last_timestamp_ms"] = events.back().timestampMs;
    state.counters["play_elapsed_ms"] = static_cast<double>(playElapsedMs.load());
    // A last timestamp of 20,000 and a play of 20,100 ms give 0.5. If no end line was seen, the -1
    // gives about 100.
    state.counters["elapsed_error_pct"] =
        100.0 * std::abs(static_cast<double>(playElapsedMs.load()) - events.back().timestampMs) /
        events.back().timestampMs;
    // The table's TimedPads and the sessions list share ownership of the sessions, so both are
    // emptied before the batch they were built on is shut down. The worker threads go last and
    // still run during these steps.
    global.padControls()->clear();
    sessions.clear();
    batch.beginDestroy();
    batch.cleanup();
    std::filesystem::remove(file);
    threads.clear();
  }
}
// One iteration, since each one plays the macro twice over about 20 s. Real time is used because
// the thread mostly sleeps or waits; it includes the set-up, so the results to read are the
// counters.
BENCHMARK(BM_MacroReplayTo50Phones)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
