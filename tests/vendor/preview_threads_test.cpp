// A grid of previews, as the main window shows them: a hundred Volcano sessions and a hundred
// Baidu sources run on the link's fixed pools, and stopping them leaves them reusable.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/link/event_loop.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "vendor_test_support.h"

namespace vendor_test {
namespace {

// Threads of this process, less the service's: it runs in-process here, its request pools
// start a while after it listens, and it keeps an encoder per stream; all are named so.
std::vector<std::string> clientThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "phone-stream" && name.rfind("service-", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
int clientThreads() { return static_cast<int>(clientThreadNames().size()); }
std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const auto& n : names) all += n + " ";
  return all;
}

std::string generatedPad(int i) {
  char code[16];
  std::snprintf(code, sizeof(code), "GEN%05d", i);
  return code;
}

// Counts what a whole grid reports.
struct GridEvents : vecommon::ISessionListener, SWDataSourceListener {
  std::atomic<int> joined{0}, connected{0}, failed{0};
  // Volcano
  void onError(int, const char*) override { ++failed; }
  void onPodJoined(const char*) override { ++joined; }
  // Baidu
  void onReconnecting(int) override {}
  void onConnected() override { ++connected; }
  void onDisconnected(int, int) override { ++failed; }
  void onDisconnected(int) override { ++failed; }
  void onNetworkDelay(const char*) override {}
  void onControlVideo(int, int) override {}
  void onPadMessage(const char*, int) override {}
  void onVideoQualityChange(const char*) override {}
};

class PreviewGrid {
 public:
  PreviewGrid(int count, LinkService& volcanoPhones, LinkService& baiduPhones) {
    engine_ = CreateVeCloudRenderX();
    engine_->setLinkAddress("127.0.0.1", volcanoPhones.linkPort());
    const std::string token = volcanoPhones.volcanoToken(kUserId);
    const std::string user = "pc_machine_10001", product = "product";
    for (int i = 1; i <= count; ++i) {
      const std::string pod = generatedPad(i);
      VolcanoSessionConfig config;
      config.externalSink = 1;
      config.autoRecycleSeconds = 1800;
      config.streamProfileId = 7513;  // the preview level
      config.userId = user.c_str();
      config.token = token.c_str();
      config.podId = pod.c_str();
      config.productId = product.c_str();
      sessions_.push_back(engine_->createSession(config, &events));
      sessions_.back()->startSession();

      auto player = std::make_shared<SWPlayer>();
      auto source = std::make_shared<SWDataSource>(player->getId(), &events);
      player->setDataSource(source);
      source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(baiduPhones.linkPort()), 10001,
                             baiduPhones.baiduSession(kUserId, pod), pod, 0);
      source->setPlayParams("", -1, 144, 256, 1, 1, 200, 40, -1, -1, 0, 2, 0);
      player->start();
      players_.push_back(std::move(player));
    }
  }
  ~PreviewGrid() {
    for (auto& player : players_) player->stop();
    for (auto* session : sessions_) session->stopSession();
    delete engine_;
  }
  bool allUp(int count) {
    return waitUntil([&] { return events.joined == count && events.connected == count; },
                     std::chrono::seconds(30));
  }

  GridEvents events;

 private:
  VeCloudRender* engine_ = nullptr;
  std::vector<VolcanoEngineSession*> sessions_;
  std::vector<std::shared_ptr<SWPlayer>> players_;
};

TEST(PreviewThreads, AHundredVolcanoSessionsAndBaiduSourcesAddNoThreadBeyondTheFixedPools) {
  constexpr int kPreviews = 100;
  LinkService volcanoPhones(kPreviews, "2"), baiduPhones(kPreviews, "1");
  int before = 0;
  std::string beforeNames;
  {
    // One of each starts every shared pool before the count is taken.
    PreviewGrid warm(1, volcanoPhones, baiduPhones);
    ASSERT_TRUE(warm.allUp(1));
    ASSERT_TRUE(waitUntil([] { return phonelink::EventLoop::shared().started(); }));
    before = clientThreads();
    beforeNames = joined(clientThreadNames());
  }
  for (int round = 0; round < 2; ++round) {
    PreviewGrid grid(kPreviews, volcanoPhones, baiduPhones);
    ASSERT_TRUE(grid.allUp(kPreviews)) << "round " << round << ": " << grid.events.joined << " joined, "
                                       << grid.events.connected << " connected";
    EXPECT_EQ(grid.events.failed, 0);
    // A thread per preview would be two hundred more. The service's stream threads start on the
    // link's threads and carry their name until they run: a busy machine may show a few so.
    EXPECT_TRUE(waitUntil([&] { return clientThreads() <= before + 2; }))
        << "round " << round << ": " << joined(clientThreadNames()) << "\nbefore: " << beforeNames;
  }
  // Stopped previews leave nothing running behind them.
  EXPECT_TRUE(waitUntil([&] { return clientThreads() <= before + 2; }));
}

}  // namespace
}  // namespace vendor_test
