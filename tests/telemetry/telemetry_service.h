#pragma once
// The real local service in-process, the general HTTP pool threads, and a reader of what the
// service's telemetry endpoint received.
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json_utils.h"
#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "service/service.h"
#include "tests/support/deadline.h"
#include "tests/support/id_thread.h"

using test_support::IdThread;

// Polls without sleeping for long; gives up at a deadline (stretched for slow machines) so a
// lost event fails the test.
inline bool waitFor(const std::function<bool()>& done) {
  const auto end = test_support::deadlineIn(std::chrono::seconds(10));
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class TelemetryService {
 public:
  TelemetryService() {
    service_ = std::make_unique<service::Service>();
    started_ = service_->start();
    for (int id : {2, 3, 4, 6, 7}) {
      pool_.push_back(std::make_unique<IdThread>(id));
      pool_.back()->Start();
    }
  }
  ~TelemetryService() {
    service_->stop();
    pool_.clear();
  }

  bool started() const { return started_; }
  service::Service& service() { return *service_; }
  std::string endpoint() const { return service_->origin() + "/open/event/analysisLog"; }

  // Every upload received so far, optionally only those holding an event id.
  Json::Value records(const std::string& eventId = {}) {
    auto client = connect();
    std::string path = "/open/event/analysisLog/records";
    if (!eventId.empty()) path += "?eventId=" + eventId;
    auto reply = client->Get(path);
    Json::Value list;
    if (reply && reply->status == 200) parseJsonString(reply->body, list);
    return list;
  }
  // The first log of the only upload holding the event, once it has arrived.
  Json::Value single(const std::string& eventId) {
    Json::Value list;
    waitFor([&] {
      list = records(eventId);
      return list.size() >= 1;
    });
    return list.size() == 1 ? list[0] : Json::Value();
  }

  void clear() { connect()->Delete("/open/event/analysisLog/records"); }

 private:
  std::unique_ptr<httplib::SSLClient> connect() {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", service_->port());
    client->set_ca_cert_path((service::certDir() / "ca.pem").string());
    client->enable_server_certificate_verification(true);
    return client;
  }

  std::unique_ptr<service::Service> service_;
  bool started_ = false;
  std::vector<std::unique_ptr<IdThread>> pool_;
};
