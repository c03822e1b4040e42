#pragma once
// What the network tests share: the local service in-process, the worker threads by id, a
// session user, and waiting for callbacks that arrive on other threads.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_manager.h"
#include "platform/base/framework_thread.h"
#include "service/service.h"
#include "tests/support/id_thread.h"

namespace net_test {

inline constexpr std::int64_t kUserId = 10001;
inline constexpr const char* kToken = "tok-10001-a1b2c3";

// A fresh data folder for the process, set before anything reads the environment.
std::filesystem::path dataHome();

// Signs the fixture's first account into the session data store, with a live token.
void signIn();

// A framework thread that registers under its id.
using test_support::IdThread;

// Threads 0 (as the UI thread) and every worker id the API manager posts to.
class WorkerThreads {
 public:
  WorkerThreads();
  ~WorkerThreads() { stop(); }
  void stop() { threads_.clear(); }
  // Returns once every task queued so far on the id has run.
  static void drain(int id);

 private:
  std::vector<std::unique_ptr<IdThread>> threads_;
};

// The service on an ephemeral loopback port, started and stopped with the object.
class LocalService {
 public:
  explicit LocalService(service::ServiceOptions options = {});
  service::Service& operator*() { return service_; }
  service::Service* operator->() { return &service_; }

 private:
  service::Service service_;
};

// An API manager aimed at a service, with time-outs only a hung exchange reaches.
HttpManagerOptions optionsFor(const service::Service& svc);

// Counts calls from any thread and lets a test wait for a number of them.
class Signal {
 public:
  void notify();
  // False when fewer than n arrived within the time.
  bool waitFor(int n, std::chrono::milliseconds within = std::chrono::seconds(30));
  int count();

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Everything one request's callbacks reported.
struct Outcome {
  std::mutex lock;
  bool succeeded = false;
  Json::Value reply;
  int failureCode = 0;
  std::wstring failureMessage;
  int transportCode = 0;
  int threadId = -1;
  std::filesystem::path file;
  std::vector<int> progress;
  Signal done;

  HttpSuccessCallback success();
  HttpFailureCallback failure();
  HttpTransportErrorCallback transportError();
  HttpFileCallback fileDone();
  HttpProgressCallback progressSeen();
};

std::string readFile(const std::filesystem::path& path);

// The general-pool thread `steps` turns of the rotation after `thread`. The rotation is one for
// the process, so a test can only count turns from a thread it saw, never from the first.
int poolThreadAfter(int thread, int steps);

}  // namespace net_test
