// Logging runs in its normal asynchronous mode into a scratch logs folder for the whole run, so
// the facade and the library are measured against the same logger and writer thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/log_manager.h"

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() / ("kavo-core-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "logs");
  std::unique_ptr<LogManager> logging;
  LogManager::create(logging, dir / "logs");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  logging.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
