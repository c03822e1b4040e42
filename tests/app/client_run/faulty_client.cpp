// The client with one real fault: once the run is ready, the UI thread reads through a null
// pointer. Used to prove that a crash leaves its evidence for the next start.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/client_main.h"
#include "core/app_environment.h"
#include "platform/base/thread_registry.h"

namespace {

bool runIsReady() {
  std::ifstream state(AppEnvironment::instance().logsDir() / "launch_state.ini");
  std::stringstream text;
  text << state.rdbuf();
  return text.str().find("status=ready\n") != std::string::npos;
}

}  // namespace

int main() {
  std::thread([] {
    while (!runIsReady()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    nbase::PostTask(0, [] {
      static volatile std::uintptr_t nowhere = 0;
      *reinterpret_cast<volatile int*>(nowhere) = 1;
    });
  }).detach();
  return app::clientMain();
}
