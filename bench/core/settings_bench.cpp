// Settings reads per second: every read parses the whole settings file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/storage_manager.h"

namespace {

void BM_SettingsRead(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("kavo-settings-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    StorageManager store(dir / "UserDefault.xml");
    // A file of the usual size: a few dozen short keys plus a key-mapping layout.
    for (int k = 0; k < 40; ++k) store.setInt("setting_" + std::to_string(k), k);
    store.setString("key_config", "[" + std::string(600, ' ') + "]");
    store.setBool("open_keymap", true);
    for (auto _ : state) benchmark::DoNotOptimize(store.getBool("open_keymap", false));
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_SettingsRead)->UseRealTime();
