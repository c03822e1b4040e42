// The client with one real fault: once the run is ready, a thread of the program crashes. Which
// one and how is chosen by KAVO_FAULT: "null_read" (the default) reads through a null pointer on
// the UI thread; "worker_stack_overflow" recurses without end on worker thread 1. Used to prove
// that a crash leaves its evidence for the next start.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/client_main.h"
#include "core/app_environment.h"
#include "platform/base/thread_registry.h"

namespace {

// Reads the state file through an environment of its own: the process-wide one is the entry's to
// build, with the servers of its command line.
bool runIsReady() {
  const AppEnvironment env(AppEnvironment::localAppDataFromEnvironment(), {}, ServerAddresses::fromBuild());
  std::ifstream state(env.logsDir() / "launch_state.ini");
  std::stringstream text;
  text << state.rdbuf();
  return text.str().find("status=ready\n") != std::string::npos;
}

// Each frame keeps a page of its own alive past the call, so the recursion can be neither
// folded into a loop nor cut short.
__attribute__((noinline)) std::uint64_t recurse(std::uint64_t depth) {
  volatile char page[4096];
  page[depth % sizeof(page)] = static_cast<char>(depth);
  if (depth == UINT64_MAX) return 0;
  return recurse(depth + 1) + page[(depth * 7) % sizeof(page)];
}

}  // namespace

int main(int argc, char** argv) {
  const char* fault = std::getenv("KAVO_FAULT");
  const bool overflow = fault != nullptr && std::strcmp(fault, "worker_stack_overflow") == 0;
  std::thread([overflow] {
    while (!runIsReady()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (overflow) {
      nbase::PostTask(1, [] {
        if (recurse(0) == 42) std::abort();
      });
      return;
    }
    nbase::PostTask(0, [] {
      static volatile std::uintptr_t nowhere = 0;
      *reinterpret_cast<volatile int*>(nowhere) = 1;
    });
  }).detach();
  return app::clientMain(argc, argv);
}
