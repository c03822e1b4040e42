// Thirty open/close rounds of one phone window of each backend, with the service run as its own
// process so that only the client's memory is counted: the resident size each round leaves behind.
// A round's cost must not stay: from round 10 to round 30 the resident size grows by <= 8 MB. The
// first round's cost (what the first window leaves: libraries' tables, the shared device, pools
// made once) is reported beside it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/phone/phone_bench_client.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "tests/support/own_telemetry_port.h"

namespace phone_bench {
namespace {

constexpr int kRounds = 30;
constexpr int kSettledRound = 10;
constexpr double kGrowthLimitMb = 8;

const std::vector<PhoneRef>& memoryPhones() {
  static const std::vector<PhoneRef> phones = {
      {Backend::volcano, 100101, "MEM00001"}, {Backend::baidu, 100102, "MEM00002"}, {Backend::qiracore, 100103, "MEM00003"}};
  return phones;
}

// A figure of /proc/self/status (VmRSS in kB, Threads).
double statusFigure(const char* name) {
  std::ifstream status("/proc/self/status");
  const std::string key = std::string(name) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size());
  }
  return 0;
}

// The process's resident size in MB.
double residentMb() { return statusFigure("VmRSS") / 1024; }

// What the allocator has handed out and not had back, in MB: growth here is held memory, growth
// of the resident size alone is the allocator's.
double heapInUseMb() { return static_cast<double>(mallinfo2().uordblks) / (1024 * 1024); }

void BM_WindowRoundsMemory(benchmark::State& state) {
  for (auto _ : state) {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) return state.SkipWithError("no display");
    test_support::processEnvironment("kavo-memory-bench");
    BenchService service(memoryPhones(), "kavo-memory-bench", "memory_rounds.json");
    BenchClient client(service.port(), service.linkPort());
    std::string kept;
    for (const PhoneRef& phone : memoryPhones()) {
      const double before = residentMb();
      double first = 0, settled = 0, last = 0;
      for (int round = 1; round <= kRounds; ++round) {
        if (!client.open(phone)) return state.SkipWithError("a phone window did not play");
        pumpFor(std::chrono::milliseconds(500));
        client.closeAll();
        pumpFor(std::chrono::milliseconds(500));
        last = residentMb();
        if (round == 1) first = last;
        if (round == kSettledRound) settled = last;
        std::fprintf(stderr, "%s round %d: %.1f MB resident, %.1f MB in use, %d threads\n", backendName(phone.backend),
                     round, last, heapInUseMb(), static_cast<int>(statusFigure("Threads")));
      }
      const std::string name = backendName(phone.backend);
      state.counters[name + "_first_round_mb"] = first - before;
      state.counters[name + "_rounds_10_to_30_mb"] = last - settled;
      if (last - settled > kGrowthLimitMb) kept += " " + name;
    }
    state.counters["resident_mb"] = residentMb();
    if (!kept.empty()) state.SkipWithError(("rounds 10 to 30 kept more than 8 MB:" + kept).c_str());
  }
}
BENCHMARK(BM_WindowRoundsMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace phone_bench
