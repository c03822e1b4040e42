/*
 * Decodes skin pictures on one worker thread and hands each result over once. Asking puts a job
 * both in a map, by key, and in a queue; the worker takes jobs from the front of the queue, while
 * taking finds the job in the map and removes it there. Both sides share the Job, whose state
 * tells who decodes it. One mutex guards the map, the queue and the states, and is released while
 * a picture is decoded.
 */
#include "platform/kit/image_prefetch.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kit/global_manager.h"
#include "platform/kit/image.h"

namespace ui {
namespace {

struct Job {
  enum class State { kQueued, kRunning, kDone, kTaken };
  std::wstring file;
  std::wstring skin_folder;
  std::wstring resource_path;
  int scale = 100;
  State state = State::kQueued;
  PrefetchedImage result;
};

// The scale is part of the key because an SVG is rendered at it: a.svg in folder main at 150 gives
// main|a.svg@150.
std::wstring KeyOf(const std::wstring& file, const std::wstring& skin_folder, int scale) {
  return skin_folder + L"|" + file + L"@" + std::to_wstring(scale);
}

// The first candidate that decodes wins. A file that exists but fails adds its error and the
// search goes on, so errors may be filled even when image is set.
PrefetchedImage Decode(const Job& job) {
  PrefetchedImage result;
  for (const std::wstring& candidate : ImageCandidates(job.file, job.skin_folder, job.resource_path)) {
    const std::string path = WideToUtf8(candidate);
    std::error_code ec;
    // With an error_code a failed check counts as a missing file instead of throwing.
    if (!std::filesystem::exists(path, ec)) continue;
    std::string error;
    auto image = LoadImageFile(path, job.scale, &error);
    if (!error.empty()) result.errors += (result.errors.empty() ? "" : "\n") + error;
    if (image) {
      result.path = candidate;
      result.image = std::move(image);
      break;
    }
  }
  return result;
}

std::atomic<std::uint64_t> g_decoded_ahead{0};

class Prefetcher {
 public:
  ~Prefetcher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // Joining waits for a decode in progress; jobs still queued are dropped, since Run tests
    // stopping_ first.
    if (thread_.joinable()) thread_.join();
  }

  void Ask(const std::wstring& file, const std::wstring& skin_folder, int scale) {
    auto job = std::make_shared<Job>();
    job->file = file;
    job->skin_folder = skin_folder;
    // Read here, on the asking thread, so that the worker has its own copy of the path.
    job->resource_path = GlobalManager::GetResourcePath();
    job->scale = scale;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A key still in the map keeps its first job; once taken, it can be asked for again.
      if (!jobs_.emplace(KeyOf(file, skin_folder, scale), job).second) return;
      queue_.push_back(job);
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }

  bool Take(const std::wstring& key, PrefetchedImage* out) {
    std::shared_ptr<Job> job;
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = jobs_.find(key);
    if (it == jobs_.end()) return false;
    job = it->second;
    jobs_.erase(it);
    if (job->state == Job::State::kQueued) {
      // The thread is busy with others: waiting behind them would be slower than decoding here.
      job->state = Job::State::kTaken;
      // The state is set before unlocking: the job is still in queue_, and Run skips it by that
      // state instead of decoding it twice.
      lock.unlock();
      *out = Decode(*job);
      return true;
    }
    // The local shared_ptr keeps the job alive here, as its map entry is already gone.
    done_.wait(lock, [&] { return job->state == Job::State::kDone; });
    job->state = Job::State::kTaken;
    *out = std::move(job->result);
    return true;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, job] : jobs_) {
      if (job->state == Job::State::kQueued) job->state = Job::State::kTaken;
    }
    jobs_.clear();
    queue_.clear();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      if (job->state != Job::State::kQueued) continue;
      job->state = Job::State::kRunning;
      lock.unlock();
      PrefetchedImage result = Decode(*job);
      lock.lock();
      job->result = std::move(result);
      job->state = Job::State::kDone;
      g_decoded_ahead.fetch_add(1, std::memory_order_relaxed);
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::map<std::wstring, std::shared_ptr<Job>> jobs_;
  std::thread thread_;
  bool stopping_ = false;
};

Prefetcher& Get() {
  static Prefetcher prefetcher;
  return prefetcher;
}

}  // namespace

void PrefetchImage(const std::wstring& file, const std::wstring& skin_folder, int scale_percent) {
  if (!file.empty()) Get().Ask(file, skin_folder, scale_percent);
}

bool TakePrefetchedImage(const std::wstring& file, const std::wstring& skin_folder, int scale_percent,
                         PrefetchedImage* out) {
  return Get().Take(KeyOf(file, skin_folder, scale_percent), out);
}

void ForgetPrefetchedImages() { Get().Forget(); }

std::uint64_t ImagesDecodedAhead() { return g_decoded_ahead.load(std::memory_order_relaxed); }

}  // namespace ui
