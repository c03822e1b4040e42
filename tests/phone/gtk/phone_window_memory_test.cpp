// Opening and closing a phone window again and again leaves nothing behind: after twenty
// open/close cycles of a Volcano and of a Baidu window (each to its first picture), the memory the
// process holds of its own is within 16 MB of what it was after the first cycle. The service runs
// in a process of its own, as it does for the program, so that the figure is the client's alone.
// The figures are printed.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "devices/phone_windows.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_form_ve.h"
#include "platform/kit/control.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "session/volcano_preview.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"
#include "tests/support/service_process.h"

// Last: the X headers define names (None) that the project's headers use.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using namespace real_display;

constexpr int kCycles = 20;
constexpr long kAllowedGrowth = 16L * 1024 * 1024;

const std::filesystem::path kMemoryHome = test_support::processEnvironment("kavo-phone-memory-gtk");

// The memory the process holds of its own now: the bytes its allocations hold, on every heap
// arena and in their own mappings, and its resident shared-memory pages. Neither the heap's free
// pages nor mapped files count. Each window decodes on whichever link threads are free, and each
// of those threads allocates from an arena of its own, so how much free space the arenas keep
// between their live blocks wanders with the scheduling (by more than the allowance on a busy
// machine) while nothing is held. The GL driver pages in more of its shader compiler's code the
// first time it compiles a new kind of shader, a one-off step of about 14 MB at whichever cycle
// that happens, of library code that no window holds.
long keptBytes() {
  const struct mallinfo2 heap = mallinfo2();
  long kept = static_cast<long>(heap.uordblks + heap.hblkhd);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssShmem:", 0) == 0) kept += std::atol(line.c_str() + line.find(':') + 1) * 1024;
  }
  return kept;
}

// The UI loop, worker threads and the kit on the project's resources, as the program has them;
// the service is elsewhere.
class ClientSide {
 public:
  ClientSide() {
    loop_ = std::make_unique<nbase::UIMessageLoop>();
    registered_ = nbase::RegisterThread(0);
    for (int id = 1; id <= 18; ++id) {
      workers_.push_back(std::make_unique<test_support::IdThread>(id));
      workers_.back()->Start();
    }
    if (const char* source = std::getenv("KAVO_SOURCE_DIR")) {
      ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), {}, false);
      kitStarted_ = true;
    }
  }
  ~ClientSide() {
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    settle(50ms);
    if (kitStarted_) ui::GlobalManager::Shutdown();
    workers_.clear();
    if (registered_) nbase::UnregisterThread();
  }
  ClientSide(const ClientSide&) = delete;
  ClientSide& operator=(const ClientSide&) = delete;

  bool ready() const { return registered_ && kitStarted_; }

 private:
  DisplayLock lock_;
  std::unique_ptr<nbase::UIMessageLoop> loop_;
  bool registered_ = false;
  std::vector<std::unique_ptr<test_support::IdThread>> workers_;
  bool kitStarted_ = false;
};

// Runs the cycles: open shows the window and returns it once its picture is there; gone says
// whether it has gone. The memory kept after the first and the last cycle.
template <typename Open, typename Gone>
std::pair<long, long> cycle(const char* name, Open open, Gone gone) {
  long first = 0, last = 0;
  for (int i = 0; i < kCycles; ++i) {
    ui::Window* window = open();
    if (!window) {
      ADD_FAILURE() << name << " window did not show its picture in cycle " << i;
      return {first, last};
    }
    window->Close(1);
    if (!runUntil(gone, 20s)) {
      ADD_FAILURE() << name << " window did not close in cycle " << i;
      return {first, last};
    }
    // What the closing posted runs before the figure is taken.
    settle(200ms);
    last = keptBytes();
    if (i == 0) first = last;
    std::printf("%s cycle %d: kept %.1f MB\n", name, i + 1, last / 1048576.0);
  }
  std::printf("%s: first cycle %.1f MB, after %d cycles %.1f MB, growth %.1f MB\n", name, first / 1048576.0, kCycles,
              last / 1048576.0, (last - first) / 1048576.0);
  return {first, last};
}

TEST(PhoneWindowMemory, TwentyOpenCloseCyclesOfVolcanoAndBaiduWindowsKeepTheMemorySize) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  test_support::ServiceProcess service(KAVO_SERVICE_BINARY, {}, true);
  ASSERT_FALSE(service.clientOrigin().empty()) << service.listening();
  ClientSide client;
  ASSERT_TRUE(client.ready());
  World::signIn();
  HttpManagerOptions options;
  options.apiBaseUrl = service.apiBase();
  options.screenshotDir = kMemoryHome / "screenshot";
  HttpManager http(options);
  GlobalData& data = GlobalData::instance();
  PhoneWindowServices services;
  services.http = &http;
  services.apiBase = service.apiBase();

  // Volcano, with the credentials the main window would have fetched.
  VeSDK::instance().init();
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1", service.linkPort());
  data.systemConfig() = std::make_unique<SystemConfigInfo>();
  data.systemConfig()->volcengineAccountId = "local-volcengine-account";
  if (!data.commonConfig()) data.commonConfig() = std::make_unique<CommonConfigInfo>();
  bool credentials = false;
  http.http_get(
      service.apiBase() + "/volcano/getStsToken",
      [&](const Json::Value& reply) {
        VolcanoPreview::storeCredentials(false, VolcanoPreview::decodeStsReply(reply).credentials);
        credentials = true;
      },
      [](int code, const std::wstring&) { ADD_FAILURE() << "no Volcano credentials: " << code; });
  ASSERT_TRUE(runUntil([&] { return credentials; }, 20s));
  auto ve = std::make_shared<PadInfo>();
  ve->equipmentId = 102;
  ve->padCode = "VE0000102";
  ve->supplierType = "2";
  ve->status = 1;
  ve->cvmStatus = 101;
  data.devices()->padInfos[102] = ve;
  data.padControls()->emplace(102, std::make_shared<PadControlVe>(ve, nullptr));
  setPhoneWindowOpener(PadFormVE::kClassName, [services](const std::shared_ptr<PadInfo>& shown) {
    PadFormVE::SingletonShowWithResolution(shown, services);
  });
  const auto volcano = cycle(
      "Volcano",
      [&]() -> ui::Window* {
        openPhoneWindowBySupplier(ve);
        PadFormVE* window = nullptr;
        if (!runUntil([&] { return (window = PadFormVE::findWindow(102)) && viewable(window); }, 20s)) return nullptr;
        if (!runUntil([&] { return !window->FindControl(L"box_load_mask")->IsVisible(); }, 20s)) return nullptr;
        return window;
      },
      [] { return PadFormVE::findWindow(102) == nullptr; });
  setPhoneWindowOpener(PadFormVE::kClassName, nullptr);

  // Baidu.
  auto bd = std::make_shared<PadInfo>();
  bd->equipmentId = 101;
  bd->padCode = "BD0000101";
  bd->supplierType = "1";
  bd->status = 1;
  bd->cvmStatus = 100;
  data.devices()->padInfos[101] = bd;
  data.devices()->padCodeToId["BD0000101"] = 101;
  auto baiduWindow = [] {
    return dynamic_cast<PadFormBD*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormBD", L"101"));
  };
  const auto baidu = cycle(
      "Baidu",
      [&]() -> ui::Window* {
        PadFormBD::SingletonShowWithResolution(bd, services);
        PadFormBD* window = nullptr;
        if (!runUntil([&] { return (window = baiduWindow()) && viewable(window); }, 20s)) return nullptr;
        if (!runUntil([&] { return !window->FindControl(L"box_load_mask")->IsVisible(); }, 20s)) return nullptr;
        return window;
      },
      [&] { return baiduWindow() == nullptr; });

  RecordProperty("volcano_growth_bytes", std::to_string(volcano.second - volcano.first));
  RecordProperty("baidu_growth_bytes", std::to_string(baidu.second - baidu.first));
  EXPECT_LE(volcano.second - volcano.first, kAllowedGrowth);
  EXPECT_LE(baidu.second - baidu.first, kAllowedGrowth);
  data.padControls()->clear();
}

}  // namespace
