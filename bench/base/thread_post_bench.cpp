// Cross-thread posting: throughput and latency of one producer feeding one worker, and how
// fast a post from a worker wakes the UI loop sleeping in GLib.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "tests/support/id_thread.h"

namespace {
constexpr int kWorkerId = 201;
constexpr int kUIId = 0;

using test_support::IdThread;

class Latch {
 public:
  void Signal() {
    std::lock_guard<std::mutex> guard(lock_);
    done_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    cv_.wait(lock, [&] { return done_; });
    done_ = false;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
};

void BM_PostThroughput(benchmark::State& state) {
  IdThread worker(kWorkerId);
  worker.Start();
  const int batch = static_cast<int>(state.range(0));
  Latch latch;
  for (auto _ : state) {
    std::atomic<int> left{batch};
    for (int i = 0; i < batch; ++i) {
      nbase::PostTask(kWorkerId, [&] {
        if (left.fetch_sub(1) == 1) latch.Signal();
      });
    }
    latch.Wait();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostThroughput)->Arg(1000)->UseRealTime();

void BM_PostRoundTripLatency(benchmark::State& state) {
  IdThread worker(kWorkerId);
  worker.Start();
  Latch latch;
  for (auto _ : state) {
    nbase::PostTask(kWorkerId, [&] { latch.Signal(); });
    latch.Wait();
  }
}
BENCHMARK(BM_PostRoundTripLatency)->UseRealTime();

// The UI loop runs on a thread of its own here; each iteration is one post from the
// benchmark thread to id 0 and the UI loop running it.
class UIThread : public nbase::FrameworkThread {
 public:
  UIThread() : nbase::FrameworkThread("MainThread") {}

 protected:
  void Init() override { nbase::RegisterThread(kUIId); }
  void Cleanup() override { nbase::UnregisterThread(); }
};

void BM_UILoopWakeupLatency(benchmark::State& state) {
  UIThread ui;
  std::thread runner([&] { ui.RunOnCurrentThreadWithLoop(nbase::FrameworkThread::LoopType::kUI); });
  while (!nbase::PostTask(kUIId, [] {})) std::this_thread::yield();
  Latch latch;
  for (auto _ : state) {
    nbase::PostTask(kUIId, [&] { latch.Signal(); });
    latch.Wait();
  }
  nbase::PostTask(kUIId, [] { nbase::MessageLoop::current()->Quit(); });
  runner.join();
}
BENCHMARK(BM_UILoopWakeupLatency)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
