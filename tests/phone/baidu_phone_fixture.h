#pragma once
// The Baidu phone window tests' world: the phone fixture with three running Baidu phones, a
// Volcano phone and an abnormal (oversold) Baidu phone in the session store, and the Baidu
// window's opening and closing.
#include "phone/pad_form_bd.h"
#include "phone_fixture.h"

namespace phone_test {

inline constexpr int kBaiduIds[] = {101, 201, 221};
inline constexpr int kVolcanoId = 102;
inline constexpr int kAbnormalBaiduId = 245;  // cvmStatus 114

class BaiduPhoneTest : public PhoneTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<PadInfo> baiduPad(int index = 0) { return pads_[index]; }
  std::shared_ptr<PadInfo> volcanoPad() { return volcano_; }
  std::shared_ptr<PadInfo> abnormalPad() { return abnormal_; }

  // Opens the window through its opening road and waits for it.
  PadFormBD* openBaidu(const std::shared_ptr<PadInfo>& pad);
  static PadFormBD* baiduWindowOf(int equipmentId);
  // Opens the window and waits until the phone's picture shows.
  PadFormBD* openPlaying(const std::shared_ptr<PadInfo>& pad);
  void closeBaidu(PadFormBD* window);
  // The "StreamEvent" records of a pad, oldest first.
  std::vector<Json::Value> streamRecords(const std::string& padCode) { return pageEvents("StreamEvent", padCode); }
  // Forgets the telemetry the service received so far.
  void serviceClearTelemetry();

  std::shared_ptr<PadInfo> pads_[3];
  std::shared_ptr<PadInfo> volcano_;
  std::shared_ptr<PadInfo> abnormal_;
};

}  // namespace phone_test
