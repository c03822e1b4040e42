#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "../temp_dir.h"
#include "core/storage_manager.h"

TEST(StorageConcurrency, ConcurrentWritersLoseNothing) {
  TempDir dir;
  StorageManager store(dir.path() / "UserDefault.xml");
  constexpr int kThreads = 4;
  constexpr int kKeys = 10;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) store.setInt("t" + std::to_string(t) + "_" + std::to_string(k), t * 1000 + k);
    });
  }
  // A reader alongside never sees a half-written file: every value it finds is whole.
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (!stop) {
      const int v = store.getInt("t0_0", -1);
      if (v != -1 && v != 0) ++badReads;
    }
  });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(badReads, 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(store.getInt("t" + std::to_string(t) + "_" + std::to_string(k), -1), t * 1000 + k);
    }
  }
}

// Readers of a file whose values are kept, alongside writes of their own store and of another:
// each read finds a value that was there, and once the writes are done every reader finds the last.
TEST(StorageConcurrency, ReadersOfKeptValuesFollowAWriter) {
  TempDir dir;
  const auto file = dir.path() / "UserDefault.xml";
  StorageManager store(file);
  store.setInt("k", 0);
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  constexpr int kWrites = 20;
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const int v = store.getInt("k", -1);
        if (v < 0 || v > kWrites) ++badReads;
      }
      if (store.getInt("k", -1) != kWrites) ++badReads;
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    if (i % 2 == 0) {
      store.setInt("k", i);
    } else {
      StorageManager(file).setInt("k", i);
    }
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(badReads, 0);
}
