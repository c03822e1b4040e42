#pragma once
// The world of the Baidu session tests: the local service in-process with Baidu phones
// ("BD0000101" and "GEN00001" to "GEN00004"), an API manager aimed at it, worker threads 1 to
// 18 (15 to 18 are the video threads), a headless UI thread, the device records in the session
// data store, and a phone window and a card box that keep what they are given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pad_info.h"
#include "phone/pad_form_base.h"
#include "platform/vendor/baidu/sw_player.h"
#include "session/pad_control_bd.h"
#include "session_fixture.h"
#include "vendor_test_support.h"

#include "net/http_manager.h"

namespace session_test {

inline constexpr const char* kBaiduPad = "BD0000101";
inline constexpr int kBaiduId = 101;

// A display that counts the pictures the library puts into its buffer.
class KeepingDisplay : public VideoDisplayWinBase {
 public:
  KeepingDisplay() { setDstFormat(-1, 360, 640, 0); }
  void onOrientationChanged(int) override {}
  void onFrameReady() override { ++frames; }
  std::atomic<int> frames{0};
};

// A Baidu phone window as its session sees it, recording each callback.
class BaiduWindow : public PadFormBase {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"sync_filter_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadFormBD"; }

  void onSuccessCb() override;
  void onErrorCb(int code, const std::wstring& message, void* data) override;
  void onErrorCb(int code) override { add("disconnected " + std::to_string(code)); }
  void onClipboardCb(const std::string& text) override { add("clipboard " + text); }
  void onDelayTimeCb(int ms) override;
  void onFirstFrame() override { add("first frame"); }
  VideoDisplay* getVideoDisplay() override { return &display; }

  bool has(const std::string& call);
  int count(const std::string& call);
  int threadOf(const std::string& call);
  void* lastErrorData() const { return errorData_.load(); }

  KeepingDisplay display;
  // Runs inside onSuccessCb, on the library's thread.
  std::function<void()> onSuccess;

 private:
  void add(const std::string& call);
  std::mutex lock_;
  std::vector<std::pair<std::string, int>> calls_;
  std::atomic<void*> errorData_{nullptr};
};

class BaiduSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits the time, pumping the UI thread, and says whether never() stayed false.
  bool stays(const std::function<bool()>& never, std::chrono::milliseconds time = std::chrono::milliseconds(600));

  // A record of the session data store (type "1", user kUser) for the pad.
  std::shared_ptr<PadInfo> baiduPad(const std::string& padCode = kBaiduPad, int id = kBaiduId, int status = 1,
                                    int cvmStatus = 100);
  // Issues a session id at the service and writes it with the screen (preview) or control
  // address of the phone link into the record.
  void givePreviewToken(PadInfo& pad);
  void giveControlToken(PadInfo& pad, bool cachedOnly = false);
  std::shared_ptr<PadControlBD> session(const std::shared_ptr<PadInfo>& pad);
  // An unmuted preview, connected.
  std::shared_ptr<PadControlBD> connectedPreview(const std::string& padCode = kBaiduPad, int id = kBaiduId);
  // A large flow (bound to window when given), connected.
  std::shared_ptr<PadControlBD> connectedLarge(BaiduWindow* window = nullptr, const std::string& padCode = kBaiduPad,
                                               int id = kBaiduId);

  std::vector<std::string> inputs(const std::string& padCode = kBaiduPad);
  bool inputSeen(const std::string& line, const std::string& padCode = kBaiduPad);
  std::vector<phonelink::Hello> hellos(const std::string& padCode = kBaiduPad);
  int streams(const std::string& padCode, phonelink::Role role);
  int tokenRequests();
  std::vector<Json::Value> tokenBodies();
  bool postService(const std::string& path, const Json::Value& body = Json::Value(Json::objectValue));

  static vendor_test::LinkService* service_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<IdThread>> workers_;
  std::unique_ptr<HttpManager> http_;
};

}  // namespace session_test
