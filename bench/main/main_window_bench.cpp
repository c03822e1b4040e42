// The main window of an account with 5,000 phones (the local service's large mode, its running
// phones streaming through shared stand-in phones), on a real display with the program's skins
// and driven with real X input: the first load, an unchanged refresh, a changed refresh and a
// search keystroke, and the memory with the cards in view streaming. The service runs as a
// process of its own, so the CPU and memory figures are the client's.
//
// The UI thread's main loop is turned here by hand, as GLib turns it, so that every dispatch it
// makes is timed: posted tasks, window events and drawing alike. A dispatch is what holds the
// UI thread between two looks at its input. Reported per case: the longest dispatch and their
// sum, in wall time and in the UI thread's CPU time (on a shared machine the wall time also
// counts the time other processes held the core), and the longest posted task with where it was
// posted from. While the cards in view stream, the UI thread also draws their pictures: the
// cases after the first load give their sum less what the same span costs without them (the
// lower of the rates measured just before and just after each case), and each run's figures on
// standard error. The load average is given beside each figure.
// Run under xvfb-run with a full-HD screen.
#include <benchmark/benchmark.h>

#include <gdk/gdk.h>
#include <glib.h>
#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/control_factory.h"
#include "app/main_thread.h"
#include "app/menu_windows_setup.h"
#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/service_origin.h"
#include "core/storage_manager.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "login/login_context.h"
#include "main/main_form.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/label.h"
#include "platform/kit/render.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window_impl_base.h"
#include "platform/vendor/baidu/sw_runtime.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "platform/win/process.h"
#include "service/service.h"
#include "session/session_turns.h"
#include "tests/support/id_thread.h"
#include "tests/support/process_data_home.h"
#include "tests/support/service_process.h"
#include "video/allocator_arenas.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPhones = 5000;
constexpr std::int64_t kUser = 10001;
constexpr const char* kToken = "tok-10001-a1b2c3";

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double msSince(Clock::time_point begin) { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); }

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double residentMb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What the UI thread did over a span: its dispatches, and its longest posted task.
struct Tally {
  int dispatches = 0;
  double longestMs = 0;
  double longestCpuMs = 0;
  double totalMs = 0;
  double totalCpuMs = 0;
  double spanMs = 0;
  double longestPostedMs = 0;
  std::string longestPostedFrom;

  void add(double ms, double cpuMs) {
    ++dispatches;
    longestMs = std::max(longestMs, ms);
    longestCpuMs = std::max(longestCpuMs, cpuMs);
    totalMs += ms;
    totalCpuMs += cpuMs;
  }
};

nbase::UIMessageLoop* uiLoop = nullptr;

// One turn of the default main context, as g_main_context_iteration makes it, waiting at most
// maxWait for something to be ready; the dispatch, if any, is added to the tally.
void turn(Tally* tally, int maxWaitMs) {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return;
  static std::vector<GPollFD> fds(64);
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  gint timeout = 0;
  gint count = 0;
  while ((count = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()))) >
         static_cast<gint>(fds.size())) {
    fds.resize(static_cast<std::size_t>(count));
  }
  if (timeout < 0 || timeout > maxWaitMs) timeout = maxWaitMs;
  g_main_context_get_poll_func(context)(fds.data(), static_cast<guint>(count), timeout);
  if (g_main_context_check(context, priority, fds.data(), count)) {
    const double cpu = threadCpuMs();
    const auto begin = Clock::now();
    g_main_context_dispatch(context);
    if (tally) tally->add(msSince(begin), threadCpuMs() - cpu);
  }
  g_main_context_release(context);
}

// Turns the loop until `done` holds or the time is up; false when it never held.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout, Tally* tally = nullptr) {
  const auto begin = Clock::now();
  const auto deadline = begin + timeout;
  if (tally) uiLoop->TakeLongestTask();
  bool held = true;
  while (!done()) {
    if (Clock::now() > deadline) {
      held = false;
      break;
    }
    turn(tally, 5);
  }
  if (tally) {
    tally->spanMs += msSince(begin);
    const auto longest = uiLoop->TakeLongestTask();
    const double ms = std::chrono::duration<double, std::milli>(longest.took).count();
    if (ms > tally->longestPostedMs) {
      tally->longestPostedMs = ms;
      tally->longestPostedFrom = longest.from;
    }
  }
  return held;
}

void pumpFor(std::chrono::milliseconds span, Tally* tally = nullptr) { pump([] { return false; }, span, tally); }

// A task of the bench's own on the UI thread (the user's action as the window receives it),
// counted as one dispatch.
void timed(Tally& tally, const std::function<void()>& task) {
  const double cpu = threadCpuMs();
  const auto begin = Clock::now();
  task();
  tally.add(msSince(begin), threadCpuMs() - cpu);
  tally.spanMs += msSince(begin);
}

// Real X input, between two round trips to the server; the UI thread waits for xdotool.
bool xdo(std::vector<std::string> args) {
  gdk_display_sync(gdk_display_get_default());
  args.insert(args.begin(), "xdotool");
  const auto result = win::RunProcess(args, 10s);
  return result.started && result.exit_code == 0;
}

bool clickAt(ui::Control* control) {
  if (!control || !control->GetWindow()) return false;
  const ui::UiRect window = control->GetWindow()->GetPos();
  const ui::UiRect r = control->GetVisualPos();
  return xdo({"mousemove", std::to_string(window.left + (r.left + r.right) / 2),
              std::to_string(window.top + (r.top + r.bottom) / 2)}) &&
         xdo({"click", "1"});
}

// The share of strongly coloured pixels of a rectangle of the screen: a display box is dark
// until its first picture, and the phones' pictures are strongly coloured.
double strongColourShare(const ui::UiRect& screenRect) {
  if (screenRect.IsRectEmpty()) return 0;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), screenRect.left, screenRect.top,
                                               screenRect.GetWidth(), screenRect.GetHeight());
  if (!shot) return 0;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  long strong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) >= 96) ++strong;
    }
  }
  g_object_unref(shot);
  return static_cast<double>(strong) / static_cast<double>(std::max(1, width * height));
}

// The client: the UI loop and the program's worker threads, the kit on the program's skins and
// control factory, the engines pointed at the service's phone link, user 10001 signed in, and
// the main window opened as the login opens it.
struct World {
  World() {
    test_support::processDataHome("kavo-main-window-bench");
    video::limitAllocatorArenas();
    Json::Value large;
    large["count"] = kPhones;
    if (service.clientOrigin().empty() || send("PUT", "/_test/main/large", large).isNull()) return;
    std::string error;
    const auto origin = parseServiceOrigin(service.clientOrigin(), error);
    if (!origin || !AppEnvironment::create(ServerAddresses::fromBuild().pointedAt(*origin))) return;
    qiracore::QiracoreEngine::instance()->setLinkAddress(origin->linkHost, origin->linkPort);
    SetVeCloudRenderLinkAddress(origin->linkHost, origin->linkPort);
    const AppEnvironment& env = AppEnvironment::instance();
    for (const auto& folder : {env.dataDir(), env.logsDir(), env.screenshotDir(), env.cacheDir(), env.tmpDir()}) {
      AppEnvironment::createPrivateFolder(folder);
    }
    SWRuntime::getInstance()->init(1, env.logsDir().string());
    uiLoop = &loop;
    nbase::RegisterThread(0);
    for (const auto& row : kWorkerThreads) {
      workers.push_back(std::make_unique<test_support::IdThread>(row.id));
      workers.back()->Start();
    }
    // As the program's start does: fontconfig reads its configuration beside the rest.
    ui::BeginTextSetup();
    if (!ui::UseGtkBackend()) return;
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source ? source : KAVO_SOURCE_DIR) + "/resources/"),
                               createControl, true);
    installMenuWindows();
    installSessionTurns();
    GlobalData& data = GlobalData::instance();
    data.updateUser([](UserInfo& user) {
      user = UserInfo();
      user.userId = kUser;
      user.token = kToken;
      user.mobilePhone = "13800000001";
    });
    // The medium cards; the guide of a first run stays away.
    data.viewState()->cardScale = 1;
    StorageManager::instance().setBool("first_install", false);
    ready = true;
  }

  // A request of the bench's own to the service; its "data" (true when it has none), null when
  // it failed.
  Json::Value send(const std::string& method, const std::string& path, const Json::Value& body = {}) const {
    httplib::SSLClient client("127.0.0.1", service.port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    const httplib::Headers headers{{"userId", std::to_string(kUser)}, {"token", kToken}};
    const auto reply = method == "PUT"
                           ? client.Put(path, headers, Json::writeString(Json::StreamWriterBuilder(), body), "application/json")
                           : client.Get(path, headers);
    if (!reply || reply->status != 200) return {};
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(reply->body.data(), reply->body.data() + reply->body.size(), &parsed, &errors)) return {};
    return parsed.isObject() && !parsed["data"].isNull() ? parsed["data"] : Json::Value(true);
  }

  test_support::ServiceProcess service{KAVO_SERVICE_BINARY, {}, true};
  nbase::UIMessageLoop loop;
  std::vector<std::unique_ptr<test_support::IdThread>> workers;
  MainForm* form = nullptr;
  bool ready = false;
};

World& world() {
  static World* w = new World();
  return *w;
}

ui::TileBoxList* grid(MainForm* form) { return dynamic_cast<ui::TileBoxList*>(form->FindControl(L"tilebox_main")); }

std::vector<PadCardItem*> cardsInView(MainForm* form) {
  std::vector<PadCardItem*> cards;
  if (ui::TileBoxList* tiles = grid(form)) {
    for (ui::Control* c : tiles->cardsNearView(0)) {
      if (auto* card = dynamic_cast<PadCardItem*>(c)) cards.push_back(card);
    }
  }
  return cards;
}

bool countsShown(MainForm* form) {
  auto* label = dynamic_cast<ui::Label*>(form->FindControl(L"label_all_num"));
  return label && label->GetText() == L"全部设备(" + std::to_wstring(kPhones) + L")";
}

bool firstCardsShown(MainForm* form) {
  const auto cards = cardsInView(form);
  return !cards.empty() && !form->IsArrangeNeeded() &&
         std::all_of(cards.begin(), cards.end(), [](PadCardItem* card) { return card->isFilled(); });
}

// Nothing of the window's own is left to do: no refresh under way, no rows or cards to make.
bool windowIdle(MainForm* form) { return form->initialLoadStarted() && !form->isRefreshing() && !form->hasPendingRows(); }

// The cards in view whose display box shows a picture.
int cardsShowingPictures(MainForm* form) {
  int showing = 0;
  const ui::UiRect window = form->GetPos();
  for (PadCardItem* card : cardsInView(form)) {
    ui::Box* box = card->getDisplayBox();
    if (!box || !box->IsVisible()) continue;
    ui::UiRect r = box->GetVisualPos();
    ui::UiRect shown;
    if (!shown.Intersect(r, form->GetClientRect())) continue;
    shown.Offset(window.left, window.top);
    if (strongColourShare(shown) > 0.08) ++showing;
  }
  return showing;
}

void reportTally(benchmark::State& state, const Tally& tally) {
  state.counters["longestTaskMs"] = tally.longestMs;
  state.counters["longestTaskCpuMs"] = tally.longestCpuMs;
  state.counters["totalMs"] = tally.totalMs;
  state.counters["totalCpuMs"] = tally.totalCpuMs;
  state.counters["dispatches"] = tally.dispatches;
  state.counters["spanMs"] = tally.spanMs;
  state.counters["longestPostedMs"] = tally.longestPostedMs;
  state.counters["load"] = loadAverage();
  state.SetLabel("longest posted task from " + tally.longestPostedFrom);
}

// The login window's skin in a window of its own: a person's main window opens in a process
// whose login window has shown, and has with it set up GTK's first window (its default style,
// the title's locale, the input method) and the login's fonts.
class LoginSkinWindow : public ui::WindowImplBase {
 public:
  explicit LoginSkinWindow(bool* gone) : gone_(gone) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"login_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"LoginSkinWindow"; }
  void OnFinalMessage(HWND hWnd) override {
    *gone_ = true;
    ui::WindowImplBase::OnFinalMessage(hWnd);
  }

 private:
  bool* gone_;
};

// Shows the login window's skin until it has painted, then closes it, as the login does before
// the main window opens.
void showAndCloseLoginSkin() {
  bool painted = false;
  bool gone = false;
  auto* login = new LoginSkinWindow(&gone);
  // Caption, system menu, sizing border and minimise box, as the program's login window.
  login->Create(nullptr, L"LoginSkinWindow", 0x00CE0000, 0);
  login->AttachFirstPaint([&painted] { painted = true; });
  login->CenterWindow();
  login->ShowWindow(true, true);
  pump([&painted] { return painted; }, 30s);
  login->Close(0);
  pump([&gone] { return gone; }, 30s);
}

// The first load, from the window's opening (after the login) until it has nothing of its own
// left to do; the counts and the first cards are shown at countsAndFirstCardsMs.
struct FirstLoad {
  Tally tally;
  double listedMs = -1;  // the list reply applied to the device tables
  double countsMs = -1;
  double shownMs = -1;
  bool done = false;
  int cardsInView = 0;
};

FirstLoad& firstLoad() {
  static FirstLoad* load = [] {
    auto* result = new FirstLoad();
    World& w = world();
    if (!w.ready) return result;
    showAndCloseLoginSkin();
    const auto begin = Clock::now();
    timed(result->tally, [&w] {
      w.form = MainForm::open(LoginContext::process());
      // The full-HD screen's work area, as a person gives the window it.
      w.form->SetPos(ui::UiRect(0, 0, 1920, 1040), false, 0);
    });
    const bool shown = pump([&] {
      if (result->listedMs < 0 && GlobalData::instance().devices()->allPadIds.size() >= kPhones) {
        result->listedMs = msSince(begin);
      }
      if (result->countsMs < 0 && countsShown(w.form)) result->countsMs = msSince(begin);
      return result->countsMs >= 0 && firstCardsShown(w.form);
    }, 60s, &result->tally);
    if (shown) result->shownMs = msSince(begin);
    result->done = shown && pump([&] { return windowIdle(w.form); }, 120s, &result->tally);
    result->cardsInView = static_cast<int>(cardsInView(w.form).size());
    return result;
  }();
  return *load;
}

void BM_FirstLoad(benchmark::State& state) {
  FirstLoad& load = firstLoad();
  for (auto _ : state) {
    if (!load.done) state.SkipWithError("the window never showed the large account");
  }
  reportTally(state, load.tally);
  state.counters["listAppliedMs"] = load.listedMs;
  state.counters["countsMs"] = load.countsMs;
  state.counters["countsAndFirstCardsMs"] = load.shownMs;
  state.counters["cardsInView"] = load.cardsInView;
}

// Memory once the cards in view stream: resident size of the client after every running card in
// view shows its picture (or a minute).
void BM_MemoryWhileCardsStream(benchmark::State& state) {
  FirstLoad& load = firstLoad();
  World& w = world();
  int showing = 0;
  for (auto _ : state) {
    if (!load.done) {
      state.SkipWithError("the window never showed the large account");
      break;
    }
    const auto deadline = Clock::now() + 60s;
    int last = -1;
    // Done once two looks a second apart find the same number of cards with pictures, some.
    while (Clock::now() < deadline) {
      pumpFor(1s);
      showing = cardsShowingPictures(w.form);
      if (showing > 0 && showing == last) break;
      last = showing;
    }
  }
  if (!w.form) return;
  state.counters["residentMB"] = residentMb();
  state.counters["cardsShowingPictures"] = showing;
  state.counters["cardsInView"] = static_cast<double>(cardsInView(w.form).size());
  state.counters["load"] = loadAverage();
}

// What the streaming cards cost the UI thread per millisecond with no case running.
double streamingCpuPerMs() {
  Tally quiet;
  pumpFor(2s, &quiet);
  return quiet.spanMs > 0 ? quiet.totalCpuMs / quiet.spanMs : 0;
}

// Runs one case as many times as the benchmark's iterations: the action in a task of the bench's
// own, then the loop until the window is idle again (and a frame more, for the drawing it asked
// for). The sums are given less the streaming's cost over the same span; the worst run (by that
// sum) is reported.
void runCase(benchmark::State& state, const char* name, const std::function<void()>& prepare, const std::function<void()>& action,
             const std::function<bool()>& applied) {
  World& w = world();
  if (!firstLoad().done) {
    state.SkipWithError("the window never showed the large account");
    for (auto _ : state) {
    }
    return;
  }
  Tally worst;
  double worstOwnCpu = -1;
  double rate = 0;
  std::vector<double> owns;
  for (auto _ : state) {
    state.PauseTiming();
    pump([&] { return windowIdle(w.form); }, 60s);
    if (prepare) prepare();
    pump([&] { return windowIdle(w.form); }, 60s);
    rate = streamingCpuPerMs();
    state.ResumeTiming();
    Tally tally;
    timed(tally, action);
    const double actionCpuMs = tally.totalCpuMs;
    pump([&] { return applied() && windowIdle(w.form); }, 60s, &tally);
    pumpFor(40ms, &tally);
    // The streaming rate varies while previews start and stop: the lower of the rates before
    // and after the case is taken, so that the case's own figure is never made smaller.
    rate = std::min(rate, streamingCpuPerMs());
    const double own = tally.totalCpuMs - rate * tally.spanMs;
    owns.push_back(own);
    std::fprintf(stderr,
                 "%s run %zu: own UI CPU %.1f ms (action %.1f), longest dispatch %.1f ms CPU %.1f ms wall, "
                 "longest posted %.1f ms from %s, span %.0f ms, streaming %.1f ms/s, load %.1f\n",
                 name, owns.size(), own, actionCpuMs, tally.longestCpuMs, tally.longestMs,
                 tally.longestPostedMs, tally.longestPostedFrom.c_str(), tally.spanMs, rate * 1000.0, loadAverage());
    if (own > worstOwnCpu) {
      worstOwnCpu = own;
      worst = tally;
    }
  }
  reportTally(state, worst);
  std::sort(owns.begin(), owns.end());
  state.counters["ownCpuMs"] = worstOwnCpu;
  state.counters["ownCpuMsMedian"] = owns.empty() ? 0 : owns[owns.size() / 2];
  state.counters["streamingCpuMsPerS"] = rate * 1000.0;
}

void BM_UnchangedRefresh(benchmark::State& state) {
  World& w = world();
  runCase(state, "unchanged refresh", {}, [&w] { w.form->reqPadInfoAllList(false); }, [] { return true; });
}

// One phone's name and state change between two refreshes.
void BM_ChangedRefresh(benchmark::State& state) {
  World& w = world();
  int round = 0;
  runCase(state, "changed refresh",
          [&] {
            Json::Value phone;
            phone["equipmentId"] = 1000000 + 3 * round;
            phone["padName"] = "改名" + std::to_string(round);
            phone["status"] = round % 2 == 0 ? 2 : 1;
            ++round;
            w.send("PUT", "/_test/main/phone", phone);
          },
          [&w] { w.form->reqPadInfoAllList(false); }, [] { return true; });
}

// One key typed into the search box (real X input, the box focused by a click first): from the
// key until the search's results are shown.
void BM_SearchKeystroke(benchmark::State& state) {
  World& w = world();
  firstLoad();
  auto* edit = dynamic_cast<ui::RichEdit*>(w.form ? w.form->FindControl(L"rich_search_name") : nullptr);
  if (!edit) {
    state.SkipWithError("no search box");
    for (auto _ : state) {
    }
    return;
  }
  std::thread typist;
  runCase(state, "keystroke",
          [&] {
            if (typist.joinable()) typist.join();
            if (!edit->GetText().empty()) clickAt(w.form->FindControl(L"btn_clear_search"));
            pump([&] { return edit->GetText().empty(); }, 10s);
            clickAt(edit);
            pumpFor(100ms);
            gdk_display_sync(gdk_display_get_default());
          },
          [&typist] {
            // xdotool runs beside the UI thread, as a person's key comes from outside it.
            typist = std::thread([] { win::RunProcess({"xdotool", "key", "9"}, 10s); });
          },
          [edit] { return edit->GetText() == L"9"; });
  if (typist.joinable()) typist.join();
}

BENCHMARK(BM_FirstLoad)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MemoryWhileCardsStream)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnchangedRefresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChangedRefresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!world().ready) std::fprintf(stderr, "main_window_bench: the service, the display or the kit did not start\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (const pid_t service = world().service.pid(); service > 0) {
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
  }
  // The world (its window, sessions and link threads) is never torn down; ending without the
  // static destructors keeps those threads from writing into a logger that is already gone.
  std::fflush(nullptr);
  std::_Exit(0);
}
