#pragma once
// The UI thread: the process main thread, registered as id 0. Its Init starts the workers,
// reports the previous run's failure, starts the window kit and opens the login window; its
// Cleanup undoes all that once the UI loop has ended.
#include <array>
#include <cstdint>
#include <memory>

#include "app/misc_thread.h"
#include "platform/base/framework_thread.h"

struct WorkerThreadRow {
  std::int32_t id;
  const char* name;
};

// The worker that runs the program's own odd jobs, away from the HTTP and video threads.
inline constexpr std::int32_t kMiscThread = 1;

// The workers in the order they are created. There is no thread 19 and none above 20.
inline constexpr std::array<WorkerThreadRow, 19> kWorkerThreads = {{
    {2, "http1 thread"},
    {3, "http2 thread"},
    {4, "http3 thread"},
    {5, "http4 thread"},
    {6, "http5 thread"},
    {7, "http6 thread"},
    {8, "http operate info thread"},
    {9, "http login thread"},
    {10, "http pad list thread"},
    {11, "http permissions thread"},
    {12, "http baidu startup thread"},
    {kMiscThread, "misc thread"},
    {13, "download1 thread"},
    {14, "download2 thread"},
    {15, "video thread 1"},
    {16, "video thread 2"},
    {17, "video thread 3"},
    {18, "video thread 4"},
    {20, "video thread 5"},
}};

class MainThread : public nbase::FrameworkThread {
 public:
  static constexpr std::int32_t kId = 0;

  MainThread() : nbase::FrameworkThread("MainThread") {}
  ~MainThread() override = default;

  // Returns once every worker has registered its id.
  void createWorkerThreads();
  // Each worker finishes the tasks already queued on it, then ends.
  void stopWorkerThreads();

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  std::array<std::unique_ptr<MiscThread>, kWorkerThreads.size()> workers_;
};
