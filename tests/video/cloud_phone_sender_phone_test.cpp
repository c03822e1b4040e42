// The local media sender end to end: a tone and a clip, sent through the Baidu player library's
// data source to a simulated Baidu phone, which decodes the sound and shows the camera picture.
#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "platform/vendor/baidu/sw_player.h"
#include "service/phones/simulated_phone.h"
#include "vendor_test_support.h"
#include "video/cloud_phone_sender.h"

namespace video_test {
namespace {

class ConnectedListener : public SWDataSourceListener {
 public:
  void onReconnecting(int) override {}
  void onConnected() override { connected = true; }
  void onDisconnected(int, int) override {}
  void onDisconnected(int) override {}
  void onNetworkDelay(const char*) override {}
  void onControlVideo(int, int) override {}
  void onPadMessage(const char*, int) override {}
  void onVideoQualityChange(const char*) override {}
  std::atomic<bool> connected{false};
};

// What the Baidu phone window does with the sender's data: hand it to its session's data source.
class DataSourceSender : public IDataSender {
 public:
  explicit DataSourceSender(std::shared_ptr<SWDataSource> source) : source_(std::move(source)) {}
  int sendAudioData(int kind, const char* data, int length) override {
    if (!data || length <= 0) return -1;
    source_->sendAudio(kind, data, length);
    return 0;
  }
  int sendVideoData(int kind, const char* data, int length) override {
    if (!data || length <= 0) return -1;
    source_->sendVideo(kind, data, length);
    return 0;
  }

 private:
  std::shared_ptr<SWDataSource> source_;
};

TEST(CloudPhoneSender, SoundAndCameraReachASimulatedBaiduPhone) {
  vendor_test::LinkService link;
  ConnectedListener listener;
  auto player = std::make_shared<SWPlayer>();
  auto source = std::make_shared<SWDataSource>(player->getId(), &listener);
  player->setDataSource(source);
  source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(link.linkPort()), 10001,
                         link.baiduSession(vendor_test::kUserId, vendor_test::kBaiduPad), vendor_test::kBaiduPad, 0);
  source->setPlayParams("", -1, 0, 0, 0, 0, 0, 40, -1, -1, 0, 2, 0);
  player->start();
  ASSERT_TRUE(vendor_test::waitUntil([&] { return listener.connected.load(); }, std::chrono::seconds(10)));

  testing::internal::CaptureStdout();
  DataSourceSender external(source);
  CloudPhoneSender sender(std::make_unique<ToneInput>(std::make_shared<ToneInput::State>()),
                          std::make_unique<ClipCamera>(std::make_shared<ClipCamera::State>()));
  sender.setExternalSender(&external);
  ASSERT_TRUE(sender.init(0, 1280, 720, 44100, 2)) << sender.getLastError();
  ASSERT_TRUE(sender.start()) << sender.getLastError();
  auto phone = link.phone(vendor_test::kBaiduPad);
  EXPECT_TRUE(vendor_test::waitUntil([&] {
    const auto media = phone->media();
    return media.audioFrames > 20 && media.cameraFrames > 10;
  }, std::chrono::seconds(20)));
  sender.stop();
  testing::internal::GetCapturedStdout();
  const auto media = phone->media();
  EXPECT_GT(media.audioPeak, 0.1f);  // the tone, decoded
  EXPECT_GT(phone->snapshot().cameraWidth, 0);  // the clip on the phone's screen
  player->stop();
}

}  // namespace
}  // namespace video_test
