#include "service/phones/phone_link_server.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "service/phones/credentials.h"
#include "service/phones/phone_stream.h"
#include "service/phones/simulated_phone.h"
#include "service/service_context.h"

namespace service::phones {
namespace {

using namespace phonelink;

// Either field can turn the phone off: status 2 does so whatever cvmStatus says, and so does a
// cvmStatus other than 100 or 101. A cvmStatus that is missing or not an integer counts as 100, so
// a record with neither field is on.
bool phoneIsOff(const Json::Value& p) {
  int cvm = p["cvmStatus"].isInt() ? p["cvmStatus"].asInt() : 100;
  return (p["status"].isInt() && p["status"].asInt() == 2) || (cvm != 100 && cvm != 101);
}

}  // namespace

PhoneLinkServer::PhoneLinkServer() = default;

PhoneLinkServer::~PhoneLinkServer() { stop(); }

// The phones are built before the listener starts, because a connection may be accepted at once
// and phone() reads phones_ without a lock. Returns false if no port could be bound; the reaper
// thread is not running then.
bool PhoneLinkServer::start(ServiceContext& context, const std::string& origin, bool anyPort) {
  context_ = &context;
  origin_ = origin;
  std::string host = "127.0.0.1";
  int port = 0;
  {
    auto guard = context.state().lock();
    Json::Value& fixture = context.state().fixture();
    const Json::Value& link = fixture["phoneLink"];
    if (link["host"].isString()) host = link["host"].asString();
    // With anyPort the fixture's port is ignored and stays 0, which lets the listener take a free
    // one.
    if (link["port"].isInt() && !anyPort) port = link["port"].asInt();
    if (link["controlLimit"].isInt()) controlLimit_.store(link["controlLimit"].asInt());
    for (const auto& p : fixture["phones"]) {
      if (!p.isObject() || !p["padCode"].isString()) continue;
      PhoneRecord record;
      record.padCode = p["padCode"].asString();
      record.padName = p["padName"].isString() ? p["padName"].asString() : record.padCode;
      record.userId = p["userId"].isIntegral() ? p["userId"].asInt64() : 0;
      if (p["authorizedUserId"].isString()) record.authorizedUserId = p["authorizedUserId"].asString();
      if (p["supplierType"].isString()) record.supplierType = p["supplierType"].asString();
      record.off = phoneIsOff(p);
      phones_[record.padCode] = std::make_shared<SimulatedPhone>(record);
    }
  }
  auto onAccept = [this](int fd) { accepted(fd); };
  // A fixture port that another service holds gives way to any free one: token replies carry
  // the port that was bound.
  if (!listener_.start(host, port, onAccept) && (port == 0 || !listener_.start(host, 0, onAccept))) {
    return false;
  }
  {
    // The state lock was let go while the listener started and is taken again to record the host
    // and port actually in use.
    auto guard = context.state().lock();
    context.state().fixture()["phoneLink"]["host"] = host;
    context.state().fixture()["phoneLink"]["port"] = listener_.port();
  }
  reaper_ = std::thread([this] { reap(); });
  return true;
}

// The listener goes first so that no new connections arrive while the list is emptied. The streams
// are stopped without lock_, because their threads are joined and group calls need that lock. A
// second call, such as the destructor's after an explicit stop, finds no streams and no thread
// left to join.
void PhoneLinkServer::stop() {
  listener_.stop();
  std::vector<std::shared_ptr<PhoneStream>> streams;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    streams.swap(streams_);
  }
  for (auto& s : streams) s->stop();
  if (reaper_.joinable()) reaper_.join();
  std::lock_guard<std::mutex> hold(lock_);
  groups_.clear();
}

void PhoneLinkServer::accepted(int fd) {
  auto stream = std::make_shared<PhoneStream>(*this, fd);
  // Started before the reaper can see it; a stream of a stopping server ends here.
  stream->start();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // stop() sets the flag and takes the list under this same lock, so a stream is either in the
    // list it took or is stopped below; none can slip in between.
    if (!stopping_) {
      streams_.push_back(stream);
      return;
    }
  }
  stream->stop();
}

// Joins the threads of streams that ended, off the threads that ended them.
void PhoneLinkServer::reap() {
  for (;;) {
    std::vector<std::shared_ptr<PhoneStream>> done;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) return;
      // Moves live streams to the front in their old order and ended ones behind split, from where
      // they are moved to done and cut off the list.
      auto split = std::stable_partition(streams_.begin(), streams_.end(),
                                         [](const auto& s) { return !s->ended(); });
      done.assign(std::make_move_iterator(split), std::make_move_iterator(streams_.end()));
      streams_.erase(split, streams_.end());
    }
    // Stopped outside lock_, so that a slow join does not hold up new connections or group calls.
    for (auto& s : done) s->stop();
    // Lets go of the streams before the sleep instead of after it. The sleep is also about how
    // long stop() may wait for this thread to notice the flag.
    done.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::shared_ptr<SimulatedPhone> PhoneLinkServer::phone(const std::string& padCode) const {
  if (auto it = phones_.find(padCode); it != phones_.end()) return it->second;
  std::lock_guard<std::mutex> hold(standInLock_);
  auto it = standIns_.find(padCode);
  return it == standIns_.end() ? nullptr : it->second;
}

void PhoneLinkServer::serveByStandIns(const std::vector<PhoneRecord>& records, int perType) {
  perType = std::max(1, perType);
  std::map<std::string, std::shared_ptr<SimulatedPhone>> standIns;
  std::vector<std::shared_ptr<SimulatedPhone>> made;
  // Per owner, supplier type and power state: the phones made so far and the next to hand out.
  std::map<std::tuple<std::int64_t, std::string, bool>, std::pair<std::vector<std::shared_ptr<SimulatedPhone>>, int>>
      pools;
  for (const PhoneRecord& record : records) {
    // A key seen for the first time starts with an empty pool and next at 0. While the pool is
    // still growing, next is the index of the phone just added.
    auto& [pool, next] = pools[{record.userId, record.supplierType, record.off}];
    const int size = record.off ? 1 : perType;
    if (static_cast<int>(pool.size()) < size) {
      pool.push_back(std::make_shared<SimulatedPhone>(record));
      made.push_back(pool.back());
    }
    standIns[record.padCode] = pool[next % pool.size()];
    next = (next + 1) % size;
  }
  // Locked only for the swaps. The old phones end up in the two local containers, which are
  // destroyed after this guard, so no phone is destroyed under the lock.
  std::lock_guard<std::mutex> hold(standInLock_);
  standIns_.swap(standIns);
  // Phones replaced stay alive while streams still hold them.
  standInPhones_.swap(made);
}

int PhoneLinkServer::controlStreamsOf(std::int64_t userId) const {
  std::vector<std::shared_ptr<SimulatedPhone>> phones;
  for (const auto& [code, phone] : phones_) phones.push_back(phone);
  {
    std::lock_guard<std::mutex> hold(standInLock_);
    phones.insert(phones.end(), standInPhones_.begin(), standInPhones_.end());
  }
  int n = 0;
  for (const auto& phone : phones) {
    for (const auto& s : phone->streams()) {
      if (!s->ended() && s->role() == Role::Control && s->userId() == userId) ++n;
    }
  }
  return n;
}

// Returns whether the pad code is known, not whether a stream was ended; the other controls that
// return bool answer the same way.
bool PhoneLinkServer::idleNow(const std::string& padCode, bool previewsToo) {
  auto p = phone(padCode);
  if (!p) return false;
  for (const auto& s : p->streams()) {
    if (s->role() == Role::Control || (previewsToo && s->role() == Role::Preview)) s->fail(ErrorKind::IdleTimeout, "idle");
  }
  return true;
}

// Two codes have an error kind of their own and are sent as that kind with detail 0: 30008003
// becomes IdleTimeout and 30008009 PhoneOff. Any other code, say 12345, goes out as VendorCode
// with 12345 as its detail.
bool PhoneLinkServer::endControlWith(const std::string& padCode, std::int32_t code) {
  auto p = phone(padCode);
  if (!p) return false;
  ErrorKind kind = ErrorKind::VendorCode;
  if (code == 30008003) kind = ErrorKind::IdleTimeout;
  if (code == 30008009) kind = ErrorKind::PhoneOff;
  for (const auto& s : p->streams()) {
    if (s->role() == Role::Control) s->fail(kind, "ended", kind == ErrorKind::VendorCode ? code : 0);
  }
  return true;
}

// Each stream open now gets the full byte count for itself; it is not shared out between them.
bool PhoneLinkServer::cutAfter(const std::string& padCode, std::uint64_t bytes) {
  auto p = phone(padCode);
  if (!p) return false;
  for (const auto& s : p->streams()) s->cutAfter(bytes);
  return true;
}

bool PhoneLinkServer::slow(const std::string& padCode, int delayMs, int kbps) {
  auto p = phone(padCode);
  if (!p) return false;
  p->slowDown(delayMs, kbps);
  return true;
}

bool PhoneLinkServer::setOff(const std::string& padCode, bool off) {
  auto p = phone(padCode);
  if (!p) return false;
  // Set before the groups and streams hear of it, so that a sync group formed meanwhile already
  // sees the phone as off. Switching it on again does not put it back into the groups it dropped
  // out of.
  p->setOff(off);
  if (off) {
    phoneWentOff(padCode);
    for (const auto& s : p->streams()) s->fail(ErrorKind::PhoneOff, "phone off");
  }
  return true;
}

bool PhoneLinkServer::expireTokens(const std::string& padCode) {
  auto p = phone(padCode);
  if (!p) return false;
  // The credentials expire before the streams end, so a client that reconnects at once with its
  // old token already meets the expiry.
  context_->store<Credentials>().expireForPad(padCode);
  for (const auto& s : p->streams()) s->fail(ErrorKind::TokenExpired, "token expired");
  return true;
}

bool PhoneLinkServer::request(const std::string& padCode, const phonelink::Request& request) {
  auto p = phone(padCode);
  if (!p) return false;
  for (const auto& s : p->streams()) {
    if (s->role() == Role::Control) s->send(request);
  }
  return true;
}

bool PhoneLinkServer::rotate(const std::string& padCode, int degrees) {
  auto p = phone(padCode);
  if (!p) return false;
  p->setRotation(degrees);
  // The rotation is read back from the phone, so the streams hear the value it kept; turn() may
  // pass in a sum such as 270 + 90 = 360.
  for (const auto& s : p->streams()) s->rotationChanged(p->rotation());
  return true;
}

bool PhoneLinkServer::turn(const std::string& padCode, int degrees) {
  auto p = phone(padCode);
  if (!p) return false;
  return rotate(padCode, p->rotation() + degrees);
}

bool PhoneLinkServer::setClipboard(const std::string& padCode, const std::string& text) {
  auto p = phone(padCode);
  if (!p) return false;
  p->setClipboard(text);
  for (const auto& s : p->streams()) {
    if (s->role() == Role::Control) s->send(phonelink::Clipboard{text});
  }
  return true;
}

// Callers must have let go of lock_ first. A code that no longer names a phone is skipped.
void PhoneLinkServer::toPodControls(const std::string& padCode, const Message& message) {
  auto p = phone(padCode);
  if (!p) return;
  for (const auto& s : p->streams()) {
    if (s->role() == Role::Control) s->send(message);
  }
}

// Adds pads to the owner's group, making the group on first use; later calls add to it. For three
// pads of which the second is off, the owner receives Joined, Failed with PhoneOff, Joined, and
// last a Result with 1 failure. A pad that is already in the group is not listed twice but is
// confirmed again.
void PhoneLinkServer::groupPods(const std::shared_ptr<PhoneStream>& owner,
                                const std::vector<std::string>& pads) {
  std::vector<Message> toGroup;
  std::vector<std::pair<std::string, Message>> toPods;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(),
                           [&](const SyncGroup& g) { return g.owner.lock() == owner; });
    if (it == groups_.end()) {
      groups_.push_back({owner, true, {}, {}});
      // push_back may have moved the groups, so the iterator is taken afresh.
      it = groups_.end() - 1;
    }
    int failed = 0;
    for (const auto& code : pads) {
      // phone() may take standInLock_ while lock_ is held here, so lock_ must not be taken by code
      // that already holds standInLock_.
      auto p = phone(code);
      ErrorKind why = ErrorKind::None;
      // An unknown pad and another user's pad get the same answer, and ownership is tested before
      // power, so the owner does not learn whether a stranger's phone is off.
      if (!p || !p->ownedBy(owner->userId())) {
        why = ErrorKind::NotUsersPhone;
      } else if (p->isOff()) {
        why = ErrorKind::PhoneOff;
      }
      if (why != ErrorKind::None) {
        ++failed;
        toGroup.push_back(GroupEvent{GroupEventKind::Failed, static_cast<int>(why), code});
        continue;
      }
      if (std::find(it->joined.begin(), it->joined.end(), code) == it->joined.end()) {
        it->joined.push_back(code);
      }
      toGroup.push_back(GroupEvent{GroupEventKind::Joined, 0, code});
      toPods.push_back({code, GroupEvent{GroupEventKind::SyncOn, 0, code}});
    }
    toGroup.push_back(GroupEvent{GroupEventKind::Result, failed, {}});
  }
  for (const auto& m : toGroup) owner->send(m);
  for (const auto& [code, m] : toPods) toPodControls(code, m);
}

// A null owner picks the group that has none, the one startEventSync makes. An empty padCode
// clears the master: members then get MasterChanged with an empty code, and the owner gets no
// MasterJoined.
void PhoneLinkServer::groupMaster(const PhoneStream* owner, const std::string& padCode) {
  std::vector<std::string> pods;
  std::shared_ptr<PhoneStream> groupOwner;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const SyncGroup& g) {
      return owner ? g.owner.lock().get() == owner : !g.hasOwner;
    });
    if (it == groups_.end()) return;
    it->master = padCode;
    pods = it->joined;
    if (!padCode.empty()) groupOwner = it->owner.lock();
  }
  if (groupOwner) groupOwner->send(GroupEvent{GroupEventKind::MasterJoined, 0, padCode});
  for (const auto& code : pods) toPodControls(code, GroupEvent{GroupEventKind::MasterChanged, 0, padCode});
}

// The caller holds lock_, and its iterator is no longer valid afterwards. The members are moved
// out before the erase so that the caller can pass them to syncOff once the lock is released.
std::vector<std::string> PhoneLinkServer::endGroup(std::vector<SyncGroup>::iterator it) {
  std::vector<std::string> joined = std::move(it->joined);
  groups_.erase(it);
  return joined;
}

void PhoneLinkServer::syncOff(const std::vector<std::string>& pads) {
  for (const auto& code : pads) toPodControls(code, GroupEvent{GroupEventKind::SyncOff, 0, code});
}

void PhoneLinkServer::groupStop(const PhoneStream* owner) {
  std::vector<std::string> ended;
  // A unique_lock, because it has to be released by hand before syncOff sends.
  std::unique_lock<std::mutex> hold(lock_);
  auto it = std::find_if(groups_.begin(), groups_.end(),
                         [&](const SyncGroup& g) { return g.hasOwner && g.owner.lock().get() == owner; });
  if (it == groups_.end()) {
    // The owner is already gone: drop every group whose owner has ended.
    it = std::find_if(groups_.begin(), groups_.end(),
                      [](const SyncGroup& g) { return g.hasOwner && g.owner.expired(); });
  }
  if (it != groups_.end()) ended = endGroup(it);
  hold.unlock();
  syncOff(ended);
}

// Replaces the group without an owner. The old one ends and the new one is added under one lock,
// so two are not seen side by side. Pads that are unknown or off are left out without a message.
void PhoneLinkServer::startEventSync(const std::vector<std::string>& pads) {
  std::vector<std::string> ended, joined;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [](const SyncGroup& g) { return !g.hasOwner; });
    if (it != groups_.end()) ended = endGroup(it);
    SyncGroup group;
    for (const auto& code : pads) {
      auto p = phone(code);
      if (p && !p->isOff()) group.joined.push_back(code);
    }
    joined = group.joined;
    groups_.push_back(std::move(group));
  }
  // SyncOff goes out before SyncOn, so a pad that was in the old group and is in the new one ends
  // up switched on.
  syncOff(ended);
  for (const auto& code : joined) toPodControls(code, GroupEvent{GroupEventKind::SyncOn, 0, code});
}

void PhoneLinkServer::stopEventSync() {
  std::vector<std::string> ended;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [](const SyncGroup& g) { return !g.hasOwner; });
    if (it != groups_.end()) ended = endGroup(it);
  }
  syncOff(ended);
}

// Lets a member choose the master of the first group it belongs to. The new master has to be a
// member of that same group, otherwise nothing changes; an empty one clears the choice.
void PhoneLinkServer::masterFromPod(const std::string& padCode, const std::string& master) {
  std::vector<std::string> pods;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const SyncGroup& g) {
      return std::find(g.joined.begin(), g.joined.end(), padCode) != g.joined.end();
    });
    if (it == groups_.end()) return;
    if (!master.empty() && std::find(it->joined.begin(), it->joined.end(), master) == it->joined.end()) {
      return;
    }
    it->master = master;
    pods = it->joined;
  }
  for (const auto& code : pods) toPodControls(code, GroupEvent{GroupEventKind::MasterChanged, 0, master});
}

// Repeats the master's input on the other members of its group. It is applied to the phones
// themselves, so a follower needs no open stream.
void PhoneLinkServer::replayFromMaster(const std::string& padCode, const Message& input) {
  std::vector<std::string> followers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& g : groups_) {
      if (g.master != padCode) continue;
      for (const auto& code : g.joined) {
        if (code != padCode) followers.push_back(code);
      }
    }
  }
  for (const auto& code : followers) {
    auto p = phone(code);
    if (!p) continue;
    // At most one of these three tests matches, since the message holds a single type; other types
    // are ignored.
    if (auto* m = std::get_if<Touch>(&input)) p->touch(*m);
    if (auto* m = std::get_if<Key>(&input)) p->key(*m);
    if (auto* m = std::get_if<Text>(&input)) p->typeText(m->text);
  }
}

// A stream that connects after its pad joined a group has missed the group's messages, so the
// current state is sent to it: SyncOn, then the master if there is one. If the pad is in several
// groups, the last one found supplies the master.
void PhoneLinkServer::greetSyncMember(const std::shared_ptr<PhoneStream>& stream) {
  std::string master;
  bool member = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& g : groups_) {
      if (std::find(g.joined.begin(), g.joined.end(), stream->padCode()) != g.joined.end()) {
        member = true;
        master = g.master;
      }
    }
  }
  if (!member) return;
  stream->send(GroupEvent{GroupEventKind::SyncOn, 0, stream->padCode()});
  if (!master.empty()) stream->send(GroupEvent{GroupEventKind::MasterChanged, 0, master});
}

void PhoneLinkServer::phoneWentOff(const std::string& padCode) {
  std::vector<std::shared_ptr<PhoneStream>> owners;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& g : groups_) {
      auto it = std::find(g.joined.begin(), g.joined.end(), padCode);
      if (it == g.joined.end()) continue;
      g.joined.erase(it);
      // The strong pointer keeps the owner alive until its message is sent below. A group without
      // a living owner loses the pad with nobody to tell.
      if (auto owner = g.owner.lock()) owners.push_back(std::move(owner));
    }
  }
  for (const auto& owner : owners) owner->send(GroupEvent{GroupEventKind::DroppedOut, 0, padCode});
}

}  // namespace service::phones
