#pragma once
// The world of the Volcano session tests: the local service in-process with its simulated
// phones (and a few hundred generated Volcano phones of supplier type "2"), the engine holder
// aimed at it, the worker and video threads by id, a headless UI thread, a hand-moved clock
// for the delayed work, the logged-in user with the service's Volcano credentials, and a
// Volcano phone window that records its callbacks.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pad_info.h"
#include "phone/pad_form_ve.h"
#include "platform/base/clock.h"
#include "platform/kit/headless/driver.h"
#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "session/pad_control_ve.h"
#include "session_fixture.h"

namespace vendor_test {
class LinkService;
}

namespace volcano_test {

using session_test::LogLines;

inline constexpr const char* kPad2 = "VE0000102";        // supplier type "2", the user's
inline constexpr const char* kPad4 = "VE0000103";        // supplier type "4", the user's
inline constexpr const char* kAuthorised = "BD0000266";  // type "2", authorised to the user (type 2)
inline constexpr const char* kAuthorisedType1 = "BD0000268";  // type "2", authorisation type 1
inline constexpr std::int64_t kUser = 10001;
inline constexpr int kGenerated = 110;  // "GEN00001"... of supplier type "2"

std::string genPad(int i);

// A sink that counts the frames it is given.
class CountingSink : public vecommon::VeExternalVideoSink {
 public:
  void onFrame(vecommon::VeVideoFrame* frame) override;
  int frames() const { return frames_.load(); }

 private:
  std::atomic<int> frames_{0};
};

// The window's renderer as the sessions meet it: a Baidu display and a Volcano sink in one.
class WindowDisplay : public CountingSink, public VideoDisplay {
 public:
  void setLogId(unsigned) override {}
  void onOrientationChanged(int) override {}
  void render(const phonelink::DecodedPicture&) override {}
  void onFrameReady() override {}
};

// A Volcano phone window as its session sees it, recording each callback with its thread.
class RecordingVeForm : public PadFormVE {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"sync_filter_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadFormVE"; }
  VideoDisplay* getVideoDisplay() override { return &display; }

  void onSuccessCb() override { add("success"); }
  void onErrorCb(int code, const std::wstring&, void*) override { add("error " + std::to_string(code)); }
  void onErrorCb(int code) override { add("error " + std::to_string(code)); }
  void onScreenShotCb(const std::string& text) override { add("screenshot " + text); }
  void onClipboardCb(const std::string& text) override { add("clipboard " + text); }
  void onScreenRotation(int degrees) override { add("rotation " + std::to_string(degrees)); }
  void onDelayTimeCb(int) override { delays.fetch_add(1); }
  void onFirstFrame() override { add("first frame"); }
  void onMicrophoneRecovery(bool active, bool success, const std::string& message) override;
  void onRemoteAudioStartRequested() override { add("remote audio start"); }
  void onRemoteAudioStopRequested() override { add("remote audio stop"); }

  bool has(const std::string& call);
  int count(const std::string& prefix);
  int threadOf(const std::string& call);
  std::vector<std::string> calls();
  // The calls that begin with the prefix, in order.
  std::vector<std::string> callsStartingWith(const std::string& prefix);

  WindowDisplay display;
  std::atomic<int> delays{0};

 private:
  void add(const std::string& call);
  std::mutex lock_;
  std::vector<std::pair<std::string, int>> calls_;
};

class VolcanoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startService(kGenerated); }
  static void TearDownTestSuite();
  // The service with this many generated phones; a suite that needs more starts its own.
  static void startService(int generatedPhones);
  void SetUp() override;
  void TearDown() override;

  // Pumps the UI thread until done() holds or the time is up.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Moves the hand clock and gives the work that became due a moment to run.
  void advance(std::chrono::milliseconds delta);

  std::shared_ptr<PadInfo> pad(const std::string& padCode, const std::string& supplierType = "2", int status = 1,
                               int cvmStatus = 100);
  // Registers the pad in the session store's tables (list order as given).
  void listPads(const std::vector<std::shared_ptr<PadInfo>>& pads);
  std::shared_ptr<PadControlVe> session(std::shared_ptr<PadInfo> info, PadFormBase* window = nullptr,
                                        KAVOBatchControl* batch = nullptr);
  // A session of the window started and joined.
  std::shared_ptr<PadControlVe> joined(RecordingVeForm& window, const std::string& padCode = kPad2,
                                       const std::string& supplierType = "2");
  // Fresh credential sets for both types from the service, as the main window stores them.
  void issueCredentials();

  bool postService(const std::string& path, const Json::Value& body);
  Json::Value getService(const std::string& path);
  Json::Value phoneHellos(const std::string& padCode);
  std::vector<std::string> phoneInputs(const std::string& padCode);
  int phoneStreams(const std::string& padCode);
  bool phoneInputHas(const std::string& padCode, const std::string& line);

  static vendor_test::LinkService* service_;
  nbase::ManualClock clock_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<session_test::IdThread>> workers_;
};

}  // namespace volcano_test
