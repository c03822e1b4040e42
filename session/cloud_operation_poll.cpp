/*
 * Follows devices through a cloud operation until they are seen unavailable and then running
 * again, their preview starts, their identity changes or time runs out. start adds entries; tick
 * prunes them and chooses between asking for the device list, retrying later and asking for a
 * normal refresh. A reply goes through parseReply to onResponse, which marks the devices that are
 * back, and the next tick that is not busy turns those marks into a refresh. The in-flight flag
 * and the generation tie each reply, failure or timeout to the request that is outstanding.
 */
#include "session/cloud_operation_poll.h"

#include <json/json.h>

#include <set>
#include <unordered_map>

#include "core/global_data.h"
#include "core/log.h"

namespace {

bool isVolcanoType(const std::string& type) { return type == "2" || type == "4"; }

// Status 2 rules a pad out whatever its cvmStatus. A cvmStatus missing from a reply reads as 0
// through intOf, so such a pad counts as unavailable.
bool isRunning(std::int32_t status, std::int32_t cvmStatus) {
  return status != 2 && (cvmStatus == 100 || cvmStatus == 101);
}

const Json::Value& memberOf(const Json::Value& object, const char* key) {
  static const Json::Value kNull;
  return object.isObject() && object.isMember(key) ? object[key] : kNull;
}

std::int64_t intOf(const Json::Value& object, const char* key) {
  const Json::Value& value = memberOf(object, key);
  return value.isIntegral() ? value.asInt64() : 0;
}

std::string textOf(const Json::Value& object, const char* key) {
  const Json::Value& value = memberOf(object, key);
  return value.isString() ? value.asString() : std::string();
}

}  // namespace

// The id alone is not enough: a record whose type or pad code has changed is treated as another
// device.
bool CloudOperationPoll::isCurrent(const CloudOperationTarget& target) {
  auto tables = GlobalData::instance().devices();
  auto pad = tables->findPad(target.equipmentId);
  return pad && pad->supplierType == target.supplierType && pad->padCode == target.padCode;
}

FastPollReply CloudOperationPoll::parseReply(const Json::Value& reply, const std::vector<CloudOperationTarget>& snapshot) {
  // The map points into snapshot, which must stay unchanged until parsing ends.
  std::unordered_map<int, const CloudOperationTarget*> byId;
  for (const auto& target : snapshot) byId[target.equipmentId] = &target;
  FastPollReply out;
  const Json::Value& groups = memberOf(reply, "data");
  if (!groups.isArray()) return out;
  for (const auto& group : groups) {
    const Json::Value& pads = memberOf(group, "userPads");
    if (!pads.isArray()) continue;
    for (const auto& pad : pads) {
      const std::int64_t id = intOf(pad, "equipmentId");
      auto it = byId.find(static_cast<int>(id));
      // The lookup uses a narrowed id, so the full 64-bit value is compared again. An id of
      // 4294967297 narrows to 1 and would otherwise pass for device 1.
      if (it == byId.end() || id != it->second->equipmentId) continue;
      if (textOf(pad, "supplierType") != it->second->supplierType || textOf(pad, "padCode") != it->second->padCode) {
        continue;
      }
      out.found.push_back(it->second->equipmentId);
      const bool running = isRunning(static_cast<std::int32_t>(intOf(pad, "status")),
                                     static_cast<std::int32_t>(intOf(pad, "cvmStatus")));
      (running ? out.ready : out.unavailable).push_back(it->second->equipmentId);
    }
  }
  return out;
}

int CloudOperationPoll::start(const std::vector<CloudOperationTarget>& targets, const std::string& operation,
                              std::int64_t nowMs) {
  int count = 0;
  for (const auto& target : targets) {
    if (!isVolcanoType(target.supplierType) || target.equipmentId <= 0 || target.padCode.empty()) continue;
    if (!isCurrent(target)) {
      kavo::info("Volcano cloud-operation fast poll target skipped operation={} equipmentId={} identityChanged=true",
                 operation, target.equipmentId);
      continue;
    }
    // A fresh entry replaces one already followed, so its attempts, deadline and both flags begin
    // anew.
    CloudOperationPollEntry entry;
    entry.target = target;
    entry.operation = operation;
    entry.startMs = nowMs;
    entry.deadlineMs = nowMs + kTargetTimeoutMs;
    entries_[target.equipmentId] = entry;
    ++count;
  }
  if (count > 0) {
    // The outstanding request was sent without the new targets. Raising the generation makes its
    // late reply stale: with request 4 out, the count goes to 5, the next request is sent as 6,
    // and an answer carrying 4 is dropped.
    if (inFlight_) {
      inFlight_ = false;
      ++generation_;
    }
    kavo::info("Volcano cloud-operation fast poll started operation={} targetCount={} intervalMs={} timeoutMs={}",
               operation, count, kIntervalMs, kTargetTimeoutMs);
  }
  return count;
}

CloudOperationPoll::Tick CloudOperationPoll::tick(std::int64_t nowMs, bool refreshBusy,
                                                  const std::function<bool(const CloudOperationTarget&)>& joined) {
  Tick out;
  // While a request is out nothing is pruned or expired; deadlines are looked at again on the
  // first tick after it ends.
  if (inFlight_) return out;
  struct Local {
    bool found = false;
    bool current = false;
    bool unavailable = false;
  };
  // Device state is copied out in a block of its own, so the tables handle is gone before the
  // joined callback runs. A device missing from the tables keeps current false and is dropped as
  // changed.
  std::unordered_map<int, Local> local;
  {
    auto tables = GlobalData::instance().devices();
    for (const auto& [id, entry] : entries_) {
      Local l;
      if (auto pad = tables->findPad(id)) {
        l.current = pad->supplierType == entry.target.supplierType && pad->padCode == entry.target.padCode;
        l.unavailable = !isRunning(pad->status, pad->cvmStatus);
      }
      local[id] = l;
    }
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    CloudOperationPollEntry& entry = it->second;
    const Local& l = local[it->first];
    const std::int64_t elapsed = nowMs - entry.startMs;
    if (!l.current) {
      kavo::info("Volcano cloud-operation fast poll stopped operation={} equipmentId={} reason=identity-changed elapsedMs={}",
                 entry.operation, it->first, elapsed);
      it = entries_.erase(it);
      continue;
    }
    // Going down may show up in the local records or in a reply; either one is enough. The flag is
    // never lowered, so a device seen down once stays eligible for acceptance.
    if (l.unavailable) entry.unavailableSeen = true;
    // The deadline itself counts as expired: started at 1000, an entry is still followed at 90999
    // and dropped at 91000. A preview is only asked about before that.
    if (nowMs < entry.deadlineMs) {
      if (joined(entry.target)) {
        kavo::info(
            "Volcano cloud-operation fast poll stopped operation={} equipmentId={} reason=preview-started elapsedMs={} "
            "attempts={}",
            entry.operation, it->first, elapsed, entry.attempts);
        it = entries_.erase(it);
        continue;
      }
    } else {
      kavo::info("Volcano cloud-operation fast poll stopped operation={} equipmentId={} reason=timeout elapsedMs={} attempts={}",
                 entry.operation, it->first, elapsed, entry.attempts);
      it = entries_.erase(it);
      continue;
    }
    ++it;
  }
  if (entries_.empty()) return out;
  bool anyAccepted = false;
  for (const auto& [id, entry] : entries_) anyAccepted = anyAccepted || entry.readyAccepted;
  // Busy comes before both outcomes below: no attempt is counted and the accepted marks stay, so
  // the refresh is still due on a later tick.
  if (refreshBusy) {
    out.kind = Tick::kBusyRetry;
    return out;
  }
  // With nobody accepted, the request covers every entry still followed. Once one device is back,
  // the refresh goes first and the pending ones wait for a later tick.
  if (!anyAccepted) {
    for (auto& [id, entry] : entries_) {
      ++entry.attempts;
      out.snapshot.push_back(entry.target);
    }
    inFlight_ = true;
    out.generation = ++generation_;
    out.kind = Tick::kRequest;
    return out;
  }
  // Accepted entries leave here, since the refresh takes over for them; the others stay followed
  // with their deadlines unchanged.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.readyAccepted) {
      ++out.readyCount;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  kavo::info("Volcano cloud-operation fast poll triggering normal pad refresh readyCount={} pendingCount={}",
             out.readyCount, entries_.size());
  out.kind = Tick::kRefresh;
  return out;
}

bool CloudOperationPoll::onResponse(std::uint64_t generation, const FastPollReply& reply, bool& dropped) {
  // dropped separates a stale reply from a valid one that brought nobody back, as both return
  // false.
  dropped = !inFlight_ || generation != generation_;
  if (dropped) return false;
  inFlight_ = false;
  // Unavailable ids are marked before ready ones are judged, so an id found in both lists is
  // accepted from this one reply.
  for (int id : reply.unavailable) {
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.unavailableSeen = true;
  }
  int accepted = 0;
  for (int id : reply.ready) {
    auto it = entries_.find(id);
    // A device that is running but was never seen down may not have begun its reboot yet, so it is
    // not taken as back. Those already accepted are not counted twice.
    if (it == entries_.end() || !it->second.unavailableSeen || it->second.readyAccepted) continue;
    it->second.readyAccepted = true;
    ++accepted;
  }
  // Sets count each device once in the log even if the reply lists it repeatedly; foundCount keeps
  // the repeats.
  const std::set<int> unavailable(reply.unavailable.begin(), reply.unavailable.end());
  const std::set<int> ready(reply.ready.begin(), reply.ready.end());
  kavo::info(
      "Volcano cloud-operation fast poll response targetCount={} foundCount={} unavailableCount={} readyCount={} "
      "acceptedReadyCount={}",
      entries_.size(), reply.found.size(), unavailable.size(), ready.size(), accepted);
  return accepted > 0;
}

// Entries stay as they are, so a later tick can ask again until their deadlines pass.
bool CloudOperationPoll::onFailed(std::uint64_t generation, const std::string& type, int code) {
  if (!inFlight_ || generation != generation_) return false;
  inFlight_ = false;
  kavo::info("Volcano cloud-operation fast poll request failed type={} code={} pendingCount={}", type, code,
             entries_.size());
  return true;
}

bool CloudOperationPoll::onTimeout(std::uint64_t generation) {
  if (!inFlight_ || generation != generation_) return false;
  inFlight_ = false;
  // Moves past the abandoned number: if request 7 times out the count becomes 8 and the next
  // request carries 9, so an answer to 7 cannot match it.
  ++generation_;
  kavo::info("Volcano cloud-operation fast poll request timed out pendingCount={}", entries_.size());
  return true;
}

void CloudOperationPoll::reset() {
  entries_.clear();
  scheduled_ = false;
  inFlight_ = false;
  // The generation goes on rising instead of returning to 0; a restarted count could give a new
  // request the number of an old one whose reply is still on its way.
  ++generation_;
}
