// The vendor libraries against the service run as its own process:
// - 100 previews of 288 x 512 at 10 fps for 20 s: the client's CPU per stream against one
//   single-threaded ffmpeg decoding the 100 recordings (concatenated) to B,G,R,A, per stream;
//   target ratio <= 1.5, and every stream above 95 % of its frames.
// - touch-to-frame latency on a 720 x 1280 stream at 30 fps (200 touches), in frame intervals;
//   target median <= 2.
#include <benchmark/benchmark.h>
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
#include <mutex>
#include <thread>

#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "service/phones/phone_screen.h"
#include "service/service.h"
#include "tests/support/service_process.h"
#include "vendor_test_support.h"

namespace {

// Also the divisor of the per-stream CPU figures, and the number of tokens that must come back
// before any player is made.
constexpr int kPreviews = 100;
constexpr int kPreviewSeconds = 20;
// More touches than there are spots: with 70 spots, touch 70 is back at the first one, and no spot
// is used more than three times.
constexpr int kTouches = 200;

// kavo-service on its own ports with a generated fixture; stopped with the object.
class ServiceProcess {
 public:
  // The members are initialised in the order they are declared, so process_ is running before
  // port_ is read from it, and both are set before the body asks for a token.
  explicit ServiceProcess(int phones)
      : process_(KAVO_SERVICE_BINARY, {"--fixture", vendor_test::generatedFixture(phones, "1").string()}),
        port_(process_.port()) {
    // The link port comes with the tokens, as it does for the client.
    auto t = tokens({"GEN00001"});
    // When no token comes back linkPort_ stays 0, which both benchmarks take as a service that did
    // not start.
    if (!t.empty()) linkPort_ = t[0].port;
  }
  struct Token {
    std::string pad, session;
    int port = 0;
  };
  // Asks over TLS for the sessions of all the given pads in one request. A failed request, which
  // includes a server certificate that does not verify against ca.pem, gives an empty list, so
  // callers compare the size with what they asked for.
  std::vector<Token> tokens(const std::vector<std::string>& pads) {
    httplib::SSLClient client("127.0.0.1", port_);
    client.set_ca_cert_path((service::certDir() / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    Json::Value body;
    for (const auto& p : pads) body["instanceCodeList"].append(p);
    auto res = client.Post("/quenvar/api/pcPadManage/getSingleToken",
                           {{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}},
                           Json::FastWriter().write(body), "application/json");
    std::vector<Token> out;
    if (!res) return out;
    Json::Value reply;
    Json::Reader().parse(res->body, reply);
    for (const auto& item : reply["data"]) {
      // A level missing from the reply reads as a null value, so the port becomes 0.
      out.push_back({item["padCode"].asString(), item["sessionId"].asString(),
                     item["screenList"][0]["screenInfoList"][0]["screenPort"].asInt()});
    }
    return out;
  }
  int linkPort() const { return linkPort_; }

 private:
  test_support::ServiceProcess process_;
  int port_ = 0;
  int linkPort_ = 0;
};

// Pictures in an Annex B recording: x264 here makes one slice a picture.
int picturesIn(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  int pictures = 0;
  // Looks for the start code 00 00 01; the bound keeps the header byte after it inside the buffer.
  // The four-byte form 00 00 00 01 is found one position later, so it is counted once.
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      // The low five bits of the header byte are the NAL unit type: 0x65 gives 5 (IDR slice) and
      // 0x41 gives 1 (other slice), which count as pictures; 0x67 gives 7, a parameter set, which
      // does not.
      int type = bytes[i + 3] & 0x1f;
      if (type == 1 || type == 5) ++pictures;
      // With the loop's own step this lands on the header byte, past the start code.
      i += 2;
    }
  }
  return pictures;
}

// User plus system time so far, over all threads. RUSAGE_CHILDREN takes in a child only once it
// has ended and been waited for, so a difference around a finished command is that command's cost.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class CountingDisplay : public VideoDisplayWinBase {
 public:
  CountingDisplay() { setDstFormat(-1, 288, 512, 1); }
  void onOrientationChanged(int) override {}
  void onFrameReady() override { ++frames; }
  // Atomic, so the benchmark can read the count while frames are still being delivered.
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

void BM_HundredPreviews(benchmark::State& state) {
  for (auto _ : state) {
    ServiceProcess service(kPreviews);
    if (service.linkPort() == 0) return state.SkipWithError("service did not start");
    std::vector<std::string> pads;
    // Runs from GEN00001 to GEN00100, eight characters each; the first is the pad the service
    // wrapper uses to learn the link port.
    for (int i = 1; i <= kPreviews; ++i) {
      char code[16];
      std::snprintf(code, sizeof(code), "GEN%05d", i);
      pads.push_back(code);
    }
    auto tokens = service.tokens(pads);
    if (static_cast<int>(tokens.size()) != kPreviews) return state.SkipWithError("tokens missing");
    auto folder = std::filesystem::temp_directory_path() / ("vendor-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    SWPlayer::recordStreamsTo(folder.string());
    QuietListener listener;
    // The players are handed plain pointers to the displays and their sources one to the listener.
    // Declared after both, the players vector is destroyed before them.
    std::vector<std::unique_ptr<CountingDisplay>> displays;
    std::vector<std::shared_ptr<SWPlayer>> players;
    for (const auto& t : tokens) {
      displays.push_back(std::make_unique<CountingDisplay>());
      auto player = std::make_shared<SWPlayer>();
      player->setDisplay(displays.back().get());
      auto source = std::make_shared<SWDataSource>(player->getId(), &listener);
      player->setDataSource(source);
      source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(t.port), 10001, t.session, t.pad, 0);
      source->setPlayParams("", -1, 288, 512, 10, 10, 512, 40, -1, -1, 0, 2, 0);
      source->setReconnectable(true);
      player->start();
      players.push_back(player);
    }
    SWPlayer::recordStreamsTo("");
    // Measure once every stream is flowing.
    vendor_test::waitUntil([&] {
      return std::all_of(displays.begin(), displays.end(), [](const auto& d) { return d->frames > 0; });
    }, std::chrono::seconds(30));
    // Baseline counts, so frames delivered while the streams were starting stay out of the window.
    std::vector<int> startFrames;
    for (const auto& d : displays) startFrames.push_back(d->frames);
    // Read after the wait for first frames, so connecting and starting are not charged to the
    // client. The service runs in a process of its own and is not in this figure.
    double cpu0 = cpuSeconds(RUSAGE_SELF);
    std::this_thread::sleep_for(std::chrono::seconds(kPreviewSeconds));
    double clientCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    // Above any count a stream can reach in the window, so the first stream always replaces it.
    int worst = 1 << 30;
    long windowFrames = 0;
    for (std::size_t i = 0; i < displays.size(); ++i) {
      int got = displays[i]->frames - startFrames[i];
      worst = std::min(worst, got);
      windowFrames += got;
    }
    for (auto& p : players) p->stop();
    // The recordings also hold the frames before and after the window.
    long recordedFrames = 0;
    for (const auto& d : displays) recordedFrames += d->frames;

    // What the client delivered of what reached it, per stream (recorded as received).
    double worstReceived = 1;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        // True unless the name begins with the pad and a dash; this ties a recording to the
        // display at the same index as its token.
        if (e.path().filename().string().rfind(tokens[i].pad + "-", 0) != 0) continue;
        int received = picturesIn(e.path());
        if (received > 0) worstReceived = std::min(worstReceived, displays[i]->frames / double(received));
      }
    }
    auto all = folder / "all.h264";
    {
      // The inner block closes the joined file, so everything is written out before ffmpeg opens
      // it. Annex B streams can be joined end to end because each unit carries its own start code.
      std::ofstream out(all, std::ios::binary);
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        // The joined file lies in the folder being listed, so it must not be copied into itself.
        if (e.path() == all) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out << in.rdbuf();
      }
    }
    double child0 = cpuSeconds(RUSAGE_CHILDREN);
    std::string command = "ffmpeg -v error -threads 1 -i " + all.string() + " -f rawvideo -pix_fmt bgra -y /dev/null";
    // Returns only when the command has ended, which is what brings its CPU time into the
    // children's total read next.
    int rc = std::system(command.c_str());
    double ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - child0;
    // Done before the result is checked, so the folder goes away when ffmpeg fails too.
    std::filesystem::remove_all(folder);
    if (rc != 0) return state.SkipWithError("ffmpeg failed");

    // Per stream over the same number of frames: the client's window against ffmpeg's whole run.
    double perStream = clientCpu / kPreviews;
    // Scales ffmpeg's cost down to the window's frames. With 50 s of CPU, 25000 frames in all and
    // 20000 in the window: 50 / 100 * 20000 / 25000 = 0.4 s per stream. A client at 0.52 s would
    // then have a ratio of 1.3. The floor of 1 avoids dividing by zero.
    double reference = ffmpegCpu / kPreviews * windowFrames / std::max(1L, recordedFrames);
    state.counters["client_cpu_s_per_stream"] = perStream;
    state.counters["ffmpeg_cpu_s_per_stream"] = reference;
    state.counters["ratio"] = reference > 0 ? perStream / reference : 0;
    // Out of 20 * 10 = 200 frames due, so a worst stream with 190 gives 0.95.
    state.counters["worst_stream_frame_share"] = worst / double(kPreviewSeconds * 10);
    state.counters["worst_stream_received_share"] = worstReceived;
  }
}
BENCHMARK(BM_HundredPreviews)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Spots far enough apart that traces never overlap; a spot is used again after its trace faded.
std::vector<std::pair<int, int>> spots() {
  std::vector<std::pair<int, int>> out;
  // Ten rows, y 200 to 1100, by seven columns, x 60 to 660, make 70 spots.
  for (int y = 200; y < 1200; y += 100) {
    for (int x = 60; x < 700; x += 100) out.push_back({x, y});
  }
  return out;
}

// Times one touch at a time: arm() notes the spot and the moment, onFrame() looks for the trace
// there in each frame and stops the clock, and done() is polled for the result. The lock covers
// what the three share.
class LatencySink : public qiracore::VideoRenderSink, public qiracore::SessionObserver {
 public:
  void onFrame(std::shared_ptr<qiracore::VideoFrame> f) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++frames;
    // Frames are counted even when no touch is pending. Those of another width are not searched,
    // since the spots are in coordinates of a 720-wide picture.
    if (!waiting_ || f->width != 720) return;
    if (vendor_test::traceAt(f->data.get(), f->width * 4, x_, y_, 0)) {
      // Taken as the frame arrives, so the polling interval of the waiting side adds nothing to
      // the latency.
      latency_ = std::chrono::steady_clock::now() - sent_;
      waiting_ = false;
    }
  }
  void arm(int x, int y) {
    std::lock_guard<std::mutex> hold(lock_);
    x_ = x, y_ = y;
    waiting_ = true;
    sent_ = std::chrono::steady_clock::now();
  }
  // The latency belongs to the last armed touch only when this returns true; before that it still
  // holds the earlier value.
  bool done(std::chrono::steady_clock::duration& latency) {
    std::lock_guard<std::mutex> hold(lock_);
    latency = latency_;
    return !waiting_;
  }
  void onWSStatus(const std::string&) override {}
  void onConnected() override {}
  void onDisconnected() override {}
  void onClose() override {}
  void onRemoteRotation(int, int, int) override {}
  void onClipboardMessage(const std::string&) override {}
  void onFirstVideoFrame() override {}
  void onScreenshot(std::shared_ptr<qiracore::VideoFrame>) override {}
  void onNetworkDelay(int) override {}
  void onIdleTimeout() override {}
  void onError(int, const std::string&) override {}
  void onCameraChanged(bool, bool) override {}
  void onMicrophoneChanged(bool) override {}
  void onInjectVideoStreamResult(int, int, int, const std::string&) override {}
  void onInjectVideoStats(const std::string&) override {}
  void onVideoCaptureResult(int, const std::string&) override {}
  void onAudioCaptureResult(int, const std::string&) override {}
  void onImeInputState(bool, int) override {}
  void onCommandResult(int, const std::string&) override {}
  std::atomic<int> frames{0};

 private:
  std::mutex lock_;
  bool waiting_ = false;
  int x_ = 0, y_ = 0;
  std::chrono::steady_clock::time_point sent_;
  std::chrono::steady_clock::duration latency_{};
};

void BM_TouchToFrame(benchmark::State& state) {
  for (auto _ : state) {
    ServiceProcess service(1);
    if (service.linkPort() == 0) return state.SkipWithError("service did not start");
    qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", service.linkPort());
    // Declared before the client, which is given pointers to it, so it is destroyed after the
    // client.
    LatencySink sink;
    std::unique_ptr<qiracore::PhoneClient> client(qiracore::QiracoreEngine::instance()->createPhoneClient());
    client->setSessionObserver(&sink);
    client->setVideoSink(&sink);
    qiracore::SessionConfig config;
    config.padCode = "GEN00001";
    config.userId = vendor_test::qiracoreClientId(10001);
    config.resolution = 15, config.frameRate = 8, config.bitRate = 3;  // 720 x 1280, 30 fps
    client->start(config);
    // Touches begin only once frames are flowing, so stream start-up is not counted as latency.
    if (!vendor_test::waitUntil([&] { return sink.frames > 10; }, std::chrono::seconds(10))) {
      return state.SkipWithError("no stream");
    }
    auto places = spots();
    std::vector<double> intervals;
    // About 33.3 ms, so a latency of 50 ms counts as 1.5 intervals.
    const double frameMs = 1000.0 / 30;
    for (int i = 0; i < kTouches; ++i) {
      auto [x, y] = places[static_cast<std::size_t>(i) % places.size()];
      // Armed before the touch is sent, otherwise a quick frame could arrive with nothing waiting
      // for it.
      sink.arm(x, y);
      client->sendTouch(0, x, y, 720, 1280);
      std::chrono::steady_clock::duration latency{};
      // A touch not seen within 2 s adds no interval; touches_seen tells how many the median and
      // p95 rest on.
      if (!vendor_test::waitUntil([&] { return sink.done(latency); }, std::chrono::seconds(2))) continue;
      client->sendTouch(2, x, y, 720, 1280);
      intervals.push_back(std::chrono::duration<double, std::milli>(latency).count() / frameMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    client->stop();
    if (intervals.empty()) return state.SkipWithError("no touch seen");
    std::sort(intervals.begin(), intervals.end());
    state.counters["touches_seen"] = static_cast<double>(intervals.size());
    state.counters["median_frames"] = intervals[intervals.size() / 2];
    // With 200 intervals this is index 190 and the median index 100. The index stays below the
    // size for any non-empty list.
    state.counters["p95_frames"] = intervals[intervals.size() * 95 / 100];
  }
}
BENCHMARK(BM_TouchToFrame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
