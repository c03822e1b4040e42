#pragma once
// The client's half of a phone window benchmark: the UI loop and the worker threads, the kit over
// the program's resources, an API manager and user 10001 signed in; the service's settings read
// over its API as the program reads them (the shared render device limit, the Volcano account and
// credentials); phone windows of the three backends opened through their opening roads, and how
// many frames each has shown.
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "tests/support/id_thread.h"

class HttpManager;
class PadView;

namespace test_support {
class ServiceProcess;
}

namespace phone_bench {

using Clock = std::chrono::steady_clock;

// Runs the UI loop until `done` holds or the time is up; false when it never held.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void pumpFor(std::chrono::milliseconds span);

enum class Backend { qiracore, volcano, baidu };
const char* backendName(Backend backend);

struct PhoneRef {
  Backend backend;
  int equipmentId = 0;
  std::string padCode;
};

// The supplier type that device records give the backend's phones.
const char* supplierTypeOf(Backend backend);

// kavo-service as its own process on its own ports (so that only the client's CPU and memory
// are counted), with the default fixture, the given phones of user 10001 added and no limit on
// control streams; the fixture is written as `fixtureFile` in the process folder `folder`.
// Stopped with the object.
class BenchService {
 public:
  BenchService(const std::vector<PhoneRef>& phones, const std::string& folder, const std::string& fixtureFile);
  ~BenchService();
  BenchService(const BenchService&) = delete;
  BenchService& operator=(const BenchService&) = delete;
  int port() const;
  int linkPort() const;

 private:
  std::unique_ptr<test_support::ServiceProcess> process_;
};

// The first load figure of /proc/loadavg: how busy the machine was around a figure.
double loadAverage();
// Seconds the process's threads have waited, ready to run, for a CPU (the scheduler's run queue).
double runQueueSeconds();

class BenchClient {
 public:
  // The service on 127.0.0.1: its HTTPS port and its phone link port.
  BenchClient(int servicePort, int linkPort);
  ~BenchClient();
  BenchClient(const BenchClient&) = delete;
  BenchClient& operator=(const BenchClient&) = delete;

  // The shared render device limit the service configured, applied as the main window applies
  // its reply; -1 when the service did not answer.
  int sharedDeviceLimit() const { return sharedDeviceLimit_; }

  // Opens the phone's window and waits until it shows the phone's picture; its input overlay,
  // or null when it never does.
  PadView* open(const PhoneRef& phone);
  // Frames the phone's window has presented so far; -1 without a window.
  std::int64_t shownFrames(const PhoneRef& phone) const;
  // The window draws on a device of the shared pool.
  bool drawsShared(const PhoneRef& phone) const;
  void closeAll();

  // A GET of the service's with the user's headers; its "data", null when it failed.
  Json::Value get(const std::string& path) const;
  // Video frames the phone has sent since the service started.
  std::int64_t sentFrames(const std::string& padCode) const;
  // The phone's last hello: the stream's size, frame rate and bit rate as the client asked.
  Json::Value lastHello(const std::string& padCode) const;

 private:
  std::string systemConfig(const std::string& key) const;
  void applyServiceSettings();

  const int servicePort_;
  const int linkPort_;
  const std::string apiBase_;
  nbase::UIMessageLoop loop_;
  std::vector<std::unique_ptr<test_support::IdThread>> workers_;
  std::unique_ptr<HttpManager> http_;
  int sharedDeviceLimit_ = -1;
};

}  // namespace phone_bench
