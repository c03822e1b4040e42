// The card boxes at scale, with the local service run as its own process (its CPU not counted):
// - BM_CardPreviews/<previews>/<Volcano profile>: half Baidu previews (288 x 512, 10 fps), half
//   Volcano previews at the given stream profile through a preview batch, as the cards take them.
//   Every box sits in a real device card (the program's card class over its skin) at the size the
//   grid gives a card on a 1920-pixel monitor, in a real window; the cards are laid out in as many
//   columns as the display holds, so the display must be large enough for all of them (100 cards:
//   xvfb-run -s "-screen 0 3840x2160x24"). The streams are first recorded; then, with nothing
//   recorded and every card showing, the client's CPU time per decoded frame in each of three
//   windows of 10 s is set against a reference in the same window: a thread of its own decoding
//   the recorded streams over and over with libavcodec and converting one picture per second of
//   each stream to the card box's own size in B,G,R,A (its CPU time is taken off the client's).
//   Both count steady state only: the client from its cards' first pictures on, the reference
//   from each stream's first decoded picture on (no decoder set-up). The ratio is the median of
//   the three windows' ratios; their spread says whether the figure holds on a busy machine.
//   Target ratio <= 1.5; every card shows >= 95 % of the pictures its throttle allows; threads
//   and resident memory per preview are reported, and how often the client's threads slept per frame.
// - private bytes per box after 100 boxes of each kind have shown a frame, against the pictures
//   the boxes keep (pixel buffer, bitmap, and the Baidu display's frame buffer); target <= 1.25.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <pthread.h>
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

#include "core/global_data.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "main/card_grid.h"
#include "net/http_manager.h"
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
#include "tests/support/process_data_home.h"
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
// The client is measured over this many windows of kWindowSeconds, the reference as many times.
constexpr int kWindows = 3;
constexpr int kWindowSeconds = 10;
constexpr int kRecordSeconds = 10;
constexpr int kCardWidth = 180, kCardHeight = 320;
// The grid's card: portrait, the first size level, on a 1920-pixel monitor at 100 %.
constexpr int kMonitorWidth = 1920;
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
// picture per second of each stream to the card box's size in B,G,R,A. Steady state only: its
// thread CPU time and the pictures it decoded from each stream's first picture on, so that
// neither the decoder's set-up nor its first key frame is counted.
struct Reference {
  double cpu = 0;
  long frames = 0;
};

void decodeFile(const std::string& bytes, int fps, ui::UiSize box, Reference& out) {
  const std::size_t size = bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE;
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* codec = avcodec_alloc_context3(h264);
  codec->thread_count = 1;
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  if (!codec || !parser || avcodec_open2(codec, h264, nullptr) < 0) return;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<std::uint8_t> card(static_cast<std::size_t>(box.cx) * box.cy * 4 + 256);
  long decoded = 0;
  double steadyFrom = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      if (decoded % std::max(1, fps) == 0) {
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   box.cx, box.cy, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::uint8_t* dst[4] = {card.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {box.cx * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
      }
      av_frame_unref(frame);
      // The first picture ends the set-up; the count starts behind it.
      if (decoded++ == 0) steadyFrom = threadCpuSeconds();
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
  if (decoded > 1) {
    out.cpu += threadCpuSeconds() - steadyFrom;
    out.frames += decoded - 1;
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&codec);
}

struct Recorded {
  std::string bytes;  // with the parser's padding behind
  int fps = 0;
  ui::UiSize box;
};

std::vector<Recorded> readRecorded(const std::filesystem::path& folder, int fps, ui::UiSize box) {
  std::vector<Recorded> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    Recorded r{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), fps, box};
    r.bytes.append(AV_INPUT_BUFFER_PADDING_SIZE, '\0');  // the parser reads past the end
    out.push_back(std::move(r));
  }
  return out;
}

// The reference decoding the recorded streams over and over on a thread of its own, beside the
// client, so that both meet the same machine at the same time.
class ReferenceThread {
 public:
  explicit ReferenceThread(const std::vector<Recorded>& streams) : streams_(streams) {
    thread_ = std::thread([this] { run(); });
    pthread_getcpuclockid(thread_.native_handle(), &clock_);
    // Named, so that a profile of the bench can leave it out ("perf report --comms").
    pthread_setname_np(thread_.native_handle(), "reference");
  }
  ~ReferenceThread() {
    stop_ = true;
    thread_.join();
  }
  // Steady state so far.
  Reference steady() {
    std::lock_guard<std::mutex> hold(lock_);
    return total_;
  }
  // All its CPU time so far, set-up included: the part of the process's time that is not the client's.
  double cpu() const {
    timespec t{};
    clock_gettime(clock_, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  }

 private:
  void run() {
    while (!stop_) {
      for (const auto& r : streams_) {
        if (stop_) return;
        Reference one;
        decodeFile(r.bytes, r.fps, r.box, one);
        std::lock_guard<std::mutex> hold(lock_);
        total_.cpu += one.cpu;
        total_.frames += one.frames;
      }
    }
  }

  const std::vector<Recorded>& streams_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  Reference total_;  // guarded by lock_
  clockid_t clock_{};
  std::thread thread_;  // last: started once the fields above exist
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// How far the figures of one run lie apart: the largest over the smallest, minus one.
double spread(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return v.empty() || *lo <= 0 ? 0 : *hi / *lo - 1;
}

ui::UiSize displaySize() {
  GdkRectangle area{};
  GdkDisplay* display = gdk_display_get_default();
  if (GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr) {
    gdk_monitor_get_geometry(monitor, &area);
  }
  return {area.width, area.height};
}

// A device card of the program over its skin, with counting boxes in place of its video box.
PadCardItem* makeCard(HttpManager& http, int id, bool baidu, const CardGridMetrics& metrics) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = id;
  pad->supplierType = baidu ? "1" : "2";
  pad->padCode = padName(id);
  pad->padName = "云手机 " + std::to_string(id);
  pad->status = 1;
  pad->cvmStatus = 100;
  GlobalData::instance().devices()->padInfos[id] = pad;
  auto* card = new PadCardItem(http, "https://127.0.0.1:1/api");
  ui::GlobalManager::FillBox(card, baidu ? L"kavo/pad_card_item_bd.xml" : L"kavo/pad_card_item_ve.xml",
                             [](const std::wstring& tag) -> ui::Control* {
                               if (tag == L"VideoBox") return new CountingBox();
                               if (tag == L"VideoBoxBD") return new CountingBoxBD();
                               return nullptr;
                             });
  card->initsubControls(pad, pad->supplierType);
  card->SetDataID(std::to_wstring(id));
  card->layoutCard(metrics.width, metrics.height);
  card->updateControls();
  return card;
}

bool startUi() {
  static bool started = [] {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) return false;
    // The program's settings of a user of its own: the cards take the default view.
    test_support::processDataHome("kavo-video-bench");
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
  const CardGridMetrics metrics = cardGridMetrics(kMonitorWidth, 100, 0, 0);
  const int pitchX = metrics.width + metrics.margin, pitchY = metrics.height + metrics.margin;
  const ui::UiSize display = displaySize();
  const int columns = std::max(1, display.cx / pitchX);
  const int rows = (previews + columns - 1) / columns;
  if (rows * pitchY > display.cy) {
    const std::string need = "needs a display of at least " + std::to_string(display.cx) + "x" +
                             std::to_string(rows * pitchY) + " for the cards (xvfb-run -s \"-screen 0 WxHx24\")";
    return state.SkipWithError(need.c_str());
  }
  for (auto _ : state) {
    ServiceProcess service(previews);
    if (service.linkPort() == 0) return state.SkipWithError("service did not start");
    const auto folder = std::filesystem::temp_directory_path() / ("video-bench-" + std::to_string(getpid()));
    const auto baiduFolder = folder / "baidu", volcanoFolder = folder / "volcano";
    std::filesystem::create_directories(baiduFolder);
    std::filesystem::create_directories(volcanoFolder);

    // The cards, in the grid of a real window.
    const int threads0 = processThreads();
    const double resident0 = residentBytes();
    HttpManager http;
    auto* host = new Host();
    host->Create(nullptr, L"card previews", WS_POPUP, 0, ui::UiRect(0, 0, columns * pitchX, rows * pitchY));
    auto* grid = new ui::TileBoxList();
    grid->SetAttribute(L"itemsize", std::to_wstring(metrics.width) + L"," + std::to_wstring(metrics.height));
    grid->SetAttribute(L"childmargin", std::to_wstring(metrics.margin));
    std::vector<CountingBoxBD*> baidu;
    std::vector<CountingBox*> volcano;
    for (int i = 0; i < previews; ++i) {
      const bool isBaidu = i < previews / 2;
      PadCardItem* card = makeCard(http, i + 1, isBaidu, metrics);
      grid->Add(card);
      ui::Control* box = card->FindSubControl(L"display_box");
      if (isBaidu) {
        baidu.push_back(dynamic_cast<CountingBoxBD*>(box));
      } else {
        volcano.push_back(dynamic_cast<CountingBox*>(box));
      }
      if (!box || (isBaidu ? !baidu.back() : !volcano.back())) {
        return state.SkipWithError("a card's skin holds no video box of its kind");
      }
    }
    host->AttachDialog(grid);
    host->ShowWindow();
    pumpUntil([&] { return volcano.back()->GetPos().GetWidth() > 0; }, std::chrono::seconds(10));
    const ui::UiSize baiduBox{baidu[0]->GetPos().GetWidth(), baidu[0]->GetPos().GetHeight()};
    const ui::UiSize volcanoBox{volcano[0]->GetPos().GetWidth(), volcano[0]->GetPos().GetHeight()};
    auto all = [&](const std::function<void(Tally&)>& f) {
      for (auto* b : baidu) f(b->tally);
      for (auto* b : volcano) f(b->tally);
    };
    auto everyCardShows = [&] {
      bool every = true;
      all([&every](Tally& t) { every = every && t.shown > 0; });
      return every;
    };
    auto framesSoFar = [&] {
      long n = 0;
      all([&n](Tally& t) { n += t.frames(); });
      return n;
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
    const double resident = residentBytes();  // before the recorded streams are read in
    std::vector<Recorded> streams = readRecorded(baiduFolder, kBaiduFps, baiduBox);
    for (auto& r : readRecorded(volcanoFolder, level.fps, volcanoBox)) streams.push_back(std::move(r));
    std::vector<double> clientPerFrame, referencePerFrame, ratios;
    double clientCpu = 0;
    long clientFrames = 0;
    const long sleeps0 = sleeps();
    {
      ReferenceThread referenceThread(streams);
      // For a profiler to attach to the steady state alone.
      std::fprintf(stderr, "video_bench: steady state for %d s\n", kWindows * kWindowSeconds);
      for (int w = 0; w < kWindows; ++w) {
        const double cpu0 = cpuSeconds(RUSAGE_SELF) - referenceThread.cpu();
        const Reference ref0 = referenceThread.steady();
        const long frames0 = framesSoFar();
        pumpFor(std::chrono::seconds(kWindowSeconds));
        const double cpu = cpuSeconds(RUSAGE_SELF) - referenceThread.cpu() - cpu0;
        const Reference ref1 = referenceThread.steady();
        const long frames = framesSoFar() - frames0;
        clientCpu += cpu;
        clientFrames += frames;
        if (frames > 0) clientPerFrame.push_back(cpu / static_cast<double>(frames));
        if (ref1.frames > ref0.frames) {
          referencePerFrame.push_back((ref1.cpu - ref0.cpu) / static_cast<double>(ref1.frames - ref0.frames));
          if (frames > 0) ratios.push_back(clientPerFrame.back() / referencePerFrame.back());
        }
      }
    }
    const long clientSleeps = sleeps() - sleeps0;
    const int threads = processThreads();
    const double load = loadAverage();
    double worstShown = 1e9;
    all([&](Tally& t) {
      const int allowed = t.allowed(ui::VideoBox::kFrameIntervalUs);
      worstShown = std::min(worstShown, allowed > 0 ? 100.0 * t.shown / allowed : 0.0);
    });
    // The streams end before the window takes its cards away.
    measured.reset();
    host->Close();
    pump();

    std::filesystem::remove_all(folder);
    const double client = median(clientPerFrame), ref = median(referencePerFrame);

    state.counters["volcano_w"] = level.width;
    state.counters["volcano_h"] = level.height;
    state.counters["volcano_fps"] = level.fps;
    state.counters["baidu_box_w"] = baiduBox.cx;
    state.counters["baidu_box_h"] = baiduBox.cy;
    state.counters["volcano_box_w"] = volcanoBox.cx;
    state.counters["volcano_box_h"] = volcanoBox.cy;
    state.counters["client_cpu_s"] = clientCpu;
    state.counters["client_us_per_frame"] = client * 1e6;
    state.counters["client_spread_pct"] = spread(clientPerFrame) * 100;
    state.counters["reference_us_per_frame"] = ref * 1e6;
    state.counters["reference_spread_pct"] = spread(referencePerFrame) * 100;
    // Each window's client against the reference of the same window.
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_spread_pct"] = spread(ratios) * 100;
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
