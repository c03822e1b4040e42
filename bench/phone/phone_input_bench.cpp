// Input-to-pixel latency of the phone windows of the three backends on the display (Xvfb or a
// real one), with the local service in process and its simulated phones: an XTest button press
// over the phone's picture until the screen shows the phone's touch mark at that point. It is
// set against the stream's frame interval plus the decode time of one of its frames, measured in
// the same run; target ratio <= 1.0 (median). The Baidu and Volcano windows draw in the render
// mode the service's configuration chooses, as in the product (its shared device limit).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/phone/phone_bench_client.h"
#include "phone/pad_view.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"
#include "service/phones/phone_screen.h"
#include "service/service.h"
#include "tests/support/own_telemetry_port.h"

// Last: the X headers define names (None) that the project's headers use.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace phone_bench {
namespace {

constexpr int kTouches = 30;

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

int intOr(const Json::Value& v, const char* key, int fallback) {
  return v.isObject() && v[key].isIntegral() && v[key].asInt() > 0 ? v[key].asInt() : fallback;
}

// The latencies of kTouches presses spread over the overlay; only presses whose mark showed.
std::vector<double> pressLatencies(PadView* overlay) {
  std::vector<double> latencies;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const ui::UiRect area = overlay->GetPos();
  for (int i = 0; i < kTouches; ++i) {
    const int x = area.left + area.GetWidth() * (1 + i % 5) / 6;
    const int y = area.top + area.GetHeight() * (1 + (i / 5) % 6) / 7;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    pumpFor(std::chrono::milliseconds(60));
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
    pumpFor(std::chrono::milliseconds(150));
  }
  return latencies;
}

void runInputToPixel(benchmark::State& state, const PhoneRef& phone) {
  for (auto _ : state) {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) return state.SkipWithError("no display");
    test_support::processEnvironment("kavo-phone-bench");
    const double loadBefore = loadAverage();
    service::Service service;
    if (!service.start()) return state.SkipWithError("service did not start");
    std::vector<double> latencies;
    double referenceMs = 0;
    bool open = false, shared = false;
    int width = 0, height = 0, fps = 0;
    double decode = 0;
    int deviceLimit = -1;
    {
      BenchClient client(service.port(), service.linkPort());
      deviceLimit = client.sharedDeviceLimit();
      PadView* overlay = client.open(phone);
      open = overlay != nullptr;
      if (open) {
        shared = client.drawsShared(phone);
        pumpFor(std::chrono::milliseconds(1500));
        const Json::Value hello = client.lastHello(phone.padCode);
        fps = intOr(hello, "fps", 20);
        width = intOr(hello, "width", 720);
        height = intOr(hello, "height", 1280);
        decode = decodeMs(width, height, fps, intOr(hello, "kbps", 2000));
        referenceMs = 1000.0 / fps + decode;
        latencies = pressLatencies(overlay);
      }
    }
    service.stop();
    if (!open) return state.SkipWithError("the phone window did not play");
    if (latencies.empty() || referenceMs <= 0) return state.SkipWithError("no touch seen on the screen");
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    state.counters["touches_seen"] = static_cast<double>(latencies.size());
    state.counters["median_ms"] = median;
    state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
    state.counters["interval_plus_decode_ms"] = referenceMs;
    state.counters["stream_w"] = width;
    state.counters["stream_h"] = height;
    state.counters["stream_fps"] = fps;
    state.counters["decode_ms"] = decode;
    state.counters["ratio"] = median / referenceMs;
    state.counters["shared_device_limit"] = deviceLimit;
    if (phone.backend != Backend::qiracore) state.counters["draws_shared"] = shared ? 1 : 0;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
  }
}

// Running phones of user 10001 in the service's fixture.
void BM_InputToPixelQiracore(benchmark::State& state) {
  runInputToPixel(state, {Backend::qiracore, 104, "QR0000104"});
}
BENCHMARK(BM_InputToPixelQiracore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_InputToPixelVolcano(benchmark::State& state) { runInputToPixel(state, {Backend::volcano, 102, "VE0000102"}); }
BENCHMARK(BM_InputToPixelVolcano)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_InputToPixelBaidu(benchmark::State& state) { runInputToPixel(state, {Backend::baidu, 101, "BD0000101"}); }
BENCHMARK(BM_InputToPixelBaidu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace phone_bench

BENCHMARK_MAIN();
