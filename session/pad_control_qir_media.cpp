/*
 * Gives a phone session the use of this computer's camera and microphone, lists those devices and
 * saves screenshots. A device request passes a duplicate filter and then the shared capture claim,
 * which keeps two phones from capturing at once; after that the device starts and its stream is
 * published, and closing unpublishes before it stops. The capture and publish flags, the device
 * lists and the filters are guarded by mediaLock_, which must be free while a capture starts.
 * Screenshot frames are converted and written on a separate thread.
 */
#include <libyuv/convert_from_argb.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <system_error>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "platform/base/thread_registry.h"
#include "session/pad_control_qir.h"

namespace {

constexpr std::int64_t kDuplicateWindowMs = 2000;
constexpr int kMaxListedDevices = 16;
constexpr int kScreenshotThread = 14;

}  // namespace

// Forgets the state without calling the client, so it stops no device by itself. The emptied lists
// make the next getVideoDevices or getAudioDevices ask again.
void PadControlQir::resetCaptureState() {
  std::lock_guard<std::mutex> hold(mediaLock_);
  videoCapturing = audioCapturing = videoPublished = audioPublished = false;
  cameraList.clear();
  microphoneList.clear();
}

// Fresh filters let the first request of the next session through, even if it repeats the last one
// of the session before.
void PadControlQir::resetRequestFilters() {
  std::lock_guard<std::mutex> hold(mediaLock_);
  cameraRequest = RequestFilter{};
  microphoneRequest = RequestFilter{};
}

// Drops a request that repeats the last accepted state within the window. A dropped request does
// not renew the time: after an open at 0 ms, an open at 1500 is dropped, but one at 2500 passes
// because it is measured from 0. A change from open to close passes at once. delta is filled in
// either case, for the caller's log.
bool PadControlQir::acceptRequest(RequestFilter& filter, bool isOpen, std::int64_t now, std::int64_t& delta) {
  std::lock_guard<std::mutex> hold(mediaLock_);
  delta = now - filter.timeMs;
  if (filter.seen && filter.open == isOpen && delta <= kDuplicateWindowMs) return false;
  filter = RequestFilter{true, isOpen, now};
  return true;
}

void PadControlQir::onCameraChanged(bool isFront, bool isOpen) {
  // Tested before the filter, so a request to a preview client leaves no trace in it.
  if (!padBase) {
    kavo::debug("PadControlQir::onCameraChanged ignore preview client padCode={} isOpen={} isFront={}", padCode(),
                isOpen, isFront);
    return;
  }
  std::int64_t delta = 0;
  if (!acceptRequest(cameraRequest, isOpen, utils::getTimeInMilliseconds(), delta)) {
    kavo::debug("PadControlQir::onCameraChanged ignore duplicate padCode={} isOpen={} isFront={} delta={}ms",
                padCode(), isOpen, isFront, delta);
    return;
  }
  kavo::debug("PadControlQir::onCameraChanged apply padCode={} isOpen={} isFront={}", padCode(), isOpen, isFront);
  auto& storage = StorageManager::instance();
  const int cameraLevel = storage.getInt("camera_level", 0);
  const int microphoneLevel = storage.getInt("microphone_level", 0);

  auto* group = qiracore::GroupControl::instance();
  // Under event sync the master captures for the whole group and the other members do nothing. The
  // capture claim is not touched on this path.
  if (group->isEventSync()) {
    if (group->isEventSyncMaster(padCode())) {
      if (isOpen) {
        group->startVideoCapture(cameraLevel);
      } else {
        group->stopVideoCapture();
      }
    }
    return;
  }
  auto& claim = GlobalData::instance().captureClaim();
  if (isOpen) {
    CaptureClaim::State before;
    // On refusal, before names the phone that holds the claim, which the log line reports.
    if (!claim.take(padCode(), true, true, &before)) {
      kavo::debug("PadControlQir::onCameraChanged skip open because other pad is capturing currentPad={} capturePad={}",
                  padCode(), before.captureOwnerPadCode);
      return;
    }
    startVideoCapture(cameraLevel);
    publishStream(0);
    // Opening the camera brings the microphone along. If the microphone fails to start, its stream
    // is not published and the video goes on alone.
    if (startAudioCapture(microphoneLevel)) publishStream(1);
    return;
  }
  // Without a successful release nothing is stopped.
  if (!claim.release(padCode())) return;
  // Each stream is withdrawn before its device stops, the reverse of the opening order.
  unPublishStream(0);
  stopVideoCapture();
  unPublishStream(1);
  stopAudioCapture();
}

void PadControlQir::onMicrophoneChanged(bool isOpen) {
  kavo::debug("PadControlQir::onMicrophoneChanged padCode={} isOpen={}", padCode(), isOpen);
  if (!padBase) {
    kavo::debug("PadControlQir::onMicrophoneChanged ignore preview client padCode={} isOpen={}", padCode(), isOpen);
    return;
  }
  std::int64_t delta = 0;
  // The microphone has its own filter, so a camera request just before does not make this one a
  // duplicate.
  if (!acceptRequest(microphoneRequest, isOpen, utils::getTimeInMilliseconds(), delta)) {
    kavo::debug("PadControlQir::onMicrophoneChanged ignore duplicate padCode={} isOpen={} delta={}ms", padCode(),
                isOpen, delta);
    return;
  }
  kavo::debug("PadControlQir::onMicrophoneChanged apply padCode={} isOpen={}", padCode(), isOpen);
  const int microphoneLevel = StorageManager::instance().getInt("microphone_level", 0);
  // There is no group action for the microphone here: under event sync the request ends at this
  // point, for the master as well.
  if (qiracore::GroupControl::instance()->isEventSync()) return;

  auto& claim = GlobalData::instance().captureClaim();
  if (isOpen) {
    // Taken before the device starts so that no other phone slips in; undone if it fails.
    CaptureClaim::State before;
    if (!claim.take(padCode(), false, true, &before)) {
      kavo::debug(
          "PadControlQir::onMicrophoneChanged skip open because other pad is capturing currentPad={} capturePad={}",
          padCode(), before.captureOwnerPadCode);
      return;
    }
    if (!startAudioCapture(microphoneLevel)) {
      // Puts back the earlier state instead of releasing, because this phone may already have held
      // the claim for its camera.
      claim.restore(padCode(), before);
      return;
    }
    publishStream(1);
    return;
  }
  // The camera may still stream under the same claim: only the microphone is given back.
  if (!claim.releaseDevice(padCode(), false)) return;
  unPublishStream(1);
  stopAudioCapture();
}

void PadControlQir::startVideoCapture(int level) {
  auto c = currentClient();
  if (!c) return;
  // The client tells its observer the outcome before it returns, and the observer's handlers
  // take the media lock: the call goes outside it.
  c->startVideoCapture(level);
  std::lock_guard<std::mutex> hold(mediaLock_);
  // stopVideoCapture does nothing until this flag is set.
  videoCapturing = true;
}

// The flag makes a second stop harmless, and it changes under the same lock as the call to the
// client.
void PadControlQir::stopVideoCapture() {
  auto c = currentClient();
  if (!c) return;
  std::lock_guard<std::mutex> hold(mediaLock_);
  if (!videoCapturing) return;
  c->stopVideoCapture();
  videoCapturing = false;
}

// False means there was no client or the client threw. Callers rely on it: the camera path then
// skips publishing, and the microphone path gives its claim back.
bool PadControlQir::startAudioCapture(int level) {
  auto c = currentClient();
  if (!c) return false;
  // Outside the media lock, as for the camera.
  try {
    c->startAudioCapture(level);
  } catch (const std::exception& e) {
    kavo::error("PadControlQir::startAudioCapture sdk exception padCode={} microphoneId={} exceptionCode={}",
                padCode(), level, e.what());
    return false;
  }
  std::lock_guard<std::mutex> hold(mediaLock_);
  audioCapturing = true;
  return true;
}

void PadControlQir::stopAudioCapture() {
  auto c = currentClient();
  if (!c) return;
  std::lock_guard<std::mutex> hold(mediaLock_);
  if (!audioCapturing) return;
  c->stopAudioCapture();
  audioCapturing = false;
}

// Kind 0 is video and 1 is audio. The flags set here are what later lets unPublishStream through.
void PadControlQir::publishStream(int kind) {
  auto c = currentClient();
  if (!c) return;
  std::lock_guard<std::mutex> hold(mediaLock_);
  c->publishStream(kind);
  if (kind == 0) videoPublished = true;
  if (kind == 1) audioPublished = true;
}

// Video and audio are withdrawn only if they were published, so a repeated close does not reach
// the client twice. Other kinds have no flag and are passed straight on.
void PadControlQir::unPublishStream(int kind) {
  auto c = currentClient();
  if (!c) return;
  std::lock_guard<std::mutex> hold(mediaLock_);
  if (kind == 0 || kind == 1) {
    bool& published = kind == 0 ? videoPublished : audioPublished;
    if (!published) {
      kavo::debug(kind == 0 ? "PadControlQir::unPublishStream skip unpublished video seq={} padCode={}"
                            : "PadControlQir::unPublishStream skip unpublished audio seq={} padCode={}",
                  seq.load(), padCode());
      return;
    }
    published = false;
  }
  c->unpublishStream(kind);
}

void PadControlQir::refreshVideoDeviceCache() { refreshDeviceCache(true); }
void PadControlQir::refreshAudioDeviceCache() { refreshDeviceCache(false); }

// Refills one list, from the engine if it knows any devices and otherwise from the client, index
// by index. If both give nothing, the list stays empty. The lock is taken only after the engine
// has answered.
void PadControlQir::refreshDeviceCache(bool video) {
  const std::string name = video ? "PadControlQir::refreshVideoDeviceCache" : "PadControlQir::refreshAudioDeviceCache";
  auto* engine = qiracore::QiracoreEngine::instance();
  std::vector<qiracore::DeviceInfo> fromEngine = video ? engine->getVideoDeviceList() : engine->getAudioDeviceList();
  auto c = currentClient();
  std::lock_guard<std::mutex> hold(mediaLock_);
  auto& list = video ? cameraList : microphoneList;
  list.clear();
  if (!fromEngine.empty()) {
    list = std::move(fromEngine);
    kavo::debug(name + " via engine cached={}", list.size());
    return;
  }
  if (!c) {
    kavo::debug(name + " engine empty, no client");
    return;
  }
  const int count = video ? c->getCameraCount() : c->getMicrophoneCount();
  if (video) kavo::debug("count ={}", count);
  // A count outside 1 to 16 is not used, and the list stays empty.
  if (count >= 1 && count <= kMaxListedDevices) {
    for (int i = 0; i < count; ++i) {
      std::string first, second;
      const bool found = video ? c->getCameraInfo(i, first, second) : c->getMicrophoneInfo(i, first, second);
      // The client's second string fills the first field of DeviceInfo. A device without
      // information is skipped, so the list can be shorter than count; the log below shows both
      // numbers.
      if (found) list.push_back(qiracore::DeviceInfo{second, first});
    }
  }
  kavo::debug(name + " via client cached={} raw={}", list.size(), count);
}

// Returns a copy of the cached list and refreshes it first when it is empty. The inner block must
// let go of the lock before the refresh, which takes the same non-recursive mutex and would
// deadlock. With no camera present, each call asks the engine again.
std::vector<qiracore::DeviceInfo> PadControlQir::getVideoDevices() {
  {
    std::lock_guard<std::mutex> hold(mediaLock_);
    if (!cameraList.empty()) return cameraList;
  }
  refreshVideoDeviceCache();
  std::lock_guard<std::mutex> hold(mediaLock_);
  return cameraList;
}

// Works like getVideoDevices, with the same need to unlock before the refresh.
std::vector<qiracore::DeviceInfo> PadControlQir::getAudioDevices() {
  {
    std::lock_guard<std::mutex> hold(mediaLock_);
    if (!microphoneList.empty()) return microphoneList;
  }
  refreshAudioDeviceCache();
  std::lock_guard<std::mutex> hold(mediaLock_);
  return microphoneList;
}

void PadControlQir::setBlow(bool on) {
  toClient([on](qiracore::PhoneClient& c) { c.setBlow(on); });
}

void PadControlQir::screenshot(bool target) {
  toClient([target](qiracore::PhoneClient& c) { c.screenshot(target); });
}

void PadControlQir::onScreenshot(std::shared_ptr<qiracore::VideoFrame> frame) {
  if (!frame) return;
  // The save holds only the frame, so a session that ends meanwhile does not stop it.
  const std::string folder = utils::wideToUtf8(AppEnvironment::instance().screenshotDir().wstring());
  nbase::PostTask(kScreenshotThread, [frame, folder] { saveScreenshot(*frame, folder); });
}

// Returns the path written, or an empty string if the write failed.
std::string PadControlQir::saveScreenshot(const qiracore::VideoFrame& frame, const std::string& folder) {
  // Four bytes per pixel without padding: a width of 1080 gives 4320 bytes a row.
  const int stride = frame.width * 4;
  qiracore::VideoFrame converted(frame.width, frame.height);
  // libyuv names channels from the high end of the word, so ARGB lies in memory as B, G, R, A. The
  // PNG writer wants R, G, B, A, which libyuv calls ABGR; without this step red and blue would be
  // swapped.
  libyuv::ARGBToABGR(frame.data.get(), stride, converted.data.get(), stride, frame.width, frame.height);

  const std::string stamp = utils::wideToUtf8(utils::formatTimestampCompact());
  std::string path = folder + stamp + ".png";
  // Two shots in one millisecond would share a name; the later one must not replace the first.
  std::error_code ignored;
  // With an error code these calls do not throw. A folder that could not be created shows up as a
  // failed write below.
  std::filesystem::create_directories(folder, ignored);
  // If stamp.png exists, stamp_1.png is tried, then stamp_2.png, until a name is free.
  for (int n = 1; std::filesystem::exists(path, ignored); ++n) {
    path = folder + stamp + "_" + std::to_string(n) + ".png";
  }
  if (!stbi_write_png(path.c_str(), frame.width, frame.height, 4, converted.data.get(), stride)) {
    kavo::error("PadControlQir::onScreenshot write failed path={} width={} height={}", path, frame.width,
                frame.height);
    return std::string();
  }
  return path;
}
