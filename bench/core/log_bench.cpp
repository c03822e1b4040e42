// Log lines per second through the facade against the library's own call on the same
// asynchronous logger.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <string>

#include "core/log.h"

namespace {

// Format string and arguments must stay the same as in BM_SpdlogDirectInfo, so that the two differ
// only in the call.
void BM_FacadeInfo(benchmark::State& state) {
  const std::string text = "payload";
  long i = 0;
  for (auto _ : state) kavo::info("PadFormBase::reqMonitorStart success equipmentId={} line={} text={}", 1234, ++i, text);
  state.SetItemsProcessed(state.iterations());
}

void BM_SpdlogDirectInfo(benchmark::State& state) {
  const std::string text = "payload";
  // Fetched once, so the lookup stays outside the timed loop.
  auto logger = spdlog::default_logger();
  long i = 0;
  for (auto _ : state) logger->info("PadFormBase::reqMonitorStart success equipmentId={} line={} text={}", 1234, ++i, text);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_FacadeInfo)->UseRealTime();
BENCHMARK(BM_SpdlogDirectInfo)->UseRealTime();
// Four threads log at once, each with its own counter; real time makes the rate lines per elapsed
// second.
BENCHMARK(BM_FacadeInfo)->UseRealTime()->Threads(4);
BENCHMARK(BM_SpdlogDirectInfo)->UseRealTime()->Threads(4);
