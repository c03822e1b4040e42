/*
 * Turns stream codes into picture sizes and rates, holds the process-wide link address and
 * recording folder, and keeps the group of running clients with its synchronised pads and master.
 * A client joins through clientStarted() and leaves through clientEnded(); in between, group
 * events from its link update the pads and the master, which the queries read. Commands go the
 * other way: the group picks a client and sends over its connection with lock_ held.
 */
#include <algorithm>

#include "platform/vendor/qiracore/phone_client_impl.h"
#include "platform/vendor/qiracore/qiracore.h"

namespace qiracore {

// Four bytes a pixel without row padding: 720 by 1280 takes 3686400 bytes. Only a frame taller
// than wide gets rotation 0; a square one counts as landscape and gets 270.
VideoFrame::VideoFrame(int w, int h)
    : width(w),
      height(h),
      data(new std::uint8_t[static_cast<std::size_t>(w) * h * 4]),
      size(w * h * 4),
      rotation(w < h ? 0 : 270) {}

namespace {

// One table row; second is used by the resolutions alone and is 0 in the other tables.
struct Code {
  int code, first, second;
};

// The stream codes the windows pass, the same enumerations as the stream profiles' codes.
constexpr Code kResolutions[] = {{7, 144, 256},   {8, 216, 384},   {9, 288, 512},    {10, 360, 640},  {11, 480, 848},
                                 {12, 540, 960},  {13, 600, 1024}, {14, 480, 1280},  {15, 720, 1280}, {16, 720, 1920},
                                 {17, 1080, 1920}, {18, 1440, 1920}, {19, 1600, 2560}};
constexpr Code kFrameRates[] = {{1, 20, 0}, {2, 25, 0}, {3, 30, 0}, {4, 60, 0}, {5, 1, 0},
                                {6, 5, 0},  {7, 10, 0}, {8, 15, 0}, {9, 2, 0}};
constexpr Code kBitRates[] = {{1, 1000, 0},  {2, 1500, 0},  {3, 2000, 0},  {4, 2500, 0},   {5, 3000, 0},
                              {6, 3500, 0},  {7, 4000, 0},  {8, 5000, 0},  {9, 6000, 0},   {10, 8000, 0},
                              {11, 10000, 0}, {12, 12000, 0}, {13, 200, 0}, {14, 400, 0}, {15, 600, 0}};

template <std::size_t N>
const Code* find(const Code (&table)[N], int code) {
  const auto* it = std::find_if(std::begin(table), std::end(table), [code](const Code& c) { return c.code == code; });
  return it == std::end(table) ? nullptr : it;
}

}  // namespace

// Each code is looked up on its own, and an unknown one keeps its default: codes 99, 3 and 99 give
// 720 by 1280 at 30 fps and 2000 kbps.
VideoProfile profileOf(int resolution, int frameRate, int bitRate) {
  VideoProfile p{720, 1280, 20, 2000};
  if (const Code* c = find(kResolutions, resolution)) p.width = c->first, p.height = c->second;
  if (const Code* c = find(kFrameRates, frameRate)) p.fps = c->first;
  if (const Code* c = find(kBitRates, bitRate)) p.kbps = c->first;
  return p;
}

QiracoreEngine::QiracoreEngine() {
  std::string address = KAVO_PHONE_LINK;
  auto colon = address.rfind(':');
  // The last colon splits the address, so a host that contains colons stays whole. A port that is
  // not a number reads as 0, which createPhoneClient() turns down.
  if (colon != std::string::npos) {
    address_.host = address.substr(0, colon);
    address_.port = std::atoi(address.c_str() + colon + 1);
  }
}

QiracoreEngine* QiracoreEngine::instance() {
  static QiracoreEngine engine;
  return &engine;
}

PhoneClient* QiracoreEngine::createPhoneClient() {
  // A copy taken under the lock, so host and port belong to the same setLinkAddress() call. The
  // engine keeps no pointer to the client it returns.
  Address a = linkAddress();
  if (a.host.empty() || a.port <= 0) return nullptr;
  return new PhoneClientImpl(a.host, a.port);
}

void QiracoreEngine::setLinkAddress(const std::string& host, int port) {
  std::lock_guard<std::mutex> hold(lock_);
  address_ = {host, port};
}

void QiracoreEngine::recordStreamsTo(const std::string& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  recordFolder_ = folder;
}

std::string QiracoreEngine::recordFolder() const {
  std::lock_guard<std::mutex> hold(lock_);
  return recordFolder_;
}

QiracoreEngine::Address QiracoreEngine::linkAddress() const {
  std::lock_guard<std::mutex> hold(lock_);
  return address_;
}

std::vector<DeviceInfo> QiracoreEngine::getVideoDeviceList() {
  std::vector<DeviceInfo> out;
  for (const auto& d : phonelink::PcDevices::instance().cameras()) out.push_back({d.name, d.id});
  return out;
}

std::vector<DeviceInfo> QiracoreEngine::getAudioDeviceList() {
  std::vector<DeviceInfo> out;
  for (const auto& d : phonelink::PcDevices::instance().microphones()) out.push_back({d.name, d.id});
  return out;
}

void QiracoreEngine::installCameras(std::vector<GeneratedCamera> cameras) {
  phonelink::PcDevices::instance().installCameras(std::move(cameras));
}

void QiracoreEngine::installMicrophones(std::vector<GeneratedMicrophone> microphones) {
  phonelink::PcDevices::instance().installMicrophones(std::move(microphones));
}

GroupControl* GroupControl::instance() {
  static GroupControl control;
  return &control;
}

bool GroupControl::isEventSync() {
  std::lock_guard<std::mutex> hold(lock_);
  return !syncPods_.empty();
}

// A master counts only while at least one pad is synchronised, and an empty code never matches.
bool GroupControl::isEventSyncMaster(const std::string& padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  return !syncPods_.empty() && !padCode.empty() && master_ == padCode;
}

bool GroupControl::isEventSyncMasterEmpty() {
  std::lock_guard<std::mutex> hold(lock_);
  return master_.empty();
}

// Only sends the request: master_ changes when the phone's answer comes back through
// masterChanged(). With no synchronised client there is no link to ask over, and the call does
// nothing.
void GroupControl::setEventSyncMaster(const std::string& padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  // Every master change goes over one connection, so the phones see them in the order made.
  PhoneClientImpl* client = anySyncClient();
  if (!client) return;
  if (padCode.empty()) {
    client->send(phonelink::Group{phonelink::GroupOp::NoMaster, {}});
  } else {
    client->send(phonelink::Group{phonelink::GroupOp::Master, {padCode}});
  }
}

void GroupControl::sendInputText(const std::string& podId, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (PhoneClientImpl* client = clientOf(podId)) client->send(phonelink::Text{text});
}

void GroupControl::startVideoCapture(int level) {
  std::lock_guard<std::mutex> hold(lock_);
  if (PhoneClientImpl* client = master_.empty() ? nullptr : clientOf(master_)) {
    client->startVideoCapture(level);
    client->publishStream(0);
  }
}

void GroupControl::stopVideoCapture() {
  std::lock_guard<std::mutex> hold(lock_);
  if (PhoneClientImpl* client = master_.empty() ? nullptr : clientOf(master_)) {
    // Unpublishing first makes the client drop further units before its capture thread is joined.
    client->unpublishStream(0);
    client->stopVideoCapture();
  }
}

void GroupControl::clientStarted(PhoneClientImpl* client) {
  std::lock_guard<std::mutex> hold(lock_);
  // A client that starts again is listed once.
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
}

void GroupControl::clientEnded(PhoneClientImpl* client) {
  std::lock_guard<std::mutex> hold(lock_);
  // The client must be out of clients_ before the pads are checked, since clientOf() searches that
  // list.
  std::erase(clients_, client);
  // A pad whose client is gone no longer takes part.
  std::erase_if(syncPods_, [this](const std::string& pad) { return !clientOf(pad); });
  if (syncPods_.empty()) master_.clear();
}

void GroupControl::syncChanged(const std::string& padCode, bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  // Erased first in either case, so a repeated "on" leaves one entry.
  std::erase(syncPods_, padCode);
  // A client that is ending has left the group already; a late word from its link does not
  // bring it back.
  if (on && clientOf(padCode)) syncPods_.push_back(padCode);
  if (syncPods_.empty()) master_.clear();
}

void GroupControl::masterChanged(PhoneClientImpl* from, const std::string& master) {
  std::lock_guard<std::mutex> hold(lock_);
  // A client that has left hears the group's changes until its link is gone, and may pass one on
  // after the clients that stay have passed on a later one.
  if (std::find(clients_.begin(), clients_.end(), from) == clients_.end()) return;
  master_ = master;
}

// Callers hold lock_ and must use the pointer under it: a client being destroyed has to pass
// clientEnded(), which waits for the same lock.
PhoneClientImpl* GroupControl::clientOf(const std::string& padCode) {
  for (PhoneClientImpl* c : clients_) {
    if (c->padCode() == padCode) return c;
  }
  return nullptr;
}

// Takes the pad that has been synchronised longest, so the choice stays the same until that pad or
// its client drops out.
PhoneClientImpl* GroupControl::anySyncClient() {
  for (const auto& pad : syncPods_) {
    if (PhoneClientImpl* client = clientOf(pad)) return client;
  }
  return nullptr;
}

}  // namespace qiracore
