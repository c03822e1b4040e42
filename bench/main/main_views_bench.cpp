// The main window's views over an account with 5,000 phones, medium cards on a full-HD window
// (40 cards in view): the first load (until the counts and the cards in view are shown), an
// unchanged refresh, a refresh (apply, sort, filter, tab-0 rows, group tree, grid) and a search
// keystroke, each timed task by task on the UI thread: the refresh's own tasks, then every
// slice of cards and rows that follows; and the Volcano batch start over the cards near the view
// against the same start over every device of the list. Bare references in the same run: the
// reply parsed by jsoncpp alone and 40 plain tiles laid out. Reported: the longest
// task and the total, in wall time and in the UI thread's CPU time, and the total's ratio to
// 5,000 labels put into a kit list box in one task.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "main/main_form.h"
#include "main/pad_list.h"
#include "net/http_manager.h"
#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/windows_manager.h"
#include "session/kavo_batch_control.h"
#include "session/pad_base.h"
#include "session/pad_control_ve.h"
#include "session/volcano_preview.h"
#include "service/service.h"
#include "tests/support/headless_controls.h"
#include "tests/support/id_thread.h"
#include "tests/support/own_telemetry_port.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPhones = 5000;

using test_support::IdThread;

// The main window of the first account, opened over the local service in large mode.
struct World {
  World() {
    test_support::processEnvironment("kavo-main-views-bench");
    ui::headless::UseHeadlessBackend();
    for (int id = 1; id <= 14; ++id) {
      workers.push_back(std::make_unique<IdThread>(id));
      workers.back()->Start();
    }
    if (!svc.start()) return;
    httplib::SSLClient client("127.0.0.1", svc.port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    client.Put("/_test/main/large", "{\"count\":" + std::to_string(kPhones) + "}", "application/json");
    HttpManagerOptions options;
    options.apiBaseUrl = svc.apiBaseUrl();
    http = std::make_unique<HttpManager>(options);
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source ? source : ".") + "/resources/"),
                               test_support::headlessProgramControl, false);
    StorageManager::instance().setBool("first_install", false);
    GlobalData& data = GlobalData::instance();
    data.user()->userId = 10001;
    data.user()->token = "tok-10001-a1b2c3";
    data.user()->mobilePhone = "13800000001";
    LoginContext context;
    context.http = http.get();
    context.apiBase = svc.apiBaseUrl();
    context.relaunch = [] {};
    context.quit = [] {};
    // The medium cards on a full-HD screen: about 40 cards in view.
    data.viewState()->cardScale = 1;
    form = MainForm::open(context);
    form->Resize(1920, 1040, false);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && !(form->initialLoadStarted() && !form->isRefreshing())) {
      ui.RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ui.RunUntilIdle();
    Json::Value value;
    auto res = client.Get("/quenvar/api/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0",
                          httplib::Headers{{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}});
    if (res) {
      body = res->body;
      parseJsonString(body, value);
    }
    reply = decodePadList(value);
    ready = GlobalData::instance().devices()->allPadIds.size() == kPhones + 1;
  }

  ui::headless::UiThread ui;
  std::vector<std::unique_ptr<IdThread>> workers;
  service::Service svc;
  std::unique_ptr<HttpManager> http;
  MainForm* form = nullptr;
  std::string body;  // the list reply as it came
  PadListReply reply;
  PadListBook book;
  bool ready = false;
};

World& world() {
  static World* w = new World();
  return *w;
}

// CPU time of the calling thread: on a shared machine the wall time of a task also counts the
// time other processes held the core.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Tasks {
  double longestMs = 0;
  double totalMs = 0;
  double longestCpuMs = 0;
  double totalCpuMs = 0;
  int count = 0;
  double firstCpuMs = 0;  // the task the user's action ran in, before the slices that follow
  void add(Clock::duration d, double cpuMs) {
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    if (count == 0) firstCpuMs = cpuMs;
    longestMs = std::max(longestMs, ms);
    totalMs += ms;
    longestCpuMs = std::max(longestCpuMs, cpuMs);
    totalCpuMs += cpuMs;
    ++count;
  }
};

// The given tasks one after the other, then one task per slice of rows until none is left.
Tasks timeTasks(const std::vector<std::function<void()>>& firsts) {
  World& w = world();
  Tasks tasks;
  auto timed = [&tasks](const std::function<void()>& task) {
    const double cpu = threadCpuMs();
    const auto begin = Clock::now();
    task();
    tasks.add(Clock::now() - begin, threadCpuMs() - cpu);
  };
  for (const auto& first : firsts) timed(first);
  while (w.form->hasPendingRows()) timed([&w] { w.form->runRowSlice(); });
  w.ui.RunUntilIdle();
  return tasks;
}

double labelsInOneTaskMs = 0;

void BM_FiveThousandLabelsInOneTask(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  double total = 0;
  for (auto _ : state) {
    auto* list = new ui::ListBox();
    auto* root = w.form->GetRoot();
    root->Add(list);
    const auto begin = Clock::now();
    for (int i = 0; i < kPhones; ++i) {
      auto* label = new ui::Label();
      label->SetText(L"云机" + std::to_wstring(i));
      list->Add(label);
    }
    total += std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    root->Remove(list);
  }
  labelsInOneTaskMs = total / static_cast<double>(state.iterations());
  state.counters["ms"] = labelsInOneTaskMs;
}

void report(benchmark::State& state, const Tasks& tasks) {
  state.counters["longestTaskMs"] = tasks.longestMs;
  state.counters["totalMs"] = tasks.totalMs;
  state.counters["longestTaskCpuMs"] = tasks.longestCpuMs;
  state.counters["totalCpuMs"] = tasks.totalCpuMs;
  state.counters["tasks"] = tasks.count;
  state.counters["firstTaskCpuMs"] = tasks.firstCpuMs;
  if (labelsInOneTaskMs > 0) state.counters["ratioToLabels"] = tasks.totalMs / labelsInOneTaskMs;
}

void BM_RefreshOfFiveThousand(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  Tasks worst;
  for (auto _ : state) {
    state.PauseTiming();
    // Every row is made anew, as in the first refresh after the login: the reply is new to the book.
    dynamic_cast<ui::ListBox*>(w.form->FindControl(L"listbox_all"))->RemoveAll();
    w.book = PadListBook();
    state.ResumeTiming();
    // As the window does it: the reply is applied in one task, the views rebuilt in the next.
    const Tasks tasks = timeTasks({[&] {
                                     auto tables = GlobalData::instance().devices();
                                     applyPadList(*tables, w.reply, w.book, 10001, 1'800'000'000'000);
                                   },
                                   [&] { w.form->initPadControlList(); }});
    if (tasks.longestCpuMs > worst.longestCpuMs) worst = tasks;
  }
  report(state, worst);
}

void BM_SearchKeystroke(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  auto* edit = dynamic_cast<ui::RichEdit*>(w.form->FindControl(L"rich_search_name"));
  Tasks worst;
  for (auto _ : state) {
    state.PauseTiming();
    edit->SetText(L"");
    while (w.form->hasPendingRows()) w.form->runRowSlice();
    state.ResumeTiming();
    const Tasks tasks = timeTasks({[&] { edit->SetText(L"9"); }});
    if (tasks.longestCpuMs > worst.longestCpuMs) worst = tasks;
  }
  report(state, worst);
}

// Resident memory of the process in MB.
double residentMb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bare reference: the same reply parsed by jsoncpp alone.
void BM_ParseReplyWithJsoncpp(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  for (auto _ : state) {
    Json::Value value;
    benchmark::DoNotOptimize(parseJsonString(w.body, value));
  }
  state.counters["replyKB"] = static_cast<double>(w.body.size()) / 1024.0;
}

// Bare reference: 40 plain tiles of the card size made and laid out in one task.
void BM_FortyBareTiles(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  for (auto _ : state) {
    auto* tiles = new ui::TileBox();
    tiles->SetAttribute(L"itemsize", L"200,380");
    w.form->GetRoot()->Add(tiles);
    for (int i = 0; i < 40; ++i) {
      auto* tile = new ui::Box();
      tile->SetFixedWidth(200);
      tile->SetFixedHeight(380);
      tiles->Add(tile);
    }
    // Only the tiles' own box is laid out: the window's grid of 5,000 cards is not this figure.
    tiles->SetPos(ui::UiRect(0, 0, 1400, 1200));
    state.PauseTiming();
    w.form->GetRoot()->Remove(tiles);
    state.ResumeTiming();
  }
}

std::vector<ui::Control*> cardsInView(World& w) {
  auto* grid = dynamic_cast<ui::TileBoxList*>(w.form->FindControl(L"tilebox_main"));
  return grid ? grid->cardsNearView(0) : std::vector<ui::Control*>();
}

bool inViewFilled(World& w) {
  const std::vector<ui::Control*> cards = cardsInView(w);
  if (cards.empty()) return false;
  return std::all_of(cards.begin(), cards.end(), [](ui::Control* c) {
    auto* card = dynamic_cast<PadCardItem*>(c);
    return !card || card->isFilled();
  });
}

double filledCards(World& w) {
  auto* grid = dynamic_cast<ui::Box*>(w.form->FindControl(L"tilebox_main"));
  if (!grid) return 0;
  return static_cast<double>(std::count_if(grid->items().begin(), grid->items().end(), [](ui::Control* c) {
    auto* card = dynamic_cast<PadCardItem*>(c);
    return card && card->isFilled();
  }));
}

// The first load as the window runs it after the list reply: every session and card is made
// anew (those of the earlier load are stopped and dropped first). Reported: the time until
// the counts and the first cards are shown (the end of the task that shows them), the longest
// task and the resident memory after it.
void BM_FirstLoadOfFiveThousand(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  Tasks worst;
  double shownMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<std::string, std::shared_ptr<PadBase>>> sessions;
    {
      auto tables = GlobalData::instance().devices();
      auto controls = GlobalData::instance().padControls();
      for (auto& [id, session] : *controls) {
        const auto pad = tables->findPad(id);
        if (session && id != 0) sessions.emplace_back(pad ? pad->padCode : std::string(), session);
      }
      controls->clear();
    }
    auto* grid = dynamic_cast<ui::Box*>(w.form->FindControl(L"tilebox_main"));
    for (const auto& [padCode, session] : sessions) {
      // A Volcano card's box leaves its controller before the card goes.
      auto volcano = std::dynamic_pointer_cast<PadControlVe>(session);
      if (volcano && volcano->batchControl()) {
        volcano->batchControl()->removePods({padCode});
      } else {
        session->stop2();
      }
      if (PadCardItem* card = session->getPadCardItem()) {
        session->setPadCardItem(nullptr);
        if (grid) grid->Remove(card);
      }
    }
    sessions.clear();
    dynamic_cast<ui::ListBox*>(w.form->FindControl(L"listbox_all"))->RemoveAll();
    w.book = PadListBook();
    w.ui.RunUntilIdle();
    state.ResumeTiming();
    const auto begin = Clock::now();
    Tasks tasks;
    {
      const double cpu = threadCpuMs();
      const auto start = Clock::now();
      auto tables = GlobalData::instance().devices();
      applyPadList(*tables, w.reply, w.book, 10001, 1'800'000'000'000);
      tasks.add(Clock::now() - start, threadCpuMs() - cpu);
    }
    {
      const double cpu = threadCpuMs();
      const auto start = Clock::now();
      w.form->initPadControlList();
      tasks.add(Clock::now() - start, threadCpuMs() - cpu);
    }
    // The first cards are shown once every card in view is filled with its skin; the counts
    // come in the first task.
    while (!inViewFilled(w) && w.form->hasPendingRows()) {
      const double cpu = threadCpuMs();
      const auto start = Clock::now();
      w.form->runRowSlice();
      tasks.add(Clock::now() - start, threadCpuMs() - cpu);
    }
    shownMs = std::max(shownMs, std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    const Tasks rest = timeTasks({});
    tasks.longestMs = std::max(tasks.longestMs, rest.longestMs);
    tasks.longestCpuMs = std::max(tasks.longestCpuMs, rest.longestCpuMs);
    tasks.totalMs += rest.totalMs;
    tasks.totalCpuMs += rest.totalCpuMs;
    tasks.count += rest.count;
    if (tasks.longestCpuMs > worst.longestCpuMs) worst = tasks;
  }
  report(state, worst);
  state.counters["countsAndFirstCardsMs"] = shownMs;
  state.counters["cardsInView"] = static_cast<double>(cardsInView(w).size());
  state.counters["filledCards"] = filledCards(w);
  state.counters["residentMB"] = residentMb();
}

// A 30 s refresh that finds nothing changed: the reply applied, then the views brought up to
// date, every task on the UI thread counted.
void BM_UnchangedRefresh(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  Tasks worst;
  for (auto _ : state) {
    const Tasks tasks = timeTasks({[&] {
                                     auto tables = GlobalData::instance().devices();
                                     applyPadList(*tables, w.reply, w.book, 10001, 1'800'000'000'000);
                                   },
                                   [&] { w.form->initPadControlList(); }});
    if (tasks.totalCpuMs > worst.totalCpuMs) worst = tasks;
  }
  report(state, worst);
  state.counters["residentMB"] = residentMb();
}

// The Volcano batch start that follows a pass, with every pod out of its batch first: the pods
// of the cards near the view, as the window starts them, against every running pod of the list
// started the same way, in the same run. Reported: the UI thread's CPU time of each start and
// the pods it put into the batches.
void BM_VolcanoBatchStart(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  std::vector<std::string> pods[2];
  {
    auto tables = GlobalData::instance().devices();
    for (int id : tables->allPadIds) {
      const auto pad = tables->findPad(id);
      if (pad && (pad->supplierType == "2" || pad->supplierType == "4")) pods[pad->supplierType == "4"].push_back(pad->padCode);
    }
  }
  VolcanoPreview& preview = w.form->volcanoPreview();
  const auto emptyBatches = [&] {
    for (bool second : {false, true}) preview.controller(second).removePods(pods[second]);
    w.ui.RunUntilIdle();
  };
  const auto podsInBatches = [&] {
    double n = 0;
    for (bool second : {false, true}) {
      for (const auto& pod : pods[second]) n += preview.controller(second).hasPod(pod) ? 1 : 0;
    }
    return n;
  };
  double nearCpu = 0, wholeCpu = 0, nearPods = 0, wholePods = 0;
  for (auto _ : state) {
    state.PauseTiming();
    emptyBatches();
    state.ResumeTiming();
    double cpu = threadCpuMs();
    w.form->startVolcanoPreview2();
    nearCpu = std::max(nearCpu, threadCpuMs() - cpu);
    state.PauseTiming();
    nearPods = podsInBatches();
    emptyBatches();
    state.ResumeTiming();
    cpu = threadCpuMs();
    for (bool second : {false, true}) preview.startPass(second);
    wholeCpu = std::max(wholeCpu, threadCpuMs() - cpu);
    state.PauseTiming();
    wholePods = podsInBatches();
    emptyBatches();
    w.form->startVolcanoPreview2();
    state.ResumeTiming();
  }
  state.counters["nearViewStartCpuMs"] = nearCpu;
  state.counters["nearViewPods"] = nearPods;
  state.counters["wholeListStartCpuMs"] = wholeCpu;
  state.counters["wholeListPods"] = wholePods;
}

BENCHMARK(BM_ParseReplyWithJsoncpp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FortyBareTiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstLoadOfFiveThousand)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnchangedRefresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FiveThousandLabelsInOneTask)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefreshOfFiveThousand)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(3);
// Last: it leaves the batches as the window does, after the others have run.
BENCHMARK(BM_VolcanoBatchStart)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The world (its window, sessions and link threads) is never torn down; ending without the
  // static destructors keeps those threads from writing into a logger that is already gone.
  std::fflush(nullptr);
  std::_Exit(0);
}
