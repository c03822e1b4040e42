#pragma once
// The link listener of the local service and its simulated phones, one per fixture phone, and
// the group syncs it runs. A ServiceContext store: Service starts it after the fixture is
// loaded; the test routes reach it through the context.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vendor/link/connection.h"
#include "service/phones/simulated_phone.h"

namespace service {
class ServiceContext;
}

namespace service::phones {

class PhoneStream;

class PhoneLinkServer {
 public:
  PhoneLinkServer();
  ~PhoneLinkServer();

  // Makes the phones of the fixture and listens on its "phoneLink" host and port, or on any
  // free port when anyPort is set, the fixture says 0 or its port is taken; the bound port is
  // written back into the fixture so token replies carry it. origin: the service's HTTPS origin, for download
  // addresses.
  bool start(ServiceContext& context, const std::string& origin, bool anyPort);
  void stop();
  int port() const { return listener_.port(); }

  // The phone that serves padCode: its own, or the stand-in that serves it; null for none.
  std::shared_ptr<SimulatedPhone> phone(const std::string& padCode) const;
  // Records too many to give each a phone of its own (a generated account's thousands) share a
  // few: every running record is served by one of perType phones of its owner and supplier type,
  // every record that is off by one phone that is off. Replaces the stand-ins set before.
  void serveByStandIns(const std::vector<PhoneRecord>& records, int perType);
  ServiceContext& context() { return *context_; }
  const std::string& origin() const { return origin_; }
  int controlLimit() const { return controlLimit_.load(); }
  // A test's limit of control streams per account (the fixture's until then).
  void setControlLimit(int limit) { controlLimit_.store(limit); }
  int controlStreamsOf(std::int64_t userId) const;

  // What the test routes switch on a phone's streams; false for an unknown pad.
  bool idleNow(const std::string& padCode, bool previewsToo = false);
  // The control streams end with the vendor error code (the idle time-out and power-off codes as
  // their own kinds).
  bool endControlWith(const std::string& padCode, std::int32_t code);
  bool cutAfter(const std::string& padCode, std::uint64_t bytes);
  bool slow(const std::string& padCode, int delayMs, int kbps);
  bool setOff(const std::string& padCode, bool off);
  bool expireTokens(const std::string& padCode);
  bool request(const std::string& padCode, const phonelink::Request& request);
  bool rotate(const std::string& padCode, int degrees);
  // Turns the phone by degrees from where it stands, as a client's rotate command asks.
  bool turn(const std::string& padCode, int degrees);
  bool setClipboard(const std::string& padCode, const std::string& text);

  // Group sync. A group stream names its pods and master; a test may start event sync for a
  // pad list without one. The master's input is replayed on the other joined pods.
  void groupPods(const std::shared_ptr<PhoneStream>& owner, const std::vector<std::string>& pads);
  void groupMaster(const PhoneStream* owner, const std::string& padCode);
  void groupStop(const PhoneStream* owner);
  void startEventSync(const std::vector<std::string>& pads);
  void stopEventSync();
  // A control stream of padCode set or cleared the master of the event sync it belongs to.
  void masterFromPod(const std::string& padCode, const std::string& master);
  void replayFromMaster(const std::string& padCode, const phonelink::Message& input);
  // Tells a stream that just attached about the sync its pad is in.
  void greetSyncMember(const std::shared_ptr<PhoneStream>& stream);
  void phoneWentOff(const std::string& padCode);

 private:
  struct SyncGroup {
    std::weak_ptr<PhoneStream> owner;  // empty for the event sync a test started
    bool hasOwner = false;
    std::vector<std::string> joined;
    std::string master;
  };
  void accepted(int fd);
  void reap();
  // Sends to streams happen outside lock_: a peer that stops reading must not hold up the
  // server's other connections.
  void toPodControls(const std::string& padCode, const phonelink::Message& message);
  // Removes the group under lock_; its pods are told with syncOff() once the lock is released.
  std::vector<std::string> endGroup(std::vector<SyncGroup>::iterator it);
  void syncOff(const std::vector<std::string>& pads);

  ServiceContext* context_ = nullptr;
  std::string origin_;
  std::atomic<int> controlLimit_{8};
  // Made at start and only read after.
  std::map<std::string, std::shared_ptr<SimulatedPhone>> phones_;
  mutable std::mutex standInLock_;  // guards standIns_ and standInPhones_
  std::map<std::string, std::shared_ptr<SimulatedPhone>> standIns_;
  std::vector<std::shared_ptr<SimulatedPhone>> standInPhones_;
  phonelink::Listener listener_;

  mutable std::mutex lock_;  // guards streams_, groups_, stopping_
  std::vector<std::shared_ptr<PhoneStream>> streams_;
  std::vector<SyncGroup> groups_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace service::phones
