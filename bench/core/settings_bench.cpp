// Settings reads per second from a file that has not changed since it was parsed, against the
// reference of what each read cost when every read parsed the whole file.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/storage_manager.h"

namespace {

// A file of the usual size: a few dozen short keys plus a key-mapping layout, written an hour
// ago, as a running program's settings file mostly is.
class SettingsFile {
 public:
  SettingsFile() {
    std::filesystem::create_directories(dir_);
    StorageManager store(path());
    for (int k = 0; k < 40; ++k) store.setInt("setting_" + std::to_string(k), k);
    store.setString("key_config", "[" + std::string(600, ' ') + "]");
    store.setBool("open_keymap", true);
    std::filesystem::last_write_time(path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ~SettingsFile() { std::filesystem::remove_all(dir_); }
  std::filesystem::path path() const { return dir_ / "UserDefault.xml"; }

 private:
  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("kavo-settings-bench-" + std::to_string(::getpid()));
};

void BM_SettingsRead(benchmark::State& state) {
  SettingsFile file;
  StorageManager store(file.path());
  for (auto _ : state) benchmark::DoNotOptimize(store.getBool("open_keymap", false));
  state.SetItemsProcessed(state.iterations());
}

// The reference: one read as it was, the whole file read and parsed to find the key.
void BM_SettingsReadByParsing(benchmark::State& state) {
  SettingsFile file;
  for (auto _ : state) {
    std::ifstream in(file.path(), std::ios::binary);
    std::string content;
    char chunk[16 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) content.append(chunk, static_cast<std::size_t>(in.gcount()));
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.Parse(content.data(), content.size());
    bool value = false;
    for (auto* child = doc.FirstChildElement()->FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (std::string("open_keymap") == child->Name()) {
        value = child->FirstChild() && std::string("true") == child->FirstChild()->Value();
        break;
      }
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SettingsRead)->UseRealTime();
BENCHMARK(BM_SettingsReadByParsing)->UseRealTime();
