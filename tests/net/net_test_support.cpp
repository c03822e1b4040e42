/*
 * Lets a test thread start a request, wait for its callbacks on worker threads and then read what
 * they reported. The callbacks made by an Outcome store their arguments under its lock, and those
 * that end a request then raise its Signal, on which the test waits. Requests need a running
 * LocalService and the WorkerThreads, since tasks are posted to threads by id. The data folder is
 * set up during static initialisation, ahead of the tests.
 */
#include "net_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/global_data.h"
#include "net/worker_threads.h"
#include "platform/base/thread_registry.h"
#include "tests/support/process_data_home.h"

namespace net_test {

std::filesystem::path dataHome() { return test_support::processDataHome("kavo-net-test"); }

namespace {
// The data folder must be in place before the environment is first read.
const std::filesystem::path kHome = dataHome();
}  // namespace

void signIn() {
  auto& user = GlobalData::instance().user();
  user->userId = kUserId;
  user->token = kToken;
  // The session data is shared by the whole process, so an expiry left by an earlier test has to
  // be undone here.
  GlobalData::instance().setTokenExpired(false);
}

WorkerThreads::WorkerThreads() {
  for (int id : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
    threads_.push_back(std::make_unique<IdThread>(id));
    threads_.back()->Start();
  }
}

// Posts a marker behind the tasks already queued and waits until it has run. If the post is
// refused there is nothing to wait for, and it returns at once.
void WorkerThreads::drain(int id) {
  Signal ran;
  if (nbase::PostTask(id, [&ran] { ran.notify(); })) ran.waitFor(1);
}

LocalService::LocalService(service::ServiceOptions options) : service_(std::move(options)) {
  // A constructor cannot use ASSERT, and no test means anything without the service, so the
  // process ends here.
  if (!service_.start()) std::abort();
}

// The API limits of 20 s lie below Signal's default wait of 30 s, so a hung request reports its
// time-out before the waiting test gives up.
HttpManagerOptions optionsFor(const service::Service& svc) {
  HttpManagerOptions options;
  options.apiBaseUrl = svc.apiBaseUrl();
  options.api.connectTimeout = std::chrono::seconds(20);
  options.api.totalTimeout = std::chrono::seconds(20);
  options.download.connectTimeout = std::chrono::seconds(20);
  options.download.stallTimeout = std::chrono::seconds(20);
  options.screenshotDir = dataHome() / "screenshot";
  return options;
}

void Signal::notify() {
  // Notifying under the lock: a waiter may destroy the signal as soon as it sees the count.
  std::lock_guard<std::mutex> guard(lock_);
  ++count_;
  cv_.notify_all();
}

bool Signal::waitFor(int n, std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> guard(lock_);
  // Tests the count before sleeping, so a notification that came earlier is not lost. The count
  // never goes down: after one notify, waitFor(1) returns true every time.
  return cv_.wait_for(guard, within, [&] { return count_ >= n; });
}

int Signal::count() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

// The callback holds a bare pointer, so the Outcome must outlive the request. Notifying comes
// last, after the lock is released, because the waiter may destroy the Outcome as soon as it
// wakes.
HttpSuccessCallback Outcome::success() {
  return [this](const Json::Value& reply) {
    {
      std::lock_guard<std::mutex> guard(lock);
      succeeded = true;
      this->reply = reply;
      threadId = nbase::CurrentThreadId();
    }
    done.notify();
  };
}

HttpFailureCallback Outcome::failure() {
  return [this](int code, const std::wstring& message) {
    {
      std::lock_guard<std::mutex> guard(lock);
      failureCode = code;
      failureMessage = message;
      threadId = nbase::CurrentThreadId();
    }
    done.notify();
  };
}

HttpTransportErrorCallback Outcome::transportError() {
  return [this](int code) {
    {
      std::lock_guard<std::mutex> guard(lock);
      transportCode = code;
      threadId = nbase::CurrentThreadId();
    }
    done.notify();
  };
}

HttpFileCallback Outcome::fileDone() {
  return [this](const std::filesystem::path& path) {
    {
      std::lock_guard<std::mutex> guard(lock);
      succeeded = true;
      file = path;
      threadId = nbase::CurrentThreadId();
    }
    done.notify();
  };
}

// Leaves done alone: progress is not the end of a request, and a waitFor(1) would otherwise return
// in mid-transfer.
HttpProgressCallback Outcome::progressSeen() {
  return [this](int percent) {
    std::lock_guard<std::mutex> guard(lock);
    progress.push_back(percent);
  };
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds the thread's place and steps on from it, wrapping at the end: in a pool of four, place 2
// and 3 steps give (2 + 3) % 4 = place 1. A thread outside the pool gives -1.
int poolThreadAfter(int thread, int steps) {
  const auto* pool = std::begin(net_threads::kGeneralPool);
  const auto size = static_cast<int>(std::size(net_threads::kGeneralPool));
  const auto at = static_cast<int>(std::find(pool, pool + size, thread) - pool);
  if (at == size) return -1;
  return pool[(at + steps) % size];
}

}  // namespace net_test
