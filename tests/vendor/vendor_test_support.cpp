/*
 * Gives the vendor tests a service to talk to and the tools to watch it. LinkService writes a
 * fixture file with generated phones, starts a service inside the test process on it and hands out
 * its port and credentials. Other helpers play difficult peers: a port whose queue is full, a port
 * that refuses, a phone that accepts and never reads. LinkProbe gathers messages from its
 * connection's callbacks under a lock, and waitUntil polls for whatever happens on other threads.
 */
#include "vendor_test_support.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "service/service_context.h"
#include "tests/support/deadline.h"

namespace vendor_test {

// Polls every 10 ms and asks once more after the deadline, so a condition that came true during
// the last pause still counts.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = test_support::deadlineIn(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Phones are numbered from 1: with extraPhones 4 the codes run from GEN00001 to GEN00004 and the
// equipment ids from 100001 to 100004. The process id in the file name keeps test processes
// running side by side from overwriting each other's fixture.
std::filesystem::path generatedFixture(int extraPhones, const std::string& supplierType,
                                       int controlLimit) {
  Json::Value fixture;
  {
    std::ifstream in(std::string(KAVO_SOURCE_DIR) + "/service/fixture/default.json");
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, in, &fixture, &errors);
  }
  for (int i = 1; i <= extraPhones; ++i) {
    char code[16];
    std::snprintf(code, sizeof(code), "GEN%05d", i);
    Json::Value p;
    p["equipmentId"] = 100000 + i;
    p["userId"] = Json::Int64(kUserId);
    p["groupId"] = 1;
    p["padCode"] = code;
    p["padName"] = code;
    p["supplierType"] = supplierType;
    p["status"] = 1;
    p["cvmStatus"] = 100;
    fixture["phones"].append(p);
  }
  Json::Value other;
  other["equipmentId"] = 99999;
  other["userId"] = Json::Int64(kOtherUserId);
  other["groupId"] = 1;
  other["padCode"] = "OTHER0001";
  other["padName"] = "other";
  other["supplierType"] = supplierType;
  other["status"] = 1;
  other["cvmStatus"] = 100;
  fixture["phones"].append(other);
  // Benchmarks and batch tests open hundreds of streams.
  fixture["phoneLink"]["controlLimit"] = controlLimit;
  fixture["phoneLink"]["port"] = 0;
  auto file = std::filesystem::temp_directory_path() /
              ("vendor-fixture-" + std::to_string(getpid()) + "-" + std::to_string(extraPhones) +
               supplierType + "-" + std::to_string(controlLimit) + ".json");
  std::ofstream(file) << fixture.toStyledString();
  return file;
}

LinkService::LinkService(int extraPhones, const std::string& supplierType, int controlLimit) {
  service::ServiceOptions options;
  options.fixtureFile = generatedFixture(extraPhones, supplierType, controlLimit);
  service_ = std::make_unique<service::Service>(options);
  if (!service_->start()) std::abort();
}

LinkService::~LinkService() { service_->stop(); }

service::phones::PhoneLinkServer& LinkService::phones() {
  return service_->context().store<service::phones::PhoneLinkServer>();
}

std::shared_ptr<service::phones::SimulatedPhone> LinkService::phone(const std::string& padCode) {
  return phones().phone(padCode);
}

int LinkService::linkPort() { return phones().port(); }

std::string LinkService::baiduSession(std::int64_t userId, const std::string& padCode) {
  return service_->context().store<service::phones::Credentials>().issueBaiduSession(userId, padCode);
}

std::string LinkService::volcanoToken(std::int64_t userId) {
  return service_->context().store<service::phones::Credentials>().issueVolcanoToken(userId);
}

// Binds to a port of the system's choosing and listens with a backlog of 0 without ever accepting.
// The fillers' connects occupy the queue; on Linux a later attempt then gets no answer and hangs,
// rather than being accepted or refused.
SilentPort::SilentPort() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listener_, 0);
  socklen_t length = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  for (int& filler : fillers_) {
    filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
}

SilentPort::~SilentPort() {
  for (int filler : fillers_) ::close(filler);
  ::close(listener_);
}

// The port is read before closed is destroyed; its destructor then closes the listener, leaving a
// number on which nobody listens.
int refusedPort() {
  SilentPort closed;
  return closed.port();
}

LinkProbe::LinkProbe(int port)
    : connection_(phonelink::Connection::open("127.0.0.1", port, std::chrono::seconds(2))) {
  if (!connection_) return;
  connection_->start(
      [this](phonelink::Message&& m) {
        std::lock_guard<std::mutex> hold(lock_);
        const bool video = std::holds_alternative<phonelink::Video>(m);
        messages_.push_back(std::move(m));
        // Only the last few video units are kept: a flood of pictures must not push out the
        // messages a test waits for, nor grow without end.
        if (video && ++videos_ > 400) {
          // The 401st video unit makes this drop the oldest one, bringing the count back to 400;
          // other messages are skipped and keep their order.
          auto oldest = std::find_if(messages_.begin(), messages_.end(),
                                     [](const phonelink::Message& k) { return std::holds_alternative<phonelink::Video>(k); });
          messages_.erase(oldest);
          --videos_;
        }
        arrived_.notify_all();
      },
      [this](phonelink::ErrorKind kind, const std::string&) {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        closedKind_ = kind;
        arrived_.notify_all();
      });
}

LinkProbe::~LinkProbe() {
  if (connection_) connection_->close();
}

bool LinkProbe::waitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  return arrived_.wait_for(hold, test_support::stretched(timeout), [this] { return closed_; });
}

phonelink::ErrorKind LinkProbe::closedWith() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closedKind_;
}

phonelink::Hello hello(phonelink::Vendor vendor, phonelink::Role role, const std::string& padCode,
                       const std::string& credential, const std::string& clientId) {
  phonelink::Hello h;
  h.vendor = vendor;
  h.role = role;
  h.padCode = padCode;
  h.credential = credential;
  h.clientId = clientId;
  if (role == phonelink::Role::Preview) {
    h.width = 288, h.height = 512, h.fps = 10, h.kbps = 512;
  } else {
    h.width = 720, h.height = 1280, h.fps = 20, h.kbps = 2000;
  }
  return h;
}

std::string qiracoreClientId(std::int64_t userId) {
  return "pc_machine-guid_" + std::to_string(userId) + "_1";
}

bool pixelNear(const std::uint8_t* bgra, int stride, int x, int y, service::phones::Rgb colour,
               int tolerance) {
  // Pixels lie in memory as blue, green, red, alpha, so red is p[2]; alpha is not compared. With
  // stride 2880, x 3 and y 2 the offset is 5760 + 12 = 5772.
  const std::uint8_t* p = bgra + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  return std::abs(p[2] - colour.r) <= tolerance && std::abs(p[1] - colour.g) <= tolerance &&
         std::abs(p[0] - colour.b) <= tolerance;
}

}  // namespace vendor_test

namespace vendor_test {

bool traceAt(const std::uint8_t* bgra, int stride, int x, int y, int pointerId) {
  return pixelNear(bgra, stride, x, y, service::phones::traceColour(pointerId));
}

DeafPhone::DeafPhone() {
  listener_.start("127.0.0.1", 0, [this](int fd) {
    std::lock_guard<std::mutex> hold(lock_);
    fds_.push_back(fd);
  });
}

DeafPhone::~DeafPhone() {
  // The listener has to stop first: the loop below walks fds_ without the lock, so no accept
  // callback may still be adding to it.
  listener_.stop();
  for (int fd : fds_) ::close(fd);
}

bool DeafPhone::accepted() {
  std::lock_guard<std::mutex> hold(lock_);
  return !fds_.empty();
}

char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread's name stands in parentheses and may itself contain spaces or ')', so the last one
  // is searched for: in "7 (a) b) S 1" the state S stands two characters after it. A thread that
  // has ended leaves the line empty and gives '?'.
  const auto end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// Calls send until one fails after at least one has succeeded; failures before the first success
// are retried every millisecond. calls_ rises before each send and returned_ after it, so they
// differ by one while a send is under way.
WaitingSender::WaitingSender(std::function<int()> send) : send_(std::move(send)) {
  runner_ = std::thread([this] {
    thread_ = static_cast<pid_t>(::gettid());
    // Giving up ends the loop whatever the last send returned: a test that failed early may have
    // left a phone that reads after all, where no send would ever fail.
    while (!givingUp_) {
      ++calls_;
      const int result = send_();
      ++returned_;
      if (result == 0) {
        ++sent_;
      } else if (sent_ > 0) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    finished_ = true;
  });
}

WaitingSender::~WaitingSender() {
  // The flag is read only between sends, so the join lasts until a blocked send has been released
  // from elsewhere.
  givingUp_ = true;
  runner_.join();
}

// After the first success the loop has no pause of its own, so state 'S' (sleeping) during a send
// means the send itself is blocked. A nonzero sent_ also implies that thread_ has been set.
bool WaitingSender::waiting() const { return sent_ > 0 && inSend() && threadState(thread_) == 'S'; }

// Returns standard output only; the exit status is dropped, and a pipe that cannot be opened looks
// like a program that printed nothing.
std::string runProgram(const std::string& commandLine) {
  std::string out;
  FILE* pipe = popen(commandLine.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

}  // namespace vendor_test
