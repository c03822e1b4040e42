// The preview session list over an account of 450 phones in the main window: the pass that
// makes every session and card, against a pass over the same unchanged list right after it,
// in the same run. Target: the unchanged pass costs at most 0.1x the first (UI-thread CPU).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "devices/pad_card_item.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/windows_manager.h"
#include "service/service.h"
#include "session/pad_base.h"
#include "tests/support/headless_controls.h"
#include "tests/support/id_thread.h"
#include "tests/support/own_telemetry_port.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPhones = 450;

using test_support::IdThread;

// The main window of the first account, opened over the local service with 450 phones.
struct World {
  // A failed service start returns early with `form` null and `ready` false, so code using `form`
  // must check `ready` first.
  World() {
    test_support::processEnvironment("kavo-preview-bench");
    ui::headless::UseHeadlessBackend();
    for (int id = 1; id <= 18; ++id) {
      workers.push_back(std::make_unique<IdThread>(id));
      workers.back()->Start();
    }
    if (!svc.start()) return;
    httplib::SSLClient client("127.0.0.1", svc.port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    // Set before the window opens, so that its initial load already meets the 450 phones.
    client.Put("/_test/main/large", "{\"count\":" + std::to_string(kPhones) + "}", "application/json");
    HttpManagerOptions options;
    options.apiBaseUrl = svc.apiBaseUrl();
    http = std::make_unique<HttpManager>(options);
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source ? source : ".") + "/resources/"),
                               test_support::headlessProgramControl, false);
    StorageManager::instance().setBool("first_install", false);
    GlobalData& data = GlobalData::instance();
    // The account is filled in directly, with no login step, and must be in place before
    // `MainForm::open`.
    data.user()->userId = 10001;
    data.user()->token = "tok-10001-a1b2c3";
    data.user()->mobilePhone = "13800000001";
    LoginContext context;
    context.http = http.get();
    context.apiBase = svc.apiBaseUrl();
    context.relaunch = [] {};
    context.quit = [] {};
    form = MainForm::open(context);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Both conditions are needed: before the load begins the form may also report that it is not
    // refreshing. The short sleep gives the worker threads time between runs of the UI loop.
    while (Clock::now() < deadline && !(form->initialLoadStarted() && !form->isRefreshing())) {
      ui.RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ui.RunUntilIdle();
    // Also reached when the 60 seconds run out. The count must match exactly, 451 ids for 450
    // phones, so a partial list leaves `ready` false.
    ready = GlobalData::instance().devices()->allPadIds.size() == kPhones + 1;
  }

  // Takes every session and card away, as before the first pass after the login.
  void dropSessions() {
    // These shared pointers keep the sessions alive once the map is cleared, for the teardown
    // below.
    std::vector<std::shared_ptr<PadBase>> sessions;
    {
      // The inner scope ends the use of the map before sessions are stopped and cards removed.
      auto controls = GlobalData::instance().padControls();
      for (auto& [id, session] : *controls) {
        if (session) sessions.push_back(session);
      }
      controls->clear();
    }
    auto* grid = dynamic_cast<ui::Box*>(form->FindControl(L"tilebox_main"));
    for (const auto& session : sessions) {
      // Read before the session's pointer is cleared, since the grid still needs it for the
      // removal.
      PadCardItem* card = session->getPadCardItem();
      session->setPadCardItem(nullptr);
      session->stop2();
      if (card && grid) grid->Remove(card);
    }
    // Runs what the teardown queued now, so that it is not charged to the next first pass.
    ui.RunUntilIdle();
  }

  ui::headless::UiThread ui;
  std::vector<std::unique_ptr<IdThread>> workers;
  service::Service svc;
  std::unique_ptr<HttpManager> http;
  MainForm* form = nullptr;
  bool ready = false;
};

World& world() {
  // Built on the first call and never deleted, so no member's destructor runs at exit.
  static World* w = new World();
  return *w;
}

double threadCpuMs() {
  timespec now{};
  // Counts the calling thread only, so the workers' CPU time and any waiting stay out. For
  // example, 2 s and 5,000,000 ns give 2005 ms.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double timedPass(World& w) {
  const double cpu = threadCpuMs();
  w.form->initPadControlList();
  // Taken before the loop runs: tasks the pass queued are not in the figure, but are finished
  // before the next pass starts.
  const double spent = threadCpuMs() - cpu;
  w.ui.RunUntilIdle();
  return spent;
}

void BM_PreviewSessionListUnchangedAgainstFirstPass(benchmark::State& state) {
  World& w = world();
  // After this call the loop below runs no iteration, so `form` is not touched when the setup
  // failed.
  if (!w.ready) state.SkipWithError("the list of 450 phones did not load");
  double first = 0;
  double unchanged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs an empty list again, or its first pass would be another unchanged one.
    w.dropSessions();
    state.ResumeTiming();
    first += timedPass(w);
    unchanged += timedPass(w);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["firstPassCpuMs"] = first / n;
  state.counters["unchangedPassCpuMs"] = unchanged / n;
  // A ratio of sums, so the iteration count cancels out: 300 ms first and 24 ms unchanged give
  // 0.08, within the target.
  state.counters["ratio"] = first > 0 ? unchanged / first : 0;
}

BENCHMARK(BM_PreviewSessionListUnchangedAgainstFirstPass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
