// The Qiracore phone window on the display (Xvfb or a real one), with the local service in
// process and its simulated phone:
// - input-to-pixel latency, for the Qiracore and the Volcano window: an XTest button press over
//   the phone picture until the screen shows the phone's touch mark at that point, against the stream's frame interval plus the decode
//   time of one of its frames measured in the same run; target ratio <= 1.0 (median).
// - ten windows open: the client's CPU per window against one window, with the service run as its
//   own process (ten more Qiracore phones in its fixture) so that only the client is counted;
//   target ratio <= 1.25.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <json/json.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "net/http_manager.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "platform/base/framework_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/windows_manager.h"
#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "service/service.h"
#include "session/pad_control_qir.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "tests/support/id_thread.h"
#include "tests/support/process_data_home.h"
#include "tests/support/service_process.h"

// Last: the X headers define names (None) that the project's headers use.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTouches = 30;
constexpr const char* kPad = "QR0000104";
constexpr const char* kVolcanoPad = "VE0000102";

using test_support::IdThread;

bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

Rgb screenPixel(int x, int y) {
  Rgb c;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!shot) return c;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  c = {p[0], p[1], p[2]};
  g_object_unref(shot);
  return c;
}

bool differs(const Rgb& a, const Rgb& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 90;
}

// Mean time to decode one frame of the phone's picture at the stream's size, in milliseconds.
double decodeMs(int width, int height, int fps, int kbps) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  phonelink::H264Encoder encoder(width, height, fps, kbps);
  phonelink::H264Decoder decoder;
  if (!encoder.ok()) return 0;
  std::vector<std::string> units;
  for (int i = 0; i < 40; ++i) {
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, width, height, width * 4);
    cairo_t* cr = cairo_create(surface);
    service::phones::ScreenState state;
    state.traces.push_back({width / 2 + i, height / 2, 0, 0});
    service::phones::drawScreen(cr, width, height, state, i * 33);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    std::string unit;
    bool key = false;
    if (encoder.encode(pixels.data(), width * 4, i, i == 0, unit, key)) units.push_back(unit);
  }
  phonelink::Picture picture;
  const auto start = Clock::now();
  int decoded = 0;
  for (const auto& unit : units) decoded += decoder.decode(unit, picture, width, height) ? 1 : 0;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return decoded ? ms / decoded : 0;
}

// Opens the phone window of the benchmark's phone and gives its input overlay once the stream
// plays; null when it does not.
using OpenPhoneWindow = std::function<PadView*(service::Service&, const PhoneWindowServices&)>;

PadView* openQiracoreWindow(service::Service& service, const PhoneWindowServices& services) {
  auto& link = service.context().store<service::phones::PhoneLinkServer>();
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", link.port());
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 104;
  pad->padCode = kPad;
  pad->supplierType = "7";
  pad->status = 1;
  pad->cvmStatus = 100;
  GlobalData::instance().devices()->padInfos[104] = pad;
  PadFormQir::SingletonShowWithResolution(pad, services);
  PadFormQir* window = nullptr;
  const bool open = pump(
      [&] {
        window = dynamic_cast<PadFormQir*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormQir", L"104"));
        return window && window->session() && window->session()->isRunning() && window->getOverlay() &&
               window->getOverlay()->IsWindowVisible();
      },
      std::chrono::seconds(20));
  return open ? window->getOverlay() : nullptr;
}

// The Volcano window adopts the session the main window keeps for the device's card.
PadView* openVolcanoWindow(service::Service& service, const PhoneWindowServices& services) {
  auto& link = service.context().store<service::phones::PhoneLinkServer>();
  VeSDK::instance().init();
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1", link.port());
  GlobalData& data = GlobalData::instance();
  data.systemConfig() = std::make_unique<SystemConfigInfo>();
  data.systemConfig()->volcengineAccountId = "local-volcengine-account";
  const auto set = service.context().store<service::phones::Credentials>().issueVolcanoSet(10001, "2");
  data.commonConfig()->volcanoCredentials2 = {set.productId, set.token, set.ak, set.sk};
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 102;
  pad->padCode = kVolcanoPad;
  pad->supplierType = "2";
  pad->status = 1;
  pad->cvmStatus = 100;
  data.devices()->padInfos[102] = pad;
  (*data.padControls())[102] = std::make_shared<PadControlVe>(pad, nullptr);
  PadFormVE::SingletonShowWithResolution(pad, services);
  PadFormVE* window = nullptr;
  const bool open = pump(
      [&] {
        window = PadFormVE::findWindow(102);
        return window && window->firstFrameShown() && window->getOverlay() &&
               window->getOverlay()->IsWindowVisible();
      },
      std::chrono::seconds(20));
  return open ? window->getOverlay() : nullptr;
}

void runInputToPixel(benchmark::State& state, const std::string& padCode, const OpenPhoneWindow& openWindow) {
  for (auto _ : state) {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) return state.SkipWithError("no display");
    test_support::processDataHome("kavo-phone-bench");
    nbase::UIMessageLoop loop;
    nbase::RegisterThread(0);
    std::vector<std::unique_ptr<IdThread>> workers;
    for (int id = 1; id <= 18; ++id) {
      workers.push_back(std::make_unique<IdThread>(id));
      workers.back()->Start();
    }
    service::Service service;
    if (!service.start()) return state.SkipWithError("service did not start");
    HttpManagerOptions options;
    options.apiBaseUrl = service.apiBaseUrl();
    HttpManager http(options);
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/resources/"), nullptr, false);
    GlobalData& data = GlobalData::instance();
    data.user()->userId = 10001;
    data.user()->token = "tok-10001-a1b2c3";
    auto& link = service.context().store<service::phones::PhoneLinkServer>();
    PhoneWindowServices services;
    services.http = &http;
    services.apiBase = service.apiBaseUrl();
    PadView* overlay = openWindow(service, services);
    const bool open = overlay != nullptr;
    std::vector<double> latencies;
    double referenceMs = 0;
    if (open) {
      pump([] { return false; }, std::chrono::milliseconds(1500));
      const auto hellos = link.phone(padCode)->hellos();
      const auto& hello = hellos.back();
      const int fps = hello.fps > 0 ? hello.fps : 20;
      const int width = hello.width > 0 ? hello.width : 720, height = hello.height > 0 ? hello.height : 1280;
      referenceMs = 1000.0 / fps + decodeMs(width, height, fps, static_cast<int>(hello.kbps ? hello.kbps : 2000));
      Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
      const ui::UiRect area = overlay->GetPos();
      for (int i = 0; i < kTouches; ++i) {
        const int x = area.left + area.GetWidth() * (1 + i % 5) / 6;
        const int y = area.top + area.GetHeight() * (1 + (i / 5) % 6) / 7;
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XFlush(display);
        pump([] { return false; }, std::chrono::milliseconds(60));
        const Rgb before = screenPixel(x, y);
        const auto pressed = Clock::now();
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        const bool seen = pump([&] { return differs(screenPixel(x, y), before); }, std::chrono::seconds(2));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        if (seen) latencies.push_back(ms);
        // The mark fades within 1500 ms; the next spot is elsewhere anyway.
        pump([] { return false; }, std::chrono::milliseconds(150));
      }
    }
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    pump([] { return false; }, std::chrono::milliseconds(100));
    data.padControls()->clear();
    ui::GlobalManager::Shutdown();
    service.stop();
    workers.clear();
    nbase::UnregisterThread();
    if (!open) return state.SkipWithError("the phone window did not play");
    if (latencies.empty() || referenceMs <= 0) return state.SkipWithError("no touch seen on the screen");
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    state.counters["touches_seen"] = static_cast<double>(latencies.size());
    state.counters["median_ms"] = median;
    state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
    state.counters["interval_plus_decode_ms"] = referenceMs;
    state.counters["ratio"] = median / referenceMs;
  }
}
void BM_InputToPixel(benchmark::State& state) { runInputToPixel(state, kPad, openQiracoreWindow); }
BENCHMARK(BM_InputToPixel)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_InputToPixelVolcano(benchmark::State& state) { runInputToPixel(state, kVolcanoPad, openVolcanoWindow); }
BENCHMARK(BM_InputToPixelVolcano)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr int kWindows = 10;

// kavo-service on its own ports with ten more Qiracore phones "GEN00001"... of user 10001 and no
// limit on control streams; stopped with the object.
class ServiceProcess {
 public:
  ServiceProcess() : process_(KAVO_SERVICE_BINARY, {"--fixture", tenWindowsFixture().string()}, true) {}
  int linkPort() const { return process_.linkPort(); }
  std::string apiBase() const { return process_.apiBase(); }

 private:
  static std::filesystem::path tenWindowsFixture() {
    Json::Value fixture;
    {
      std::ifstream in(std::string(KAVO_SOURCE_DIR) + "/service/fixture/default.json");
      Json::CharReaderBuilder builder;
      std::string errors;
      Json::parseFromStream(builder, in, &fixture, &errors);
    }
    for (int i = 1; i <= kWindows; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "GEN%05d", i);
      Json::Value p;
      p["equipmentId"] = 100000 + i;
      p["userId"] = Json::Int64(10001);
      p["groupId"] = 1;
      p["padCode"] = code;
      p["padName"] = code;
      p["supplierType"] = "7";
      p["status"] = 1;
      p["cvmStatus"] = 100;
      fixture["phones"].append(p);
    }
    fixture["phoneLink"]["controlLimit"] = 1000;
    const std::filesystem::path file = test_support::processDataHome("kavo-phone-bench") / "ten_windows.json";
    std::ofstream(file) << fixture.toStyledString();
    return file;
  }

  test_support::ServiceProcess process_;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The client's CPU seconds per second of wall time while the loop runs for that long.
double cpuLoad(std::chrono::seconds span) {
  const double cpu = cpuSeconds();
  const auto start = Clock::now();
  pump([] { return false; }, span);
  return (cpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_TenWindowsCpu(benchmark::State& state) {
  for (auto _ : state) {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) return state.SkipWithError("no display");
    test_support::processDataHome("kavo-phone-bench");
    ServiceProcess service;
    nbase::UIMessageLoop loop;
    nbase::RegisterThread(0);
    std::vector<std::unique_ptr<IdThread>> workers;
    for (int id = 1; id <= 18; ++id) {
      workers.push_back(std::make_unique<IdThread>(id));
      workers.back()->Start();
    }
    HttpManagerOptions options;
    options.apiBaseUrl = service.apiBase();
    HttpManager http(options);
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/resources/"), nullptr, false);
    GlobalData& data = GlobalData::instance();
    data.user()->userId = 10001;
    data.user()->token = "tok-10001-a1b2c3";
    qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", service.linkPort());
    PhoneWindowServices services;
    services.http = &http;
    services.apiBase = service.apiBase();

    auto open = [&](int index) {
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = 100000 + index;
      char code[16];
      std::snprintf(code, sizeof code, "GEN%05d", index);
      pad->padCode = code;
      pad->supplierType = "7";
      pad->status = 1;
      pad->cvmStatus = 100;
      data.devices()->padInfos[pad->equipmentId] = pad;
      PadFormQir::SingletonShowWithResolution(pad, services);
      return pump(
          [&] {
            auto* window = dynamic_cast<PadFormQir*>(nim_comp::WindowsManager::GetInstance()->GetWindow(
                L"PadFormQir", std::to_wstring(pad->equipmentId)));
            return window && window->session() && window->session()->isRunning();
          },
          std::chrono::seconds(30));
    };
    bool playing = open(1);
    double one = 0, ten = 0;
    if (playing) {
      pump([] { return false; }, std::chrono::seconds(2));
      one = cpuLoad(std::chrono::seconds(10));
      for (int i = 2; i <= kWindows && playing; ++i) playing = open(i);
    }
    if (playing) {
      pump([] { return false; }, std::chrono::seconds(2));
      ten = cpuLoad(std::chrono::seconds(10));
    }
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    pump([] { return false; }, std::chrono::milliseconds(300));
    data.padControls()->clear();
    ui::GlobalManager::Shutdown();
    workers.clear();
    nbase::UnregisterThread();
    if (!playing || one <= 0) return state.SkipWithError("the phone windows did not all play");
    state.counters["one_window_cpu"] = one;
    state.counters["ten_windows_cpu"] = ten;
    state.counters["ratio_per_window"] = ten / kWindows / one;
  }
}
BENCHMARK(BM_TenWindowsCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
