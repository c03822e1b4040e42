#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <list>

#include "platform/vendor/link/callback_slot.h"
#include "platform/vendor/link/connection.h"
#include "platform/vendor/volcano/engine_internal.h"

namespace volcano {

using namespace phonelink;

EngineShared::~EngineShared() {
  if (log_) std::fclose(log_);
}

void EngineShared::setAddress(const std::string& host, int port) {
  std::lock_guard<std::mutex> hold(lock_);
  host_ = host;
  port_ = port;
}

void EngineShared::address(std::string& host, int& port) {
  std::lock_guard<std::mutex> hold(lock_);
  host = host_;
  port = port_;
}

void EngineShared::setLogFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  if (log_) std::fclose(log_);
  log_ = nullptr;
  if (folder.empty()) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[40];
  std::strftime(name, sizeof(name), "verender_%Y%m%d.log", &local);
  log_ = std::fopen((std::filesystem::path(folder) / name).c_str(), "a");
}

const std::uint8_t* PictureFrame::data(int plane) const {
  if (plane != 0) return nullptr;
  if (!converted_) {
    converted_ = true;
    ok_ = converter_.convert(decoded_, pixels_);
  }
  return ok_ ? pixels_.bgra.data() : nullptr;
}

void EngineShared::setRecordFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  recordFolder_ = folder;
}

std::unique_ptr<phonelink::StreamRecorder> EngineShared::recorderFor(const std::string& pod) {
  std::lock_guard<std::mutex> hold(lock_);
  if (recordFolder_.empty()) return nullptr;
  return std::make_unique<phonelink::StreamRecorder>(std::filesystem::path(recordFolder_) /
                                                     (pod + "-" + std::to_string(++recorded_) + ".h264"));
}

void EngineShared::log(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!log_) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(log_, "%s %s\n", stamp, line.c_str());
  std::fflush(log_);
}

int errorCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::IdleTimeout: return kVeErrorIdle;
    case ErrorKind::PhoneOff: return kVeErrorPhoneOff;
    case ErrorKind::TokenExpired: return kVeErrorToken;
    case ErrorKind::NotUsersPhone: return kVeErrorNotUsersPhone;
    case ErrorKind::SessionLimit: return kVeErrorSessionLimit;
    case ErrorKind::Network: return kVeErrorConnect;
    default: return kVeErrorProtocol;
  }
}

int errorCode(const Error& error) {
  return error.kind == ErrorKind::VendorCode && error.detail != 0 ? error.detail : errorCode(error.kind);
}

namespace {

// Event sync: one group connection naming the pods; the service reports joins and replays the
// master's input.
class EventSync {
 public:
  EventSync(std::shared_ptr<EngineShared> shared, const VolcanoBatchControlParams& params,
            vecommon::IEventSyncListener* listener)
      : shared_(std::move(shared)) {
    // Everything the parameters point to is copied now; the caller may reuse it at once.
    token_ = params.token ? params.token : "";
    userId_ = params.userId ? params.userId : "";
    for (const auto& pod : params.podIds) pods_.push_back(pod.str());
    listener_.set(listener);
    start();
  }
  ~EventSync() { stop(); }

  void stop() {
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard<std::mutex> hold(lock_);
      connection.swap(connection_);
    }
    if (connection) {
      connection->send(Group{GroupOp::Stop, {}});
      connection->close();
    }
    listener_.set(nullptr);
  }
  int status() {
    std::lock_guard<std::mutex> hold(lock_);
    return running_ ? 2 : connection_ ? 1 : 0;
  }
  // Sent outside the lock: a peer slow to read holds only this caller, not the group's answers.
  bool setMaster(const std::string& pod) {
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!connection_ || !running_) return false;
      connection = connection_;
    }
    return connection->send(pod.empty() ? Group{GroupOp::NoMaster, {}} : Group{GroupOp::Master, {pod}});
  }

 private:
  // The group connection connects on the link's loop: no thread waits for it.
  void start() {
    std::string host;
    int port = 0;
    shared_->address(host, port);
    std::shared_ptr<Connection> connection = Connection::open(host, port, std::chrono::seconds(3));
    if (!connection) {
      listener_.call([](vecommon::IEventSyncListener& l) {
        l.onEventSyncError(kVeErrorConnect, "event sync unreachable", "");
      });
      return;
    }
    {
      // Held before the hello goes out: its answer finds it.
      std::lock_guard<std::mutex> hold(lock_);
      connection_ = connection;
    }
    connection->start([this](Message&& m) { onMessage(std::move(m)); },
                      [this](ErrorKind kind, const std::string& why) {
                        {
                          std::lock_guard<std::mutex> hold(lock_);
                          running_ = false;
                        }
                        const bool unreachable = why == Connection::kUnreachable;
                        listener_.call([kind, unreachable](vecommon::IEventSyncListener& l) {
                          l.onEventSyncError(errorCode(kind), unreachable ? "event sync unreachable" : "event sync lost",
                                             "");
                        });
                      });
    Hello hello;
    hello.vendor = Vendor::Volcano;
    hello.role = Role::Group;
    hello.credential = token_;
    hello.clientId = userId_;
    connection->send(hello);
    shared_->log("event sync started pods=" + std::to_string(pods_.size()));
  }

  void onMessage(Message&& m) {
    if (auto* welcome = std::get_if<Welcome>(&m)) {
      if (welcome->result != ErrorKind::None) {
        listener_.call([&](vecommon::IEventSyncListener& l) {
          l.onEventSyncError(errorCode(welcome->result), "event sync refused", "");
        });
        return;
      }
      std::shared_ptr<Connection> connection;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (!connection_) return;
        running_ = true;
        connection = connection_;
      }
      connection->send(Group{GroupOp::Pods, pods_});
      return;
    }
    auto* e = std::get_if<GroupEvent>(&m);
    if (!e) return;
    const char* pod = e->podId.c_str();
    switch (e->kind) {
      case GroupEventKind::Joined: listener_.call([pod](auto& l) { l.onTargetJoined(pod); }); break;
      case GroupEventKind::DroppedOut: listener_.call([pod](auto& l) { l.onTargetDropped(pod); }); break;
      case GroupEventKind::MasterJoined: listener_.call([](auto& l) { l.onMasterJoined(); }); break;
      case GroupEventKind::Failed: {
        std::lock_guard<std::mutex> hold(lock_);
        failures_.push_back({e->podId, errorCode(static_cast<ErrorKind>(e->code))});
        int code = failures_.back().code;
        listener_.call([&](auto& l) { l.onEventSyncError(code, "pod failed", pod); });
        break;
      }
      case GroupEventKind::Result: {
        std::vector<vecommon::SyncFailure> failures;
        {
          std::lock_guard<std::mutex> hold(lock_);
          failures = failures_;
        }
        int code = e->code;
        listener_.call([&](auto& l) { l.onEventSyncResult(code, failures); });
        break;
      }
      default: break;
    }
  }

  std::shared_ptr<EngineShared> shared_;
  std::string token_, userId_;
  std::vector<std::string> pods_;
  CallbackSlot<vecommon::IEventSyncListener> listener_;
  std::mutex lock_;
  std::shared_ptr<Connection> connection_;
  std::vector<vecommon::SyncFailure> failures_;
  bool running_ = false;
};

struct LinkAddress {
  std::string host;
  int port = 0;
};

std::mutex startAddressLock;
// Guarded by startAddressLock.
LinkAddress& startAddress() {
  static LinkAddress address = [] {
    const std::string built = KAVO_PHONE_LINK;
    const auto colon = built.rfind(':');
    if (colon == std::string::npos) return LinkAddress{};
    return LinkAddress{built.substr(0, colon), std::atoi(built.c_str() + colon + 1)};
  }();
  return address;
}

class Engine : public VeCloudRender {
 public:
  Engine() : shared_(std::make_shared<EngineShared>()) {
    std::lock_guard<std::mutex> hold(startAddressLock);
    shared_->setAddress(startAddress().host, startAddress().port);
  }
  int init(const char*, int) override { return 0; }
  void setLogConfig(int enabled, const char* folder) override {
    shared_->setLogFolder(enabled && folder ? folder : "");
  }
  VolcanoEngineSession* createSession(const VolcanoSessionConfig& config,
                                      vecommon::ISessionListener* listener) override {
    if (!config.podId || !config.token) return nullptr;
    const std::string pod = config.podId;
    OwnedSession made{makeSession(shared_, config, listener), listener};
    VolcanoEngineSession* session = made.session.get();
    std::list<OwnedSession> done;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A client stops and drops its session of a pod before it asks for the next one, so the
      // session it made before for that pod is done with and goes, with its decoder and
      // pictures. Another client's session of the same pod stays. So does a session its client
      // shared until it let go of it: a window that closed drops its share, and its client (the
      // window's listener) never asks again, so the engine alone would keep it for ever.
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        const auto next = std::next(it);
        const bool letGo = it->shared && it->session.use_count() == 1;
        if (letGo || (listener && it->listener == listener && podOf(it->session.get()) == pod)) {
          done.splice(done.end(), sessions_, it);
        }
        it = next;
      }
      sessions_.push_back(std::move(made));
    }
    // Let go outside the lock: destroying a session waits for its step under way, and that step
    // may be calling into the engine.
    done.clear();
    return session;
  }
  vecommon::BatchControl* createBatchControl(const VolcanoPreviewBatchConfig& config) override {
    if (!config.token) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    batches_.push_back(makeBatch(shared_, config));
    return batches_.back().get();
  }
  bool startEventSync(const VolcanoBatchControlParams& params, vecommon::IEventSyncListener* listener) override {
    if (!params.token || params.podIds.size() == 0) return false;
    stopEventSync();
    auto sync = std::make_shared<EventSync>(shared_, params, listener);
    std::lock_guard<std::mutex> hold(lock_);
    sync_ = std::move(sync);
    return true;
  }
  void stopEventSync() override {
    std::shared_ptr<EventSync> old;
    {
      std::lock_guard<std::mutex> hold(lock_);
      old.swap(sync_);
    }
    // Stopped now, even while a master change still holds it: its send gives up at once.
    if (old) old->stop();
  }
  int getEventSyncStatus() override {
    std::lock_guard<std::mutex> hold(lock_);
    return sync_ ? sync_->status() : 0;
  }
  std::shared_ptr<VolcanoEngineSession> shareSession(VolcanoEngineSession* session) override {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& made : sessions_) {
      if (made.session.get() != session) continue;
      made.shared = true;
      return made.session;
    }
    return nullptr;
  }
  bool setEventSyncMaster(VolcanoEngineSession* session) override {
    std::shared_ptr<EventSync> sync;
    std::string pod;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!sync_) return false;
      // Only a session the engine still has names a pod: a dropped one may be gone.
      const auto made = std::find_if(sessions_.begin(), sessions_.end(),
                                     [session](const OwnedSession& o) { return o.session.get() == session; });
      if (session && made == sessions_.end()) return false;
      if (session) pod = podOf(session);
      sync = sync_;
    }
    // Sent outside the engine's lock: a group peer slow to read holds up no other engine call.
    return sync->setMaster(pod);
  }
  void setLinkAddress(const std::string& host, int port) override { shared_->setAddress(host, port); }
  void recordStreamsTo(const std::string& folder) override { shared_->setRecordFolder(folder); }

 private:
  // A session with the listener it was made for; its client may share it.
  struct OwnedSession {
    std::shared_ptr<VolcanoEngineSession> session;
    vecommon::ISessionListener* listener;
    bool shared = false;  // a client took a share; once it lets go, no one asks for the session again
  };

  std::shared_ptr<EngineShared> shared_;
  std::mutex lock_;
  // Sessions and batch objects belong to the engine: callers never delete them. The engine holds
  // a session until its client asks for its next session of the pod, or, once shared, until its
  // last share goes and any session is made next (or until the engine goes); a share the client
  // took keeps it alive after that.
  std::list<OwnedSession> sessions_;
  std::list<std::unique_ptr<vecommon::BatchControl>> batches_;
  std::shared_ptr<EventSync> sync_;
};

}  // namespace

}  // namespace volcano

VeProfile veProfile(int profileId) {
  // The levels the service configures for its streams: the preview level and the four window
  // levels.
  static const VeProfile kProfiles[] = {
      {7513, 144, 256, 1, 200},    {9815, 288, 512, 15, 600},    {10815, 360, 640, 15, 600},
      {12801, 540, 960, 15, 1000}, {15103, 720, 1280, 20, 2000},
  };
  for (const auto& p : kProfiles) {
    if (p.id == profileId) return p;
  }
  return {profileId, 720, 1280, 20, 2000};
}

VeCloudRender* CreateVeCloudRenderX() { return new volcano::Engine(); }

void SetVeCloudRenderLinkAddress(const std::string& host, int port) {
  std::lock_guard<std::mutex> hold(volcano::startAddressLock);
  volcano::startAddress() = {host, port};
}
