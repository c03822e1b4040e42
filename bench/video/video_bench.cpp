// The card boxes at scale, with the local service run as its own process:
// - 100 card boxes (50 Baidu, 50 Volcano) showing the 288 x 512, 10 fps previews of 100
//   simulated phones for 20 s: the client's CPU time against one single-threaded ffmpeg
//   decoding the same 100 recordings (concatenated) to nothing, over the same number of frames;
//   target ratio <= 1.3.
// - private bytes per box after 100 boxes of each kind have shown a frame, against the pictures
//   the boxes keep (pixel buffer, bitmap, and the Baidu display's frame buffer); target <= 1.25.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "service/service.h"
#include "tests/support/service_process.h"
#include "vendor_test_support.h"
#include "video/preview_diag.h"
#include "video/video_box.h"
#include "video/video_box_bd.h"

namespace {

constexpr int kBoxes = 100;  // half of each kind
constexpr int kSeconds = 20;
constexpr int kCardWidth = 180, kCardHeight = 320;

// kavo-service on its own ports with a generated fixture; stopped with the object.
class ServiceProcess {
 public:
  explicit ServiceProcess(int phones)
      : process_(KAVO_SERVICE_BINARY, {"--fixture", vendor_test::generatedFixture(phones, "1").string()}),
        port_(process_.port()) {
    auto t = baiduTokens({"GEN00001"});
    if (!t.empty()) linkPort_ = t[0].port;
  }
  struct Token {
    std::string pad, session;
    int port = 0;
  };
  std::vector<Token> baiduTokens(const std::vector<std::string>& pads) {
    Json::Value body;
    for (const auto& p : pads) body["instanceCodeList"].append(p);
    Json::Value reply = post("/quenvar/api/pcPadManage/getSingleToken", body);
    std::vector<Token> out;
    for (const auto& item : reply["data"]) {
      out.push_back({item["padCode"].asString(), item["sessionId"].asString(),
                     item["screenList"][0]["screenInfoList"][0]["screenPort"].asInt()});
    }
    return out;
  }
  std::string volcanoToken() {
    Json::Value body;
    body["userId"] = 10001;
    return post("/_test/volcanoToken", body)["data"].asString();
  }
  int linkPort() const { return linkPort_; }

 private:
  Json::Value post(const std::string& path, const Json::Value& body) {
    httplib::SSLClient client("127.0.0.1", port_);
    client.set_ca_cert_path((service::certDir() / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    auto res = client.Post(path, {{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}}, Json::FastWriter().write(body),
                           "application/json");
    Json::Value reply;
    if (res) Json::Reader().parse(res->body, reply);
    return reply;
  }
  test_support::ServiceProcess process_;
  int port_ = 0;
  int linkPort_ = 0;
};

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string padName(int i) {
  char code[16];
  std::snprintf(code, sizeof(code), "GEN%05d", i);
  return code;
}

class CountingBoxBD : public ui::VideoBoxBD {
 public:
  void onFrameReady() override {
    ++frames;
    VideoBoxBD::onFrameReady();
  }
  std::atomic<int> frames{0};
};

class CountingBox : public ui::VideoBox {
 public:
  void onFrame(vecommon::VeVideoFrame* frame) override {
    ++frames;
    VideoBox::onFrame(frame);
  }
  std::atomic<int> frames{0};
};

class QuietListener : public SWDataSourceListener {
 public:
  void onReconnecting(int) override {}
  void onConnected() override {}
  void onDisconnected(int, int) override {}
  void onDisconnected(int) override {}
  void onNetworkDelay(const char*) override {}
  void onControlVideo(int, int) override {}
  void onPadMessage(const char*, int) override {}
  void onVideoQualityChange(const char*) override {}
};

void BM_HundredCardBoxes(benchmark::State& state) {
  for (auto _ : state) {
    ServiceProcess service(kBoxes);
    if (service.linkPort() == 0) return state.SkipWithError("service did not start");
    std::vector<std::string> baiduPads, volcanoPads;
    for (int i = 1; i <= kBoxes; ++i) (i <= kBoxes / 2 ? baiduPads : volcanoPads).push_back(padName(i));
    auto tokens = service.baiduTokens(baiduPads);
    const std::string volcanoToken = service.volcanoToken();
    if (static_cast<int>(tokens.size()) != kBoxes / 2 || volcanoToken.empty()) {
      return state.SkipWithError("credentials missing");
    }
    auto folder = std::filesystem::temp_directory_path() / ("video-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    SWPlayer::recordStreamsTo(folder.string());
    QuietListener listener;
    std::vector<std::unique_ptr<CountingBoxBD>> baiduBoxes;
    std::vector<std::shared_ptr<SWPlayer>> players;
    for (const auto& t : tokens) {
      baiduBoxes.push_back(std::make_unique<CountingBoxBD>());
      baiduBoxes.back()->SetPos({0, 0, kCardWidth, kCardHeight});
      auto player = std::make_shared<SWPlayer>();
      player->setDisplay(baiduBoxes.back().get());
      auto source = std::make_shared<SWDataSource>(player->getId(), &listener);
      player->setDataSource(source);
      source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(t.port), 10001, t.session, t.pad, 0);
      source->setPlayParams("", -1, 288, 512, 10, 10, 512, 40, -1, -1, 0, 2, 0);
      source->setReconnectable(true);
      player->start();
      players.push_back(player);
    }
    SWPlayer::recordStreamsTo("");

    std::unique_ptr<VeCloudRender> engine(CreateVeCloudRenderX());
    engine->setLinkAddress("127.0.0.1", service.linkPort());
    engine->recordStreamsTo(folder.string());
    vecommon::ISessionListener quiet;
    std::vector<std::unique_ptr<CountingBox>> volcanoBoxes;
    std::vector<VolcanoEngineSession*> sessions;
    for (const auto& pad : volcanoPads) {
      volcanoBoxes.push_back(std::make_unique<CountingBox>());
      volcanoBoxes.back()->SetPos({0, 0, kCardWidth, kCardHeight});
      VolcanoSessionConfig config;
      config.externalSink = 1;
      config.autoRecycleSeconds = 1800;
      config.streamProfileId = 7513;  // the preview's 288 x 512 at 10 fps
      config.userId = "pc_machine_10001";
      config.token = volcanoToken.c_str();
      config.podId = pad.c_str();
      config.productId = "product";
      VolcanoEngineSession* session = engine->createSession(config, &quiet);
      session->setVideoSink(volcanoBoxes.back().get());
      session->startSession();
      sessions.push_back(session);
    }
    engine->recordStreamsTo("");

    auto framesOf = [&](std::vector<int>& out) {
      out.clear();
      for (const auto& b : baiduBoxes) out.push_back(b->frames);
      for (const auto& b : volcanoBoxes) out.push_back(b->frames);
    };
    std::vector<int> counts;
    vendor_test::waitUntil([&] {
      framesOf(counts);
      return std::all_of(counts.begin(), counts.end(), [](int n) { return n > 0; });
    }, std::chrono::seconds(30));
    std::vector<int> startCounts = counts;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const double clientCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    framesOf(counts);
    long windowFrames = 0;
    int worst = 1 << 30;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      windowFrames += counts[i] - startCounts[i];
      worst = std::min(worst, counts[i] - startCounts[i]);
    }
    for (auto* s : sessions) s->setVideoSink(nullptr), s->stopSession();
    for (auto& p : players) p->setDisplay(nullptr), p->stop();
    engine.reset();
    framesOf(counts);
    long recordedFrames = 0;
    for (int n : counts) recordedFrames += n;

    auto all = folder / "all.h264";
    {
      std::ofstream out(all, std::ios::binary);
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path() == all) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out << in.rdbuf();
      }
    }
    const double child0 = cpuSeconds(RUSAGE_CHILDREN);
    const std::string command = "ffmpeg -v error -threads 1 -i " + all.string() + " -f null - 2>/dev/null";
    const int rc = std::system(command.c_str());
    const double ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - child0;
    std::filesystem::remove_all(folder);
    if (rc != 0) return state.SkipWithError("ffmpeg failed");

    const double reference = ffmpegCpu * windowFrames / std::max(1L, recordedFrames);
    state.counters["client_cpu_s"] = clientCpu;
    state.counters["ffmpeg_cpu_s"] = reference;
    state.counters["ratio"] = reference > 0 ? clientCpu / reference : 0;
    state.counters["window_frames"] = static_cast<double>(windowFrames);
    state.counters["worst_box_frames"] = worst;
  }
}
BENCHMARK(BM_HundredCardBoxes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A Volcano frame over a picture of 288 x 512.
class StillFrame : public vecommon::VeVideoFrame {
 public:
  StillFrame() : pixels_(288 * 512 * 4 + 256, 0x80) {}
  std::int64_t timestampUs() const override { return 0; }
  int width() const override { return 288; }
  int height() const override { return 512; }
  int rotation() const override { return 0; }
  const std::uint8_t* data(int) const override { return pixels_.data(); }
  int stride(int) const override { return 288 * 4; }

 private:
  std::vector<std::uint8_t> pixels_;
};

void BM_PrivateBytesPerBox(benchmark::State& state) {
  for (auto _ : state) {
    phonelink::Picture picture;
    picture.width = 720;
    picture.height = 1280;
    picture.stride = 720 * 4;
    picture.bgra.assign(720 * 1280 * 4 + 256, 0x80);
    StillFrame frame;
    PreviewDiag& diag = PreviewDiag::instance();
    const MemorySample before = diag.sampleMemory();
    std::vector<std::unique_ptr<ui::VideoBox>> volcano;
    std::vector<std::unique_ptr<ui::VideoBoxBD>> baidu;
    for (int i = 0; i < kBoxes; ++i) {
      volcano.push_back(std::make_unique<ui::VideoBox>());
      volcano.back()->SetPos({0, 0, kCardWidth, kCardHeight});
      volcano.back()->onFrame(&frame);
      baidu.push_back(std::make_unique<ui::VideoBoxBD>());
      baidu.back()->SetPos({0, 0, kCardWidth, kCardHeight});
      baidu.back()->render(picture);
      baidu.back()->onFrameReady();
    }
    const MemorySample after = diag.sampleMemory();
    // What the boxes keep by design: the pixel buffer and the bitmap of each box, and the
    // frame buffer of each Baidu display (the card box's pixel buffer starts at 288 x 512).
    const double picture4 = 4.0;
    const double volcanoBytes = picture4 * kCardWidth * kCardHeight * 2;
    const double baiduBytes = picture4 * 288 * 512 * 2 + picture4 * kCardWidth * kCardHeight;
    const double expected = kBoxes * (volcanoBytes + baiduBytes);
    const double measured = static_cast<double>(after.privateBytes) - static_cast<double>(before.privateBytes);
    state.counters["private_bytes_per_box"] = measured / (2 * kBoxes);
    state.counters["picture_bytes_per_box"] = expected / (2 * kBoxes);
    state.counters["ratio"] = measured / expected;
    state.counters["gdi_objects"] = static_cast<double>(after.gdiObjects) - before.gdiObjects;
    int shown = 0;
    for (const auto& b : volcano) shown += b->picture().bitmap != nullptr;
    for (const auto& b : baidu) shown += b->picture().bitmap != nullptr;
    state.counters["boxes_showing"] = shown;
  }
}
BENCHMARK(BM_PrivateBytesPerBox)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
