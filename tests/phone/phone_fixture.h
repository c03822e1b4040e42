#pragma once
// The world of the phone window tests: a fresh data folder, worker threads by id, the local
// service in process with its simulated phones and phone link, an API manager and a telemetry
// reporter aimed at it, the headless kit over the program's resources, user 10001 signed in
// with the device records of the service's phones, and a hand-moved clock for posted delays.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/pad_info.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_form_ve.h"
#include "platform/base/clock.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/headless/driver.h"
#include "tests/support/id_thread.h"

class HttpManager;
class LaunchStateTracker;
class PadControlVe;
class QualitySession;
class TelemetryPost;
class TelemetryReporter;

namespace service {
class Service;
}

namespace phone_test {

inline constexpr std::int64_t kUser = 10001;
// The fixture's running Qiracore phone, and others of the same account.
inline constexpr int kQirId = 104;
inline constexpr const char* kQirPad = "QR0000104";
// The fixture's running Volcano phones: types "2" and "4".
inline constexpr int kVeId = 102;
inline constexpr const char* kVePad = "VE0000102";
inline constexpr int kVeId4 = 103;
inline constexpr const char* kVePad4 = "VE0000103";

using test_support::IdThread;

class PhoneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void advance(std::chrono::milliseconds delta);
  // Waits until every worker has run what was posted to it before now (a request waiting for
  // its reply included) and the UI thread has run what they posted back.
  bool drain();

  PhoneWindowServices services() const;
  // The record of a phone of the service fixture (status and state as the fixture has them),
  // entered in the session store.
  std::shared_ptr<PadInfo> addPad(int equipmentId);
  // Opens the Qiracore window of the record through its opening road and waits for it.
  PadFormQir* openWindow(const std::shared_ptr<PadInfo>& pad);
  PadFormQir* windowOf(int equipmentId);
  // Closes a window and waits until it is gone.
  void closeWindow(PadFormQir* window);
  bool playing(PadFormQir* window);

  // The Volcano side: the device's session kept in the session store as the main window keeps
  // it for the card, and its window opened through its opening road.
  std::shared_ptr<PadControlVe> addVolcanoSession(const std::shared_ptr<PadInfo>& pad);
  PadFormVE* openVeWindow(const std::shared_ptr<PadInfo>& pad);
  PadFormVE* veWindowOf(int equipmentId);
  // Waits for the first frame (the loading mask gone).
  bool playing(PadFormVE* window);
  void closeVeWindow(PadFormVE* window);

  // The texts of the open message boxes and toasts.
  static std::vector<std::wstring> noticeTexts();
  static bool hasNotice(const std::wstring& text);
  // Answers the newest open message box with that button.
  static bool answerBox(int button);

  // The service: a test route, a recorded list, the requests to a path, the page events sent.
  bool postService(const std::string& path, const Json::Value& body);
  Json::Value getService(const std::string& path);
  std::vector<std::string> requestBodies(const std::string& apiPath);
  std::vector<Json::Value> pageEvents(const std::string& eventId, const std::string& padCode);
  void setSwitch(const std::string& apiPath, int status, const std::string& body);
  void clearSwitches();
  std::vector<std::string> streamEvents(const std::string& padCode);

  nbase::ManualClock clock_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<IdThread>> workers_;
  ui::HeadlessBackend* backend_ = nullptr;

  static service::Service* service_;
  static HttpManager* http_;
  static TelemetryPost* post_;
  static QualitySession* quality_;
  static LaunchStateTracker* tracker_;
  static TelemetryReporter* reporter_;
};

}  // namespace phone_test
