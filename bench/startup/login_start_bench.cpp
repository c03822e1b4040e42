// How long the client takes from launch until its login window is mapped, against a bare GTK
// window on the same display in the same run. The two start in turn, so that both meet the same
// load; each is timed from its spawn to the server's map notice of its first top-level window.
// Target: the login window's median start <= 1.3x the bare window's. Needs a display (xvfb-run).
// With the figures, the load average while they were taken and the shared libraries each
// process had mapped when its window showed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/service_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 12;
constexpr auto kMapDeadline = std::chrono::seconds(60);

// The pid a top-level window names as its owner (GTK sets it before mapping), or 0.
pid_t ownerOf(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The shared objects a process has mapped, by path.
int sharedObjects(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) objects.insert(line.substr(slash));
  }
  return static_cast<int>(objects.size());
}

struct Start {
  double seconds = 0;
  int libraries = 0;
  bool ok = false;
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> entries;
  for (char** at = environ; *at != nullptr; ++at) entries.emplace_back(*at);
  entries.insert(entries.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    usleep(10000);
  }
}

// Reads the server's events as they come until one is the one wanted or the deadline passes;
// true when it came.
template <typename Wanted>
bool awaitEvent(Display* display, Clock::time_point deadline, Wanted wanted) {
  const int fd = ConnectionNumber(display);
  while (Clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (wanted(event)) return true;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval wait{0, 20000};
    select(fd + 1, &readable, nullptr, nullptr, &wait);
  }
  return false;
}

// Waits until the server has taken down the connection of a program that has ended: it destroys
// the program's windows, and the GL contexts GTK made for the bare window, before it serves
// anyone else, so a start measured meanwhile would be charged with the teardown of the one
// before. The window's destruction says the server is at it; the round trip after it returns
// once the server is done.
void awaitTeardown(Display* display, Window window) {
  awaitEvent(display, Clock::now() + std::chrono::seconds(10), [window](const XEvent& event) {
    return event.type == DestroyNotify && event.xdestroywindow.window == window;
  });
  XSync(display, False);
}

// Spawns the program and waits for the server to map its first top-level window.
Start timeStart(Display* display, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Start start;
  Window window = None;
  XSync(display, True);
  const auto began = Clock::now();
  const pid_t pid = spawn(args, env);
  if (pid <= 0) return start;
  start.ok = awaitEvent(display, began + kMapDeadline, [&](const XEvent& event) {
    if (event.type != MapNotify || event.xmap.override_redirect) return false;
    if (ownerOf(display, event.xmap.window) != pid) return false;
    start.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    window = event.xmap.window;
    return true;
  });
  if (start.ok) start.libraries = sharedObjects(pid);
  end(pid);
  if (window != None) awaitTeardown(display, window);
  return start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double loadAverage() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0;
}

void BM_LoginWindowStart(benchmark::State& state) {
  for (auto _ : state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return state.SkipWithError("no X display: run under xvfb-run");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    test_support::ServiceProcess service(KAVO_SERVICE_EXE, {}, true);
    if (service.clientOrigin().empty()) return state.SkipWithError("the service did not start");
    const fs::path home = fs::temp_directory_path() / ("kavo-startup-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    const std::vector<std::string> clientEnv = {"XDG_DATA_HOME=" + home.string(),
                                                "KAVO_SERVICE_ORIGIN=" + service.clientOrigin(), "NO_AT_BRIDGE=1",
                                                "GDK_BACKEND=x11"};
    const std::vector<std::string> bareEnv = {"NO_AT_BRIDGE=1", "GDK_BACKEND=x11"};
    // One start of each first, so that both run from a warm file cache and the client from a
    // data folder it has made before, as on a user's machine.
    timeStart(display, {KAVO_BARE_WINDOW_EXE}, bareEnv);
    timeStart(display, {KAVO_CLIENT_EXE}, clientEnv);
    std::vector<double> bare, client, ratios;
    int bareLibraries = 0, clientLibraries = 0;
    const double loadBefore = loadAverage();
    for (int round = 0; round < kRounds; ++round) {
      const Start b = timeStart(display, {KAVO_BARE_WINDOW_EXE}, bareEnv);
      const Start c = timeStart(display, {KAVO_CLIENT_EXE}, clientEnv);
      if (!b.ok || !c.ok) {
        XCloseDisplay(display);
        fs::remove_all(home);
        return state.SkipWithError(b.ok ? "the login window did not map" : "the bare window did not map");
      }
      bare.push_back(b.seconds);
      client.push_back(c.seconds);
      ratios.push_back(c.seconds / b.seconds);
      bareLibraries = b.libraries;
      clientLibraries = c.libraries;
    }
    const double loadAfter = loadAverage();
    XCloseDisplay(display);
    fs::remove_all(home);
    state.counters["bare_median_s"] = median(bare);
    state.counters["login_median_s"] = median(client);
    state.counters["ratio_of_medians"] = median(client) / median(bare);
    state.counters["ratio_median_of_pairs"] = median(ratios);
    state.counters["bare_libraries"] = bareLibraries;
    state.counters["login_libraries"] = clientLibraries;
    state.counters["load_1m_start"] = loadBefore;
    state.counters["load_1m_end"] = loadAfter;
  }
}
BENCHMARK(BM_LoginWindowStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
