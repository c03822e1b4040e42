// Memory of one service page: proportional set size (smaps_rollup) of this process and its
// WebKit processes, with the page in a browser control and in a bare WebKit view, in one run,
// and after the control's idle release. Needs a display (xvfb-run).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_manager.h"
#include "platform/browser/cef_native_control.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/window.h"
#include "service/service.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the default GLib main context on this thread until done() holds, and returns false once the
// timeout passes first. The condition is tested before the clock, so one that already holds
// returns true without handling an event.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration below blocks until some source is ready. This one-shot 5 ms timer bounds that
    // wait, so done() and the deadline are looked at again even when no event arrives.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// The condition never holds, so the loop runs for the whole duration. Unlike a sleep, this keeps
// GTK and WebKit events flowing while memory levels out.
void settle(std::chrono::milliseconds duration) { runUntil([] { return false; }, duration); }

// Gives -1 when the stat file cannot be read, as when the process ended after /proc was listed.
int parentOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last one: "42 (a) b) S 7" leaves "S 7", and the parent is 7.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  int parent = -1;
  rest >> state >> parent;
  return parent;
}

// A process that has gone or cannot be read counts as 0. The colon in the prefix keeps out longer
// names such as "Pss_Anon:".
long pssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return 0;
}

// This process and every process below it.
long treePssKb() {
  std::set<int> tree{static_cast<int>(::getpid())};
  bool grew = true;
  // /proc may list a child before its parent, so passes repeat until one adds nothing. With 10 as
  // this process, 20 its child and 30 the child of 20, a listing of 30 before 20 adds 20 in the
  // first pass and 30 in the second.
  while (grew) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      if (!tree.count(pid) && tree.count(parentOf(pid))) grew = tree.insert(pid).second || grew;
    }
  }
  long total = 0;
  for (int pid : tree) total += pssKb(pid);
  return total;
}

// Counts direct children only, unlike treePssKb, which follows the whole tree.
int childCount() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos && parentOf(std::stoi(name)) == ::getpid()) ++count;
  }
  return count;
}

// Waits until the page has loaded and the memory has settled.
long settledPss(const std::function<bool()>& loaded) {
  runUntil(loaded);
  settle(3000ms);
  return treePssKb();
}

void BM_ServicePageMemory(benchmark::State& state) {
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) {
    state.SkipWithError("no display");
    return;
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char home[] = "/tmp/kavo-browser-bench-XXXXXX";
  mkdtemp(home);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) setenv(name, home, 1);
  nbase::UIMessageLoop loop;
  nbase::RegisterThread(0);
  service::Service service;
  if (!service.start()) {
    state.SkipWithError("no service");
    return;
  }
  const std::string page = service.origin() + "/quenvar-web-pc/navigationPage?parameterUrl=goods/index";
  auto* cef = nim_comp::CefManager::instance();
  CefSettings settings;
  settings.bridge_origins = {service.origin()};
  settings.ca_file = service::certDir() / "ca.pem";
  cef->Initialize(fs::path(home) / "cef_temp" / "", settings, false);
  ui::GlobalManager::Startup(L"/", nullptr, false);

  for (auto _ : state) {
    // Taken with the service and the kit already started. It is reported beside the other figures
    // and not subtracted from them, so each is a total for the whole tree.
    const long idle = treePssKb();

    // A bare view of its own context, trusting the service's CA for the page's host.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    WebKitWebContext* context = webkit_web_context_new();
    GTlsCertificate* ca = g_tls_certificate_new_from_file((service::certDir() / "service.pem").c_str(), nullptr);
    webkit_web_context_allow_tls_certificate_for_host(context, ca, "127.0.0.1");
    auto* bare = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(bare, page.c_str());
    // A view that has not begun to load is not loading either, hence the second test for a URI.
    const long barePss = settledPss([&] { return !webkit_web_view_is_loading(bare) && webkit_web_view_get_uri(bare); });
    gtk_widget_destroy(window);
    g_object_unref(context);
    g_object_unref(ca);
    // The bare view's processes must be gone before the control is measured, or their memory would
    // count in its figure too.
    runUntil([] { return childCount() == 0; }, 20s);
    settle(1000ms);

    // The same page in the browser control of a kit window.
    auto* host = new ui::Window();
    // 40 pixels taller than the bare window: the bar takes 40, which leaves the page the same 1000
    // by 700.
    host->Create(nullptr, L"BenchHost", WS_POPUP, 0, {0, 0, 1000, 740});
    auto* root = new ui::VBox();
    auto* bar = new ui::Control();
    bar->SetFixedHeight(40);
    root->Add(bar);
    auto* web = new nim_comp::CefNativeControl();
    root->Add(web);
    host->AttachDialog(root);
    host->ShowWindow();
    web->LoadUrl(ui::Utf8ToWide(page));
    const long controlPss = settledPss([&] {
      auto browser = web->GetBrowser();
      return browser && !browser->IsLoading() && !browser->GetURL().empty();
    });

    web->ReleaseBrowserWhenIdle();
    // The control stays in its open window here, so the figure that follows is that of a live
    // control without its browser.
    runUntil([&] { return cef->browserCount() == 0; });
    settle(5000ms);
    const long releasedPss = treePssKb();
    host->DestroyWindow();
    settle(500ms);

    state.counters["idle_kb"] = static_cast<double>(idle);
    state.counters["bare_view_kb"] = static_cast<double>(barePss);
    state.counters["control_kb"] = static_cast<double>(controlPss);
    state.counters["ratio"] = barePss > 0 ? static_cast<double>(controlPss) / static_cast<double>(barePss) : 0;
    state.counters["after_release_kb"] = static_cast<double>(releasedPss);
  }
  service.stop();
  nbase::UnregisterThread();
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

// The fixed waits alone take 12.5 s per iteration (3 + 1 + 3 + 5 + 0.5), so the counters are the
// result, not the time.
BENCHMARK(BM_ServicePageMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
