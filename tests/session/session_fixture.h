#pragma once
// The world of the session tests: a fresh data folder, the worker threads by id, a headless UI
// thread, the local service in-process with its simulated phones and telemetry endpoint, the
// Qiracore engine aimed at it, the log lines the sessions write, and a Qiracore phone window
// that records its callbacks and keeps the frames its renderer is given.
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
#include "phone/pad_form_qir.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/headless/driver.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "session/pad_control_qir.h"
#include "tests/support/id_thread.h"

class LaunchStateTracker;
class QualitySession;
class TelemetryPost;
class TelemetryReporter;

namespace vendor_test {
class LinkService;
}

namespace session_test {

inline constexpr const char* kPad = "QR0000104";
inline constexpr const char* kOtherPad = "GEN00001";
inline constexpr const char* kOtherUsersPad = "OTHER0001";  // another user's phone
inline constexpr std::int64_t kUser = 10001;

using test_support::IdThread;

// Every log line written since clear(), at every level.
class LogLines {
 public:
  static LogLines& instance();
  void install();
  void clear();
  void add(const std::string& line, bool error);
  int count(const std::string& part);
  int errorCount(const std::string& part);
  std::vector<std::string> matching(const std::string& part);

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, bool>> lines_;
};

// A renderer that keeps the frames it is given.
class KeepingRenderer : public qiracore::VideoRenderSink {
 public:
  void onFrame(std::shared_ptr<qiracore::VideoFrame> frame) override;
  int frames();
  int lastWidth();

 private:
  std::mutex lock_;
  int frames_ = 0;
  std::shared_ptr<qiracore::VideoFrame> last_;
};

// A Qiracore phone window as its session sees it, recording each callback with its thread.
class RecordingForm : public PadFormQir {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"sync_filter_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadFormQir"; }
  qiracore::VideoRenderSink* getRenderer() override { return &renderer; }

  void onSuccessCb() override { add("success"); }
  void onErrorCb(int code, const std::wstring& message, void*) override;
  void onClipboardCb(const std::string& text) override { add("clipboard " + text); }
  void onScreenRotation(int degrees) override { add("rotation " + std::to_string(degrees)); }
  void onDelayTimeCb(int) override {}
  void onFirstFrame() override { add("first frame"); }

  bool has(const std::string& call);
  // The framework thread id the call ran on, or -2 when it never came.
  int threadOf(const std::string& call);
  std::vector<std::string> calls();

  KeepingRenderer renderer;

 private:
  void add(const std::string& call);
  std::mutex lock_;
  std::vector<std::pair<std::string, int>> calls_;
};

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Pumps the UI thread until done() holds or the time is up.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::shared_ptr<PadInfo> pad(const std::string& padCode = kPad, int status = 1, int cvmStatus = 100);
  std::unique_ptr<PadControlQir> session(std::shared_ptr<PadInfo> info, PadFormBase* window);
  // A session of the window started and streaming.
  std::unique_ptr<PadControlQir> running(RecordingForm& window, const std::string& padCode = kPad);

  // The test routes of the phones and the telemetry the service received.
  bool postService(const std::string& path, const Json::Value& body);
  bool deleteService(const std::string& path);
  Json::Value getService(const std::string& path);
  // Params of every "phone_play" the service received for the pad.
  std::vector<Json::Value> playEvents(const std::string& padCode = kPad);
  std::vector<std::string> phoneInputs(const std::string& padCode = kPad);
  Json::Value phoneHellos(const std::string& padCode = kPad);
  int phoneStreams(const std::string& padCode = kPad);
  void clearTelemetry();

  static vendor_test::LinkService* service_;
  static TelemetryPost* post_;
  static QualitySession* quality_;
  static LaunchStateTracker* tracker_;
  static TelemetryReporter* reporter_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<IdThread>> workers_;
};

}  // namespace session_test
