// Ten phone windows of the three backends open at once, with the service run as its own process
// so that only the client's CPU is counted: the client's CPU against the sum of what one window
// of each of those backends costs alone (target: ten windows <= 10.5 x one window), and every
// window presenting >= 95 % of the video frames its phone sent meanwhile. The Baidu and Volcano
// windows draw in the render mode the service's configuration chooses (its shared device limit).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "bench/phone/phone_bench_client.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "tests/support/own_telemetry_port.h"

namespace phone_bench {
namespace {

constexpr int kWindows = 10;
constexpr Backend kBackends[] = {Backend::qiracore, Backend::volcano, Backend::baidu};

// The benchmark's phones "GEN00001"... of user 10001: one of each backend to weigh a window
// alone, then ten of the backends in turn for the windows open together.
std::vector<PhoneRef> benchPhones() {
  std::vector<PhoneRef> phones;
  for (int i = 0; i < 3 + kWindows; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "GEN%05d", i + 1);
    phones.push_back({kBackends[i % 3], 100001 + i, code});
  }
  return phones;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The client's CPU seconds per second of wall time while the loop runs for that long.
double cpuLoad(std::chrono::seconds span) {
  const double cpu = cpuSeconds();
  const auto start = Clock::now();
  pumpFor(span);
  return (cpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct FrameCount {
  std::int64_t sent = 0;
  std::int64_t shown = 0;
};

std::vector<FrameCount> countFrames(const BenchClient& client, const std::vector<PhoneRef>& phones) {
  std::vector<FrameCount> counts;
  for (const PhoneRef& phone : phones) counts.push_back({client.sentFrames(phone.padCode), client.shownFrames(phone)});
  return counts;
}

// The share of the frames sent between two counts that the window presented.
double shownShare(const FrameCount& before, const FrameCount& after) {
  const std::int64_t sent = after.sent - before.sent;
  return sent > 0 && before.sent >= 0 && before.shown >= 0 ? static_cast<double>(after.shown - before.shown) / sent : 0;
}

void BM_TenWindowsCpu(benchmark::State& state) {
  for (auto _ : state) {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) return state.SkipWithError("no display");
    test_support::processEnvironment("kavo-phone-bench");
    const double loadBefore = loadAverage();
    BenchService service(benchPhones(), "kavo-phone-bench", "ten_windows.json");
    const std::vector<PhoneRef> phones = benchPhones();
    const std::vector<PhoneRef> alone(phones.begin(), phones.begin() + 3);
    const std::vector<PhoneRef> together(phones.begin() + 3, phones.end());
    std::map<Backend, double> oneWindow, oneShown;
    double ten = 0;
    // Threads of the client ready to run but waiting for a CPU, per second, while ten windows run.
    double queuedPerSecond = 0;
    bool playing = true, allShared = true;
    int deviceLimit = -1;
    std::vector<FrameCount> before, after;
    {
      BenchClient client(service.port(), service.linkPort());
      deviceLimit = client.sharedDeviceLimit();
      for (const PhoneRef& phone : alone) {
        playing = client.open(phone) != nullptr;
        if (!playing) break;
        pumpFor(std::chrono::seconds(2));
        const FrameCount first = countFrames(client, {phone}).front();
        oneWindow[phone.backend] = cpuLoad(std::chrono::seconds(8));
        const FrameCount last = countFrames(client, {phone}).front();
        oneShown[phone.backend] = shownShare(first, last);
        client.closeAll();
        pumpFor(std::chrono::seconds(1));
      }
      for (std::size_t i = 0; playing && i < together.size(); ++i) playing = client.open(together[i]) != nullptr;
      if (playing) {
        pumpFor(std::chrono::seconds(2));
        for (const PhoneRef& phone : together) {
          if (phone.backend != Backend::qiracore) allShared = allShared && client.drawsShared(phone);
        }
        before = countFrames(client, together);
        const double queuedBefore = runQueueSeconds();
        const auto start = Clock::now();
        ten = cpuLoad(std::chrono::seconds(10));
        queuedPerSecond = (runQueueSeconds() - queuedBefore) / std::chrono::duration<double>(Clock::now() - start).count();
        after = countFrames(client, together);
      }
    }
    if (!playing) return state.SkipWithError("the phone windows did not all play");
    // What the ten windows would cost if each cost what one of its backend costs alone.
    double tenAlone = 0;
    for (const PhoneRef& phone : together) tenAlone += oneWindow[phone.backend];
    double leastShare = 1;
    int below = 0;
    for (std::size_t i = 0; i < together.size(); ++i) {
      const std::int64_t sent = after[i].sent - before[i].sent, shown = after[i].shown - before[i].shown;
      const double share = shownShare(before[i], after[i]);
      leastShare = std::min(leastShare, share);
      if (share < 0.95) {
        ++below;
        std::fprintf(stderr, "%s window %s showed %lld of %lld frames sent\n", backendName(together[i].backend),
                     together[i].padCode.c_str(), static_cast<long long>(shown), static_cast<long long>(sent));
      }
    }
    for (Backend backend : kBackends) {
      state.counters[std::string("one_") + backendName(backend) + "_cpu"] = oneWindow[backend];
      state.counters[std::string("one_") + backendName(backend) + "_frames_shown_share"] = oneShown[backend];
    }
    state.counters["ten_windows_cpu"] = ten;
    // Ten windows against one window of the mix: target <= 10.5.
    state.counters["ten_per_one_window"] = tenAlone > 0 ? ten / (tenAlone / kWindows) : 0;
    state.counters["least_frames_shown_share"] = leastShare;
    state.counters["windows_below_95pct"] = below;
    state.counters["shared_device_limit"] = deviceLimit;
    state.counters["all_draw_shared"] = allShared ? 1 : 0;
    state.counters["ten_windows_cpu_wait"] = queuedPerSecond;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
  }
}
BENCHMARK(BM_TenWindowsCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace phone_bench
