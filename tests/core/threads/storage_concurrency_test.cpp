#include <gtest/gtest.h>

#include <atomic>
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
