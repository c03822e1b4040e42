// The Volcano batch preview against the service run as its own process, so that the CPU
// measured is the client's: 450 phones previewed through the main window's start (two waves:
// 100 at once, 350 a second later) into counting sinks, against lone phones previewed one at a
// time in the same run, some before the batch and some after; every preview at the configured
// preview level (the default stream configuration's, 144 x 256 at 1 fps).
// - start-up per pod: its wave's join to its first frame, 95th percentile; target <= 3x the
//   lone phones' median (one lone start swings with where it falls in the phone's frame
//   cadence and with the load, so one alone is no reference);
// - client CPU per preview over 10 s; target <= 1.5x a lone phone's.
// - client CPU per pod during the start (from the batch's start until every pod had a frame);
//   target <= 3x the batch's steady figure per pod (the line above); with it the same per second
//   of the start against per second of the steady window, since the start lasts a second or two;
// - the time from the service sending a pod's first frame to its sink receiving it, 95th
//   percentile (the service's own CPU left out); target <= 150 ms.
// - the time from a pod's wave's join to the service reading its hello (median and 95th
//   percentile), and the pods the service heard more than once (a pod that dropped and joined
//   again during the start); none expected.
// With them, the CPU the service spent from the batch's start until every pod had its first frame:
// spread over all cores, the least time in which one machine can serve the batch's starts.
// Each figure comes with the load average of the machine while it was taken.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/global_data.h"
#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "service/service.h"
#include "session/ve_sdk.h"
#include "session/volcano_preview.h"
#include "tests/support/id_thread.h"
#include "tests/support/service_process.h"
#include "vendor_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPhones = 450;
// Lone previews before and after the batch; their median start-up is the reference.
constexpr int kLoneBefore = 4, kLoneAfter = 3;
constexpr int kCpuWindowSeconds = 10;

using test_support::IdThread;

// When the deferred wave was joined: the controller logs it.
std::atomic<std::int64_t> secondWaveAtUs{0};

std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

class WaveSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view line(msg.payload.data(), msg.payload.size());
    if (line.find("onBatchPodStartResult PostDelayedTask res") != std::string_view::npos) secondWaveAtUs = nowUs();
  }
  void flush_() override {}
};

class TimedSink : public vecommon::VeExternalVideoSink {
 public:
  void onFrame(vecommon::VeVideoFrame*) override {
    std::int64_t none = 0;
    firstAtUs.compare_exchange_strong(none, nowUs());
    frames.fetch_add(1);
  }
  std::atomic<std::int64_t> firstAtUs{0};
  std::atomic<int> frames{0};
};

// The CPU time a process has used so far (user and system), from its /proc entry.
double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every thread of the process at the lowest priority; the threads they start inherit it.
void lowestPriority(pid_t pid) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string())), 19);
  }
}

// kavo-service with the generated phones, on its own ports; stopped with the object. It runs at
// the lowest priority: its 450 phones encoding their first pictures at once would otherwise take
// the cores from the client, whose own part of the start is what is measured here.
class ServiceProcess {
 public:
  explicit ServiceProcess(int phones)
      : process_(KAVO_SERVICE_BINARY, {"--fixture", vendor_test::generatedFixture(phones, "2").string()}),
        credentials_((lowestPriority(process_.pid()), fetchCredentials())) {}
  const VolcanoCredentials& credentials() const { return credentials_; }
  int linkPort() const { return process_.linkPort(); }
  pid_t pid() const { return process_.pid(); }
  // What the phone saw of its streams: steady clock, microseconds, 0 when unknown.
  struct PhoneSeen {
    std::int64_t firstHelloUs = 0;
    std::int64_t firstFrameSentUs = 0;
    int hellos = 0;
  };
  PhoneSeen seen(const std::string& padCode) {
    if (!http_) {
      http_ = std::make_unique<httplib::SSLClient>("127.0.0.1", process_.port());
      http_->set_ca_cert_path((service::certDir() / "ca.pem").c_str());
      http_->enable_server_certificate_verification(true);
    }
    auto res = http_->Get("/_test/phone/" + padCode + "/media");
    if (!res || res->status != 200) return {};
    Json::Value reply;
    Json::Reader().parse(res->body, reply);
    const Json::Value& data = reply["data"];
    auto number = [&data](const char* key) -> std::int64_t {
      return data.isObject() && data[key].isIntegral() ? data[key].asInt64() : 0;
    };
    return {number("firstHelloSteadyUs"), number("firstVideoSentSteadyUs"), static_cast<int>(number("hellosReceived"))};
  }

 private:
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

  test_support::ServiceProcess process_;
  VolcanoCredentials credentials_;
  std::unique_ptr<httplib::SSLClient> http_;
};

std::string podName(int i) {
  char code[16];
  std::snprintf(code, sizeof(code), "GEN%05d", i);
  return code;
}

struct Run {
  std::vector<double> startupMs;  // per pod, ascending
  std::vector<double> sentToShownMs;  // per pod, ascending
  std::vector<double> joinToHelloMs;  // per pod, ascending
  int joinedAgain = 0;  // pods whose phone heard more than one hello
  double cpuPerPreview = 0;
  double startCpuPerPod = 0;  // the client's, from the start until every pod had a frame
  double startSeconds = 0;  // from the start until every pod had a frame
  double serviceCpuToFlowing = 0;  // the service's, from the start until every pod had a frame
  bool ok = false;
};

// The value below which p percent of the sorted values lie (the median at 50).
double percentile(const std::vector<double>& sorted, int p) {
  return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * p / 100)];
}

double loadAverage() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0;
}

// Previews phones first .. first + n - 1 through one batch preview start and measures it; the
// CPU over a window of its own when asked.
Run preview(ServiceProcess& service, int first, int n, bool measureCpu) {
  {
    auto tables = GlobalData::instance().devices();
    tables->allPadIds.clear();
    tables->padInfos.clear();
    for (int i = first; i < first + n; ++i) {
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = 100000 + i;
      pad->padCode = podName(i);
      pad->supplierType = "2";
      pad->status = 1;
      pad->cvmStatus = 100;
      tables->allPadIds.push_back(pad->equipmentId);
      tables->padInfos[pad->equipmentId] = pad;
    }
  }
  std::vector<std::unique_ptr<TimedSink>> sinks;
  Run run;
  {
    VolcanoPreview starter;
    for (int i = first; i < first + n; ++i) {
      sinks.push_back(std::make_unique<TimedSink>());
      starter.controller(false).registerVideoSink(podName(i), sinks.back().get());
    }
    secondWaveAtUs = 0;
    const double serviceCpu0 = processCpuSeconds(service.pid());
    const double clientCpu0 = cpuSeconds();
    const std::int64_t firstWaveAtUs = nowUs();
    starter.startPass(false);
    const bool flowing = vendor_test::waitUntil(
        [&] { return std::all_of(sinks.begin(), sinks.end(), [](const auto& s) { return s->frames.load() > 0; }); },
        std::chrono::seconds(120));
    run.serviceCpuToFlowing = processCpuSeconds(service.pid()) - serviceCpu0;
    run.startCpuPerPod = (cpuSeconds() - clientCpu0) / n;
    run.startSeconds = (nowUs() - firstWaveAtUs) / 1e6;
    if (flowing) {
      for (int i = 0; i < n; ++i) {
        const std::int64_t wave = i < 100 ? firstWaveAtUs : secondWaveAtUs.load();
        const ServiceProcess::PhoneSeen seen = service.seen(podName(first + i));
        if (seen.firstFrameSentUs > 0) {
          run.sentToShownMs.push_back((sinks[i]->firstAtUs.load() - seen.firstFrameSentUs) / 1000.0);
        }
        if (seen.firstHelloUs > 0) run.joinToHelloMs.push_back((seen.firstHelloUs - wave) / 1000.0);
        if (seen.hellos > 1) ++run.joinedAgain;
        run.startupMs.push_back((sinks[i]->firstAtUs.load() - wave) / 1000.0);
      }
      std::sort(run.sentToShownMs.begin(), run.sentToShownMs.end());
      std::sort(run.joinToHelloMs.begin(), run.joinToHelloMs.end());
      std::sort(run.startupMs.begin(), run.startupMs.end());
      if (measureCpu) {
        const double cpu0 = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kCpuWindowSeconds));
        run.cpuPerPreview = (cpuSeconds() - cpu0) / n;
      }
      run.ok = true;
    }
    starter.controller(false).beginDestroy();
    starter.controller(false).cleanup();
    // The stop runs on the engine's threads: give the streams time to close.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  return run;
}

void BM_VolcanoBatchPreview450(benchmark::State& state) {
  // A TLS connection the service has closed meets its end in a write, as in the client.
  signal(SIGPIPE, SIG_IGN);
  for (auto _ : state) {
    ServiceProcess service(kPhones + kLoneBefore + kLoneAfter);
    if (service.credentials().token.empty()) return state.SkipWithError("service did not start");
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<WaveSink>());
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    std::vector<std::unique_ptr<IdThread>> threads;
    for (int id : {1, 15, 16, 17, 18}) {
      threads.push_back(std::make_unique<IdThread>(id));
      threads.back()->Start();
    }
    GlobalData::instance().updateUser([](UserInfo& u) {
      u.userId = 10001;
      u.token = "tok-10001-a1b2c3";
    });
    auto& global = GlobalData::instance();
    if (!global.systemConfig()) global.systemConfig() = std::make_unique<SystemConfigInfo>();
    global.systemConfig()->volcengineAccountId = "local-volcengine-account";
    VolcanoPreview::storeCredentials(false, service.credentials());
    VeSDK::instance().init();
    VeSDK::instance().engine()->setLinkAddress("127.0.0.1", service.linkPort());

    // The lone phones come after the batch's in the fixture: each starts as fresh as a batch pod.
    std::vector<double> lone;
    double loneCpu = 0;
    auto previewAlone = [&](int count) {
      for (int i = 0; i < count; ++i) {
        const Run run = preview(service, kPhones + 1 + static_cast<int>(lone.size()), 1, lone.empty());
        if (!run.ok) return false;
        if (lone.empty()) loneCpu = run.cpuPerPreview;
        lone.push_back(run.startupMs[0]);
      }
      return true;
    };
    if (!previewAlone(kLoneBefore)) return state.SkipWithError("a lone preview did not flow");
    const double loadAtBatch = loadAverage();
    const Run many = preview(service, 1, kPhones, true);
    const double loadAfterBatch = loadAverage();
    if (!many.ok) return state.SkipWithError("previews did not all flow");
    if (!previewAlone(kLoneAfter)) return state.SkipWithError("a lone preview did not flow");
    std::sort(lone.begin(), lone.end());
    const double loneMedian = percentile(lone, 50);
    state.counters["lone_startup_median_ms"] = loneMedian;
    state.counters["lone_startup_min_ms"] = lone.front();
    state.counters["lone_startup_max_ms"] = lone.back();
    state.counters["batch_startup_p50_ms"] = percentile(many.startupMs, 50);
    state.counters["batch_startup_p95_ms"] = percentile(many.startupMs, 95);
    state.counters["startup_ratio"] = percentile(many.startupMs, 95) / std::max(1.0, loneMedian);
    state.counters["service_cpu_s_batch_to_flowing"] = many.serviceCpuToFlowing;
    state.counters["service_cpu_floor_ms"] =
        many.serviceCpuToFlowing * 1000 / std::max(1u, std::thread::hardware_concurrency());
    state.counters["lone_cpu_s_per_preview"] = loneCpu;
    state.counters["batch_cpu_s_per_preview"] = many.cpuPerPreview;
    state.counters["cpu_ratio"] = loneCpu > 0 ? many.cpuPerPreview / loneCpu : 0;
    state.counters["batch_start_cpu_s_per_pod"] = many.startCpuPerPod;
    state.counters["start_cpu_ratio"] = many.cpuPerPreview > 0 ? many.startCpuPerPod / many.cpuPerPreview : 0;
    state.counters["batch_start_s"] = many.startSeconds;
    state.counters["start_cpu_rate_ratio"] =
        many.cpuPerPreview > 0 && many.startSeconds > 0
            ? (many.startCpuPerPod / many.startSeconds) / (many.cpuPerPreview / kCpuWindowSeconds)
            : 0;
    state.counters["sent_to_shown_p50_ms"] = percentile(many.sentToShownMs, 50);
    state.counters["sent_to_shown_p95_ms"] = percentile(many.sentToShownMs, 95);
    state.counters["sent_to_shown_pods"] = static_cast<double>(many.sentToShownMs.size());
    state.counters["join_to_hello_p50_ms"] = percentile(many.joinToHelloMs, 50);
    state.counters["join_to_hello_p95_ms"] = percentile(many.joinToHelloMs, 95);
    state.counters["pods_joined_again"] = many.joinedAgain;
    state.counters["load_1m_batch_start"] = loadAtBatch;
    state.counters["load_1m_batch_end"] = loadAfterBatch;
    threads.clear();
  }
}
BENCHMARK(BM_VolcanoBatchPreview450)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
