#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <list>
#include <thread>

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
    worker_ = std::thread([this] { run(); });
  }
  ~EventSync() { stop(); }

  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    if (worker_.joinable()) worker_.join();
    std::unique_ptr<Connection> connection;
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
  bool setMaster(const std::string& pod) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!connection_ || !running_) return false;
    return connection_->send(pod.empty() ? Group{GroupOp::NoMaster, {}} : Group{GroupOp::Master, {pod}});
  }

 private:
  void run() {
    std::string host;
    int port = 0;
    shared_->address(host, port);
    auto connection = Connection::connect(host, port, std::chrono::seconds(3));
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    if (!connection) {
      listener_.call([](vecommon::IEventSyncListener& l) {
        l.onEventSyncError(kVeErrorConnect, "event sync unreachable", "");
      });
      return;
    }
    connection_ = std::move(connection);
    connection_->start([this](Message&& m) { onMessage(std::move(m)); },
                       [this](ErrorKind kind, const std::string&) {
                         {
                           std::lock_guard<std::mutex> hold(lock_);
                           running_ = false;
                         }
                         listener_.call([kind](vecommon::IEventSyncListener& l) {
                           l.onEventSyncError(errorCode(kind), "event sync lost", "");
                         });
                       });
    Hello hello;
    hello.vendor = Vendor::Volcano;
    hello.role = Role::Group;
    hello.credential = token_;
    hello.clientId = userId_;
    connection_->send(hello);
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
      std::lock_guard<std::mutex> hold(lock_);
      running_ = true;
      connection_->send(Group{GroupOp::Pods, pods_});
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
  std::unique_ptr<Connection> connection_;
  std::vector<vecommon::SyncFailure> failures_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread worker_;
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
    std::lock_guard<std::mutex> hold(lock_);
    sessions_.push_back(makeSession(shared_, config, listener));
    return sessions_.back().get();
  }
  vecommon::BatchControl* createBatchControl(const VolcanoPreviewBatchConfig& config) override {
    if (!config.token) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    batches_.push_back(makeBatch(shared_, config));
    return batches_.back().get();
  }
  bool startEventSync(const VolcanoBatchControlParams& params, vecommon::IEventSyncListener* listener) override {
    if (!params.token || params.podIds.size() == 0) return false;
    std::unique_ptr<EventSync> old;
    {
      std::lock_guard<std::mutex> hold(lock_);
      old.swap(sync_);
    }
    old.reset();
    auto sync = std::make_unique<EventSync>(shared_, params, listener);
    std::lock_guard<std::mutex> hold(lock_);
    sync_ = std::move(sync);
    return true;
  }
  void stopEventSync() override {
    std::unique_ptr<EventSync> old;
    {
      std::lock_guard<std::mutex> hold(lock_);
      old.swap(sync_);
    }
  }
  int getEventSyncStatus() override {
    std::lock_guard<std::mutex> hold(lock_);
    return sync_ ? sync_->status() : 0;
  }
  bool setEventSyncMaster(VolcanoEngineSession* session) override {
    std::lock_guard<std::mutex> hold(lock_);
    return sync_ && sync_->setMaster(session ? podOf(session) : std::string());
  }
  void setLinkAddress(const std::string& host, int port) override { shared_->setAddress(host, port); }
  void recordStreamsTo(const std::string& folder) override { shared_->setRecordFolder(folder); }

 private:
  std::shared_ptr<EngineShared> shared_;
  std::mutex lock_;
  // Sessions and batch objects belong to the engine: callers never delete them.
  std::list<std::unique_ptr<VolcanoEngineSession>> sessions_;
  std::list<std::unique_ptr<vecommon::BatchControl>> batches_;
  std::unique_ptr<EventSync> sync_;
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
