#pragma once
// The fast poll that follows Volcano devices through a reboot or factory reset, without the
// window: the followed entries, the request state and its generation, what one tick decides,
// and the reading of a polled device list. The main window posts the ticks and sends the
// requests; everything here runs on its UI thread except parseReply, which reads only the
// reply and the snapshot its request was sent with.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Json {
class Value;
}

struct CloudOperationTarget {
  std::int32_t equipmentId = 0;
  std::string supplierType;
  std::string padCode;
};

struct CloudOperationPollEntry {
  CloudOperationTarget target;
  std::string operation;  // for the logs
  std::int64_t startMs = 0;
  std::int64_t deadlineMs = 0;
  std::int32_t attempts = 0;
  bool unavailableSeen = false;
  bool readyAccepted = false;
};

// Equipment ids of the snapshot's devices found in a reply with their identity unchanged.
struct FastPollReply {
  std::vector<int> found;
  std::vector<int> unavailable;
  std::vector<int> ready;
};

class CloudOperationPoll {
 public:
  static constexpr std::int64_t kIntervalMs = 5000;
  static constexpr std::int64_t kTargetTimeoutMs = 90000;
  static constexpr std::int64_t kBusyRetryMs = 1000;
  static constexpr std::int64_t kRequestTimeoutMs = 30000;

  // The session data store holds a record of the target's id with its type and pad code.
  static bool isCurrent(const CloudOperationTarget& target);
  // Worker thread.
  static FastPollReply parseReply(const Json::Value& reply, const std::vector<CloudOperationTarget>& snapshot);

  // Follows the Volcano targets that are current; an outstanding request is abandoned. The
  // number of targets followed.
  int start(const std::vector<CloudOperationTarget>& targets, const std::string& operation, std::int64_t nowMs);

  struct Tick {
    enum Kind { kIdle, kBusyRetry, kRequest, kRefresh } kind = kIdle;
    std::vector<CloudOperationTarget> snapshot;  // kRequest
    std::uint64_t generation = 0;                // kRequest
    int readyCount = 0;                          // kRefresh
  };
  // One tick; joined tells whether a pod's preview has joined its batch.
  Tick tick(std::int64_t nowMs, bool refreshBusy, const std::function<bool(const CloudOperationTarget&)>& joined);

  // A reply of the outstanding request: true when a device was accepted as back (the caller
  // ticks at once), false to wait; dropped replies return false and set dropped.
  bool onResponse(std::uint64_t generation, const FastPollReply& reply, bool& dropped);
  // A failed or timed-out request; false when it was not the outstanding one.
  bool onFailed(std::uint64_t generation, const std::string& type, int code);
  bool onTimeout(std::uint64_t generation);
  // The window closes.
  void reset();

  // One tick may be posted, and none while a request is outstanding.
  bool canSchedule() const { return !entries_.empty() && !scheduled_ && !inFlight_; }
  void setScheduled(bool scheduled) { scheduled_ = scheduled; }
  bool scheduled() const { return scheduled_; }
  bool inFlight() const { return inFlight_; }
  std::uint64_t generation() const { return generation_; }
  const std::map<int, CloudOperationPollEntry>& entries() const { return entries_; }

 private:
  std::map<int, CloudOperationPollEntry> entries_;
  bool scheduled_ = false;
  bool inFlight_ = false;
  std::uint64_t generation_ = 0;
};
