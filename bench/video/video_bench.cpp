// The card boxes at scale, with the local service run as its own process (its CPU not counted):
// - BM_CardPreviews/<previews>/<Volcano profile>: half Baidu previews (288 x 512, 10 fps), half
//   Volcano previews at the given stream profile through a preview batch, as the cards take them,
//   every box in a real window (run under xvfb-run). The streams are first recorded for a few
//   seconds; then, with nothing recorded, the client's CPU time over 20 s is set against a
//   reference in the same run: one thread decoding the recorded streams with libavcodec and
//   converting one picture per second of each stream to the card's size in B,G,R,A, scaled to
//   the frames the client decoded meanwhile.
//   Target ratio <= 1.5; every card shows >= 95 % of the pictures its throttle allows; threads
//   and resident memory per preview are reported, and how often the client's threads slept per frame.
// - private bytes per box after 100 boxes of each kind have shown a frame, against the pictures
//   the boxes keep (pixel buffer, bitmap, and the Baidu display's frame buffer); target <= 1.25.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/window.h"
#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "service/service.h"
#include "tests/support/service_process.h"
#include "vendor_test_support.h"
#include "video/preview_diag.h"
#include "video/video_box.h"
#include "video/video_box_bd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kBoxes = 100;  // half of each kind
constexpr int kSeconds = 20;
constexpr int kRecordSeconds = 6;
constexpr int kCardWidth = 180, kCardHeight = 320;
// The window's grid: cards at a quarter of their size keep 300 of them on one screen.
constexpr int kGridCardWidth = 90, kGridCardHeight = 160, kGridColumns = 20;
constexpr int kBaiduFps = 10;

// kavo-service on its own ports with a generated fixture; stopped with the object.
class ServiceProcess {
 public:
  explicit ServiceProcess(int phones)
      : process_(KAVO_SERVICE_BINARY, {"--fixture", vendor_test::generatedFixture(phones, "1").string()}, true),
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

// The times the client's threads went to sleep: a thread woken per frame costs more than its work.
long sleeps() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int processThreads() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * sysconf(_SC_PAGESIZE);
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

std::string padName(int i) {
  char code[16];
  std::snprintf(code, sizeof(code), "GEN%05d", i);
  return code;
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The UI loop runs as the program's does: it sleeps until an event, a posted task or the end,
// never waking on a timer of its own (that would be the bench's CPU, not the client's).
void pumpFor(std::chrono::milliseconds time) {
  bool over = false;
  g_timeout_add(
      static_cast<guint>(time.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pumpFor(std::chrono::milliseconds(20));
  }
  return true;
}

// What a card box is offered and what it takes. The throttle a box applies is run again over
// the offer times, to know how many pictures it allows; it starts from the last offer the box
// took before the count began, as the box's own throttle does.
struct Tally {
  void offered() {
    std::lock_guard<std::mutex> hold(lock);
    offers.push_back(nowUs());
  }
  // The newest offer was the one taken.
  void granted() {
    std::lock_guard<std::mutex> hold(lock);
    if (!offers.empty()) lastGranted = offers.back();
  }
  void taken() { ++shown; }
  void clear() {
    std::lock_guard<std::mutex> hold(lock);
    offers.clear();
    shown = 0;
    grantedBefore = lastGranted;
  }
  int allowed(std::int64_t intervalUs) {
    std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    std::int64_t last = grantedBefore.value_or(-intervalUs);
    for (std::int64_t t : offers) {
      if (t - last >= intervalUs) ++n, last = t;
    }
    return n;
  }
  int frames() {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(offers.size());
  }
  std::mutex lock;
  std::vector<std::int64_t> offers;
  std::optional<std::int64_t> lastGranted, grantedBefore;
  std::atomic<int> shown{0};
};

class CountingBoxBD : public ui::VideoBoxBD {
 public:
  void onFrameReady() override {
    tally.offered();
    VideoBoxBD::onFrameReady();
  }
  // Called by onFrameReady for the frame offered last, when its throttle lets it through.
  void updateBitmap() override {
    tally.granted();
    tally.taken();
    VideoBoxBD::updateBitmap();
  }
  Tally tally;
};

class CountingBox : public ui::VideoBox {
 public:
  // The engine asks once for every decoded frame.
  bool wantsFrame() override {
    tally.offered();
    const bool wants = VideoBox::wantsFrame();
    if (wants) tally.granted();
    return wants;
  }
  // The engine delivers only the frames the box said yes to.
  void onFrame(vecommon::VeVideoFrame* frame) override {
    VideoBox::onFrame(frame);
    tally.taken();
  }
  Tally tally;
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

class Host : public ui::Window {
 protected:
  void OnFinalMessage(HWND) override { delete this; }
};

// The previews of one run: Baidu players and a Volcano preview batch playing into the boxes given.
class Previews {
 public:
  // recordTo: folders for the received streams of each kind (empty: none recorded).
  Previews(ServiceProcess& service, const std::vector<CountingBoxBD*>& baidu, const std::vector<CountingBox*>& volcano,
           int profile, const std::filesystem::path& baiduTo = {}, const std::filesystem::path& volcanoTo = {}) {
    std::vector<std::string> baiduPads, volcanoPads;
    for (std::size_t i = 0; i < baidu.size(); ++i) baiduPads.push_back(padName(static_cast<int>(i) + 1));
    for (std::size_t i = 0; i < volcano.size(); ++i) {
      volcanoPads.push_back(padName(static_cast<int>(baidu.size() + i) + 1));
    }
    auto tokens = service.baiduTokens(baiduPads);
    const std::string volcanoToken = service.volcanoToken();
    ok = tokens.size() == baidu.size() && !volcanoToken.empty();
    if (!ok) return;
    SWPlayer::recordStreamsTo(baiduTo.string());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const auto& t = tokens[i];
      auto player = std::make_shared<SWPlayer>();
      player->setDisplay(baidu[i]);
      auto source = std::make_shared<SWDataSource>(player->getId(), &listener_);
      player->setDataSource(source);
      source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(t.port), 10001, t.session, t.pad, 0);
      source->setPlayParams("", -1, 288, 512, kBaiduFps, kBaiduFps, 512, 40, -1, -1, 0, 2, 0);
      source->setReconnectable(true);
      player->start();
      players_.push_back(player);
    }
    SWPlayer::recordStreamsTo("");
    engine_.reset(CreateVeCloudRenderX());
    engine_->setLinkAddress("127.0.0.1", service.linkPort());
    engine_->recordStreamsTo(volcanoTo.string());
    // The Volcano cards' previews come through one preview batch, as the grid's do.
    VolcanoPreviewBatchConfig config;
    for (const auto& pad : volcanoPads) {
      VolcanoPreviewPodEntry entry;
      entry.podId.assign(pad);
      entry.flag = 0;
      config.pods.push_back(entry);
    }
    const std::string client = "pc_external_machine_10001";
    config.token = volcanoToken.c_str();
    config.clientId = client.c_str();
    config.previewProfileId = profile;
    config.flag88 = 1;
    config.field101 = 7200;
    batch_ = engine_->createBatchControl(config);
    ok = batch_ != nullptr;
    if (!ok) return;
    for (std::size_t i = 0; i < volcano.size(); ++i) {
      batch_->setVideoSink(volcanoPads[i].c_str(), volcano[i]);
      batch_->subscribe(volcanoPads[i].c_str());
    }
    batch_->joinPods(volcanoPads);
  }
  ~Previews() {
    if (batch_) batch_->stop(0);
    for (auto& p : players_) p->setDisplay(nullptr), p->stop();
    engine_.reset();
  }
  bool ok = false;

 private:
  QuietListener listener_;
  std::vector<std::shared_ptr<SWPlayer>> players_;
  std::unique_ptr<VeCloudRender> engine_;
  vecommon::BatchControl* batch_ = nullptr;  // the engine's
};

// The reference: one thread decodes every recorded stream with libavcodec and converts one
// picture per second of each stream to the card's size in B,G,R,A. Its thread CPU time and
// the pictures it decoded.
struct Reference {
  double cpu = 0;
  long frames = 0;
};

void decodeFile(const std::filesystem::path& file, int fps, Reference& out) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t size = bytes.size();
  bytes.append(AV_INPUT_BUFFER_PADDING_SIZE, '\0');  // the parser reads past the end
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* codec = avcodec_alloc_context3(h264);
  codec->thread_count = 1;
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  if (!codec || !parser || avcodec_open2(codec, h264, nullptr) < 0) return;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<std::uint8_t> card(kCardWidth * kCardHeight * 4 + 256);
  long decoded = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      if (decoded++ % std::max(1, fps) == 0) {
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   kCardWidth, kCardHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::uint8_t* dst[4] = {card.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {kCardWidth * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
      }
      av_frame_unref(frame);
    }
  };
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int left = static_cast<int>(size);
  while (left >= 0) {
    const int used = av_parser_parse2(parser, codec, &packet->data, &packet->size, data, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    data += used;
    left -= used;
    if (packet->size > 0 && avcodec_send_packet(codec, packet) == 0) drain();
    if (left == 0) {
      if (packet->size == 0) break;  // the parser has given all it had
    }
  }
  avcodec_send_packet(codec, nullptr);
  drain();
  out.frames += decoded;
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&codec);
}

Reference reference(const std::filesystem::path& baidu, const std::filesystem::path& volcano, int volcanoFps) {
  Reference out;
  const double cpu0 = threadCpuSeconds();
  for (const auto& e : std::filesystem::directory_iterator(baidu)) decodeFile(e.path(), kBaiduFps, out);
  for (const auto& e : std::filesystem::directory_iterator(volcano)) decodeFile(e.path(), volcanoFps, out);
  out.cpu = threadCpuSeconds() - cpu0;
  return out;
}

bool startUi() {
  static bool started = [] {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) return false;
    static nbase::UIMessageLoop loop;
    if (!nbase::RegisterThread(0)) return false;
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/resources/"), nullptr, false);
    return true;
  }();
  return started;
}

void BM_CardPreviews(benchmark::State& state) {
  const int previews = static_cast<int>(state.range(0));
  const int profile = static_cast<int>(state.range(1));
  const VeProfile level = veProfile(profile);
  if (!startUi()) return state.SkipWithError("needs a display (run under xvfb-run)");
  for (auto _ : state) {
    ServiceProcess service(previews);
    if (service.linkPort() == 0) return state.SkipWithError("service did not start");
    const auto folder = std::filesystem::temp_directory_path() / ("video-bench-" + std::to_string(getpid()));
    const auto baiduFolder = folder / "baidu", volcanoFolder = folder / "volcano";
    std::filesystem::create_directories(baiduFolder);
    std::filesystem::create_directories(volcanoFolder);

    // The boxes, in rows of a real window.
    const int threads0 = processThreads();
    const double resident0 = residentBytes();
    auto* host = new Host();
    const int rows = (previews + kGridColumns - 1) / kGridColumns;
    host->Create(nullptr, L"card previews", WS_POPUP, 0,
                 ui::UiRect(0, 0, kGridColumns * kGridCardWidth, rows * kGridCardHeight));
    auto* grid = new ui::VBox();
    std::vector<CountingBoxBD*> baidu;
    std::vector<CountingBox*> volcano;
    ui::HBox* row = nullptr;
    for (int i = 0; i < previews; ++i) {
      if (i % kGridColumns == 0) grid->Add(row = new ui::HBox());
      ui::Control* box = nullptr;
      if (i < previews / 2) {
        baidu.push_back(new CountingBoxBD());
        box = baidu.back();
      } else {
        volcano.push_back(new CountingBox());
        box = volcano.back();
      }
      box->SetFixedWidth(kGridCardWidth);
      box->SetFixedHeight(kGridCardHeight);
      row->Add(box);
    }
    host->AttachDialog(grid);
    host->ShowWindow();
    pumpUntil([&] { return volcano.back()->GetPos().GetWidth() == kGridCardWidth; }, std::chrono::seconds(10));
    auto all = [&](const std::function<void(Tally&)>& f) {
      for (auto* b : baidu) f(b->tally);
      for (auto* b : volcano) f(b->tally);
    };
    auto everyCardShows = [&] {
      bool every = true;
      all([&every](Tally& t) { every = every && t.shown > 0; });
      return every;
    };

    // The streams recorded for the reference, then played again with nothing recorded.
    {
      Previews recorded(service, baidu, volcano, profile, baiduFolder, volcanoFolder);
      if (!recorded.ok) return state.SkipWithError("credentials missing");
      pumpUntil(everyCardShows, std::chrono::seconds(60));
      pumpFor(std::chrono::seconds(kRecordSeconds));
    }
    auto measured = std::make_unique<Previews>(service, baidu, volcano, profile);
    all([](Tally& t) { t.clear(); });
    if (!pumpUntil(everyCardShows, std::chrono::seconds(60))) {
      state.counters["cards_without_picture"] = 1;
    }
    all([](Tally& t) { t.clear(); });
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const long sleeps0 = sleeps();
    pumpFor(std::chrono::seconds(kSeconds));
    const double clientCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const long clientSleeps = sleeps() - sleeps0;
    const int threads = processThreads();
    const double resident = residentBytes();
    const double load = loadAverage();
    long clientFrames = 0;
    double worstShown = 1e9;
    all([&](Tally& t) {
      clientFrames += t.frames();
      const int allowed = t.allowed(ui::VideoBox::kFrameIntervalUs);
      worstShown = std::min(worstShown, allowed > 0 ? 100.0 * t.shown / allowed : 0.0);
    });
    // The streams end before the window takes its boxes away.
    measured.reset();
    host->Close();
    pump();

    state.PauseTiming();
    const Reference ref = reference(baiduFolder, volcanoFolder, level.fps);
    state.ResumeTiming();
    std::filesystem::remove_all(folder);
    const double referenceCpu = ref.frames > 0 ? ref.cpu * clientFrames / ref.frames : 0;

    state.counters["volcano_w"] = level.width;
    state.counters["volcano_h"] = level.height;
    state.counters["volcano_fps"] = level.fps;
    state.counters["client_cpu_s"] = clientCpu;
    state.counters["reference_cpu_s"] = referenceCpu;
    state.counters["ratio"] = referenceCpu > 0 ? clientCpu / referenceCpu : 0;
    state.counters["client_frames"] = static_cast<double>(clientFrames);
    state.counters["sleeps_per_frame"] = clientFrames > 0 ? static_cast<double>(clientSleeps) / clientFrames : 0;
    state.counters["worst_shown_pct"] = worstShown;
    state.counters["threads"] = threads;
    state.counters["threads_added"] = threads - threads0;
    state.counters["rss_per_preview_kb"] = (resident - resident0) / previews / 1024;
    state.counters["load_avg"] = load;
  }
}
BENCHMARK(BM_CardPreviews)
    ->ArgsProduct({{20, kBoxes, 300}, {7513}})
    ->Args({kBoxes, 9815})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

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
