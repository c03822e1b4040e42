/*
 * Adds the Baidu window tests' phones to the base fixture and opens, finds and closes their
 * windows. A window is looked up by its class name and equipment id, and opening and closing both
 * wait on that lookup while the event loop runs.
 */
#include "baidu_phone_fixture.h"

#include <httplib.h>

#include "core/app_environment.h"
#include "core/pad_info.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/command_line.h"
#include "service/service.h"

namespace phone_test {

void BaiduPhoneTest::SetUp() {
  PhoneTest::SetUp();
  for (int i = 0; i < 3; ++i) pads_[i] = addPad(kBaiduIds[i]);
  volcano_ = addPad(kVolcanoId);
  abnormal_ = addPad(kAbnormalBaiduId);
  for (auto& pad : pads_) pad->userId = kUser;
}

void BaiduPhoneTest::TearDown() {
  // Both overrides are undone here so that they do not reach the next test.
  AppEnvironment::setDebugEnvironmentForTesting(false);
  win::setCommandLineForTesting(std::nullopt);
  PhoneTest::TearDown();
}

void BaiduPhoneTest::serviceClearTelemetry() {
  httplib::SSLClient client("127.0.0.1", service_->port());
  client.set_ca_cert_path((service::certDir() / "ca.pem").string());
  client.Delete("/open/event/analysisLog/records");
}

PadFormBD* BaiduPhoneTest::baiduWindowOf(int equipmentId) {
  return dynamic_cast<PadFormBD*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(PadFormBD::kClassName, std::to_wstring(equipmentId)));
}

PadFormBD* BaiduPhoneTest::openBaidu(const std::shared_ptr<PadInfo>& pad) {
  PadFormBD::SingletonShowWithResolution(pad, services());
  // A time-out is not reported here; the lookup below then returns null.
  runUntil([&] { return baiduWindowOf(pad->equipmentId) != nullptr; });
  return baiduWindowOf(pad->equipmentId);
}

PadFormBD* BaiduPhoneTest::openPlaying(const std::shared_ptr<PadInfo>& pad) {
  PadFormBD* window = openBaidu(pad);
  EXPECT_NE(window, nullptr);
  if (!window) return nullptr;
  EXPECT_TRUE(runUntil([&] { return window->isFirstFrameShown(); })) << pad->padCode;
  return window;
}

void BaiduPhoneTest::closeBaidu(PadFormBD* window) {
  // Taken before closing, because the window may be gone while the wait still needs the id. A
  // window without a phone counts as id 0.
  const int id = window->padInfo() ? window->padInfo()->equipmentId : 0;
  window->Close(1);
  EXPECT_TRUE(runUntil([&] { return baiduWindowOf(id) == nullptr; }));
}

}  // namespace phone_test
