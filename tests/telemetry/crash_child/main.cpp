// A stand-in for a client run that fails: it walks the launch stages like the entry function
// and then either dies of a real fault, its own signal handler recording the crash, or ends
// before the ready mark. Usage: telemetry_crash_child signal|stall (XDG_DATA_HOME chosen by
// the test).
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "core/app_environment.h"
#include "telemetry/launch_state_tracker.h"

namespace {

LaunchStateTracker* tracker = nullptr;

void onFault(int sig) {
  static const char trace[] = "Fatal signal SIGSEGV\ncrash_child::fault line 42\ncrash_child::main line 70\n";
  tracker->writePendingCrash(trace);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void logLine(const char* text) {
  std::ofstream log(AppEnvironment::instance().logsDir() / "razavarireva_child.log", std::ios::app);
  log << "[2026-12-13 10:00:00.000] [razavarireva] [info] " << text << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const bool crash = std::strcmp(argv[1], "signal") == 0;
  tracker = &LaunchStateTracker::instance();
  struct sigaction action {};
  action.sa_handler = onFault;
  ::sigaction(SIGSEGV, &action, nullptr);

  tracker->beginLaunch();
  for (const char* stage : {"co_initialize", "ole_initialize", "log_initialize", "cef_initialize"}) {
    tracker->markStep(stage);
  }
  logLine("child run started");
  if (!crash) return 0;

  for (const char* stage : {"swruntime_initialize", "ui_thread_run", "report_previous_crash",
                            "ui_resources_initialize", "login_window_create"}) {
    tracker->markStep(stage);
  }
  tracker->markReady();
  tracker->setFunctionPoint("PC_CLICK_CLOUD_MACHINE_REFRESH");
  logLine("refreshing the device list");
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
