/*
 * Runs the client's phone windows inside a benchmark process, against a service in a process of
 * its own. BenchService adds the wanted phones to the default fixture and starts the service with
 * it; its two ports are what BenchClient needs, so it has to come first. BenchClient sets up
 * threads, HTTP, UI and user, takes settings from the service, and then opens windows phone by
 * phone. Windows make progress while pump() runs the GLib main context, so the caller has to keep
 * pumping between readings. Frames are counted at both ends: sent by the service, presented by the
 * renderers.
 */
#include "bench/phone/phone_bench_client.h"

#include <gtk/gtk.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "net/http_manager.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/windows_manager.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "service/service.h"
#include "session/pad_control_qir.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "video/allocator_arenas.h"
#include "video/d3d_renderer.h"
#include "video/shared_d3d9ex_pool.h"
#include "video/video_renderer_qir.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/service_process.h"

namespace phone_bench {
namespace {

constexpr std::int64_t kUser = 10001;
constexpr const char* kToken = "tok-10001-a1b2c3";

// The window's registry entry by its class and the device's equipment id.
nim_comp::WindowEx* windowOf(const wchar_t* cls, int equipmentId) {
  // The id as decimal text is the key within a window class. The two helpers below cast the
  // result, so they give null both for a missing window and for one of another type, and their
  // callers test for it.
  return nim_comp::WindowsManager::GetInstance()->GetWindow(cls, std::to_wstring(equipmentId));
}

PadFormQir* qiracoreWindow(int id) { return dynamic_cast<PadFormQir*>(windowOf(PadFormQir::kClassName, id)); }
PadFormBD* baiduWindow(int id) { return dynamic_cast<PadFormBD*>(windowOf(PadFormBD::kClassName, id)); }


}  // namespace

// Returns true once done() holds and false after the timeout. done() is tested before the
// deadline, so a condition that already holds succeeds without running the loop, even with a
// timeout of zero.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Each turn sleeps until the loop's next event or the next millisecond: a loop that spun
  // would take a core of its own and count it as the client's.
  const guint tick = g_timeout_add(1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (Clock::now() > deadline) {
      held = false;
      break;
    }
    // This call blocks until an event arrives. The 1 ms tick guarantees one, so done() and the
    // deadline are looked at again even when nothing else happens.
    g_main_context_iteration(nullptr, TRUE);
  }
  // The tick's callback always asks to continue, so it would fire for the rest of the process if
  // it were not removed on both ways out.
  g_source_remove(tick);
  return held;
}

// The condition never holds, so the loop runs for the whole span.
void pumpFor(std::chrono::milliseconds span) { pump([] { return false; }, span); }

const char* backendName(Backend backend) {
  switch (backend) {
    case Backend::qiracore: return "qiracore";
    case Backend::volcano: return "volcano";
    case Backend::baidu: return "baidu";
  }
  return "";
}

// Sums the time this process's threads spent runnable but waiting for a CPU. The second field of
// schedstat holds it in nanoseconds: threads with 500,000,000 and 250,000,000 give 0.75 s. Only
// threads alive at the call are counted, and one that ends before its file is read adds nothing.
double runQueueSeconds() {
  double waited = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "schedstat");
    double onCpu = 0, queued = 0;
    if (in >> onCpu >> queued) waited += queued / 1e9;
  }
  return waited;
}

// The first field is the average over one minute; the result is 0 if the file cannot be read.
double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

BenchClient::BenchClient(int servicePort, int linkPort)
    : servicePort_(servicePort),
      linkPort_(linkPort),
      apiBase_("https://127.0.0.1:" + std::to_string(servicePort) + "/quenvar/api") {
  // As the program starts.
  video::limitAllocatorArenas();
  // The constructing thread becomes thread 0 and the workers take 1 to 18, all before the HTTP
  // manager and the UI are created.
  nbase::RegisterThread(0);
  for (int id = 1; id <= 18; ++id) {
    workers_.push_back(std::make_unique<test_support::IdThread>(id));
    workers_.back()->Start();
  }
  HttpManagerOptions options;
  options.apiBaseUrl = apiBase_;
  http_ = std::make_unique<HttpManager>(options);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/resources/"), nullptr, false);
  GlobalData& data = GlobalData::instance();
  // The same user and token go into the headers of get(), and the phones of BenchService belong to
  // this user.
  data.updateUser([](UserInfo& user) {
    user = UserInfo();
    user.userId = kUser;
    user.token = kToken;
  });
  // Makes blocking requests, so the service must already be listening when a client is
  // constructed.
  applyServiceSettings();
}

// The order matters: windows hold a plain pointer to the HTTP manager, so they close before it is
// destroyed. The worker threads outlive both the UI and the manager, and the calling thread gives
// up its registration last.
BenchClient::~BenchClient() {
  closeAll();
  ui::GlobalManager::Shutdown();
  http_.reset();
  workers_.clear();
  nbase::UnregisterThread();
}

void BenchClient::applyServiceSettings() {
  GlobalData& data = GlobalData::instance();
  // What the main window takes from the service's replies after a login.
  const std::string limit = systemConfig("pc_shared_d3d9ex_max_device_count");
  // A missing setting is kept as -1, distinct from a configured 0, while the pool receives 0 in
  // both cases.
  sharedDeviceLimit_ = limit.empty() ? -1 : std::atoi(limit.c_str());
  SharedD3d9ExPool::setConfiguredDeviceLimit(std::max(0, sharedDeviceLimit_));
  data.systemConfig() = std::make_unique<SystemConfigInfo>();
  data.systemConfig()->volcengineAccountId = systemConfig("volcengine_account_id");
  if (!data.commonConfig()) data.commonConfig() = std::make_unique<CommonConfigInfo>();
  const Json::Value set = get("/volcano/getStsToken");
  // A missing or non-string field becomes an empty string, also when the whole request failed and
  // the set is null.
  const auto text = [&set](const char* key) { return set[key].isString() ? set[key].asString() : std::string(); };
  data.commonConfig()->volcanoCredentials2 = {text("productId"), text("token"), text("ak"), text("sk")};

  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", linkPort_);
  // The engine is given its address only after init().
  VeSDK::instance().init();
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1", linkPort_);
}

// Returns the reply's "data" member, or null when the request fails, the status is not 200 or the
// body is not a JSON object. It blocks the calling thread, so the main loop does not turn
// meanwhile.
Json::Value BenchClient::get(const std::string& path) const {
  httplib::SSLClient client("127.0.0.1", servicePort_);
  client.set_ca_cert_path((service::certDir() / "ca.pem").string());
  client.enable_server_certificate_verification(true);
  // Test paths go out unchanged; others get the API prefix, so "/volcano/getStsToken" is requested
  // as "/quenvar/api/volcano/getStsToken".
  const bool api = path.rfind("/_test/", 0) != 0;
  const auto reply = client.Get((api ? "/quenvar/api" + path : path).c_str(),
                                {{"userId", std::to_string(kUser)}, {"token", kToken}});
  if (!reply || reply->status != 200) return {};
  Json::Value body;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(reply->body);
  if (!Json::parseFromStream(reader, in, &body, &errors) || !body.isObject()) return {};
  return body["data"];
}

std::string BenchClient::systemConfig(const std::string& key) const {
  const Json::Value data = get("/configure/getSystemConfig?configKey=" + key);
  return data.isObject() && data["configValue"].isString() ? data["configValue"].asString() : std::string();
}

// -1 means that no count was available, as opposed to 0 for a phone that has been sent no frames.
std::int64_t BenchClient::sentFrames(const std::string& padCode) const {
  const Json::Value media = get("/_test/phone/" + padCode + "/media");
  return media.isObject() && media["videoFramesSent"].isIntegral() ? media["videoFramesSent"].asInt64() : -1;
}

Json::Value BenchClient::lastHello(const std::string& padCode) const {
  const Json::Value hellos = get("/_test/phone/" + padCode + "/hellos");
  return hellos.isArray() && !hellos.empty() ? hellos[hellos.size() - 1] : Json::Value();
}

// Enters the device in the shared tables, shows its window and pumps until a picture is up.
// Returns the window's overlay, which stays owned by the window, or null if that takes longer than
// 30 seconds.
PadView* BenchClient::open(const PhoneRef& phone) {
  GlobalData& data = GlobalData::instance();
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = phone.equipmentId;
  pad->padCode = phone.padCode;
  pad->supplierType = supplierTypeOf(phone.backend);
  pad->userId = kUser;
  pad->status = 1;
  pad->cvmStatus = 100;
  {
    // The block drops this handle on the tables before any window code runs.
    auto tables = data.devices();
    tables->padInfos[pad->equipmentId] = pad;
    tables->allPadIds.push_back(pad->equipmentId);
    tables->padCodeToId[pad->padCode] = pad->equipmentId;
  }
  PhoneWindowServices services;
  services.http = http_.get();
  services.apiBase = apiBase_;
  const int id = phone.equipmentId;
  // What counts as playing differs by backend: a running session for qiracore, a first frame for
  // the others. Each lambda looks the window up by id on every call instead of keeping a pointer,
  // since the window may go away while the loop is pumped.
  std::function<PadView*()> playing;
  switch (phone.backend) {
    case Backend::qiracore:
      PadFormQir::SingletonShowWithResolution(pad, services);
      playing = [id]() -> PadView* {
        PadFormQir* window = qiracoreWindow(id);
        return window && window->session() && window->session()->isRunning() ? window->getOverlay() : nullptr;
      };
      break;
    case Backend::volcano:
      // The window adopts the session the main window keeps for the device's card.
      (*data.padControls())[id] = std::make_shared<PadControlVe>(pad, nullptr);
      PadFormVE::SingletonShowWithResolution(pad, services);
      playing = [id]() -> PadView* {
        PadFormVE* window = PadFormVE::findWindow(id);
        return window && window->firstFrameShown() ? window->getOverlay() : nullptr;
      };
      break;
    case Backend::baidu:
      PadFormBD::SingletonShowWithResolution(pad, services);
      playing = [id]() -> PadView* {
        PadFormBD* window = baiduWindow(id);
        return window && window->isFirstFrameShown() ? window->getOverlay() : nullptr;
      };
      break;
  }
  PadView* overlay = nullptr;
  pump(
      [&] {
        overlay = playing();
        return overlay && overlay->IsWindowVisible() && shownFrames(phone) > 0;
      },
      std::chrono::seconds(30));
  // Tested again because after a timeout the overlay can be set although it is hidden or no frame
  // was presented.
  return overlay && overlay->IsWindowVisible() && shownFrames(phone) > 0 ? overlay : nullptr;
}

// -1 stands for no window or no renderer yet, so the test for more than 0 in open() rejects that
// case as well as a renderer that has presented nothing.
std::int64_t BenchClient::shownFrames(const PhoneRef& phone) const {
  const int id = phone.equipmentId;
  switch (phone.backend) {
    case Backend::qiracore: {
      PadFormQir* window = qiracoreWindow(id);
      auto* renderer = window ? dynamic_cast<VideoRendererQir*>(window->getRenderer()) : nullptr;
      return renderer ? renderer->presentedFrames() : -1;
    }
    case Backend::volcano: {
      PadFormVE* window = PadFormVE::findWindow(id);
      return window && window->renderer() ? window->renderer()->presentedFrames() : -1;
    }
    case Backend::baidu: {
      PadFormBD* window = baiduWindow(id);
      return window && window->getRenderer() ? window->getRenderer()->presentedFrames() : -1;
    }
  }
  return -1;
}

// A qiracore phone leaves the renderer null and so always gives false.
bool BenchClient::drawsShared(const PhoneRef& phone) const {
  const D3dRenderer* renderer = nullptr;
  if (phone.backend == Backend::volcano) {
    PadFormVE* window = PadFormVE::findWindow(phone.equipmentId);
    renderer = window ? window->renderer() : nullptr;
  } else if (phone.backend == Backend::baidu) {
    PadFormBD* window = baiduWindow(phone.equipmentId);
    renderer = window ? window->getRenderer() : nullptr;
  }
  return renderer && renderer->renderMode() == D3dRenderer::kModeShared;
}

void BenchClient::closeAll() {
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  // Gives the loop time to handle what closing the windows left queued, before the sessions in
  // padControls are released. The entries open() made in the device tables remain.
  pumpFor(std::chrono::milliseconds(300));
  GlobalData::instance().padControls()->clear();
}

// Used for both the client's PadInfo and the service's fixture, so the two sides agree on a
// phone's backend.
const char* supplierTypeOf(Backend backend) {
  switch (backend) {
    case Backend::qiracore: return "7";
    case Backend::volcano: return "2";
    case Backend::baidu: return "1";
  }
  return "";
}

BenchService::BenchService(const std::vector<PhoneRef>& phones, const std::string& folder,
                           const std::string& fixtureFile) {
  Json::Value fixture;
  {
    std::ifstream in(std::string(KAVO_SOURCE_DIR) + "/service/fixture/default.json");
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, in, &fixture, &errors);
  }
  for (const PhoneRef& phone : phones) {
    Json::Value p;
    p["equipmentId"] = phone.equipmentId;
    p["userId"] = Json::Int64(10001);
    p["groupId"] = 1;
    p["padCode"] = phone.padCode;
    p["padName"] = phone.padCode;
    p["supplierType"] = supplierTypeOf(phone.backend);
    p["status"] = 1;
    p["cvmStatus"] = 100;
    // Appends to the phones of the default fixture, which stay in place.
    fixture["phones"].append(p);
  }
  fixture["phoneLink"]["controlLimit"] = 1000;
  const std::filesystem::path file = test_support::processEnvironment(folder.c_str()) / fixtureFile;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // service process is started with its path.
  std::ofstream(file) << fixture.toStyledString();
  process_ = std::make_unique<test_support::ServiceProcess>(KAVO_SERVICE_BINARY,
                                                            std::vector<std::string>{"--fixture", file.string()}, true);
}

// Defined here, where ServiceProcess is a complete type, as destroying process_ requires.
BenchService::~BenchService() = default;
int BenchService::port() const { return process_->port(); }
int BenchService::linkPort() const { return process_->linkPort(); }

}  // namespace phone_bench
