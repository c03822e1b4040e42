#include "app/test_probe.h"

#if defined(KAVO_TEST_PROBE)

#include <cxxabi.h>
#include <json/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/log.h"
#include "core/text_encoding.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/window.h"

namespace app {
namespace {

constexpr int kUiThread = 0;
// A UI thread busy for longer than this is itself a finding; the caller asks again.
constexpr auto kUiAnswerLimit = std::chrono::seconds(5);
// A window whose layout keeps asking for another one is answered as it stands after these rounds.
constexpr int kSettleRounds = 4;

std::string className(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && name ? name.get() : type.name();
}

// The part of the control that shows: hidden ancestors hide it, and each ancestor (a scrolled
// list, say) clips it to itself. Empty when nothing of it shows. Client coordinates.
ui::UiRect shownPart(const ui::Control* control) {
  ui::UiRect part = control->GetVisualPos();
  for (const ui::Control* at = control; at != nullptr; at = at->GetParent()) {
    if (!at->IsVisible()) return {};
    ui::UiRect clipped;
    if (!clipped.Intersect(part, at->GetVisualPos())) return {};
    part = clipped;
  }
  return part;
}

// Whether one of the client's visible top-level windows stacked above this one covers the point
// (client coordinates): a click there lands on that window instead.
bool coveredAt(const ui::Window* window, const ui::UiPoint& point) {
  const ui::UiRect origin = window->GetPos();
  const ui::UiPoint onScreen{origin.left + point.x, origin.top + point.y};
  const std::vector<ui::Window*> stack = ui::TopLevelWindowsTopFirst();
  // A window outside the stack (a child window) is judged within its parent only.
  if (std::find(stack.begin(), stack.end(), window) == stack.end()) return false;
  for (const ui::Window* above : stack) {
    if (above == window) return false;
    if (above->IsWindowVisible() && !above->IsClickThrough() && above->GetPos().IsPointIn(onScreen)) return true;
  }
  return false;
}

// Whether a click at the point would reach the control: nothing of its window lies over it, nor
// another window of the client.
bool takesClickAt(const ui::Window* window, const ui::Control* control, const ui::UiPoint& point) {
  if (coveredAt(window, point)) return false;
  for (const ui::Control* at = window->FindControl(point); at != nullptr; at = at->GetParent()) {
    if (at == control) return true;
  }
  return false;
}

Json::Value describeWindow(const ui::Window* window) {
  const ui::UiRect pos = window->GetPos();
  Json::Value entry;
  entry["title"] = utils::wideToUtf8(window->GetText());
  entry["class"] = utils::wideToUtf8(window->GetWindowClassName());
  entry["x"] = pos.left;
  entry["y"] = pos.top;
  entry["w"] = pos.GetWidth();
  entry["h"] = pos.GetHeight();
  entry["visible"] = window->IsWindowVisible();
  entry["enabled"] = window->IsWindowEnabled();
  return entry;
}

Json::Value describeControl(const ui::Window* window, const ui::Control* control) {
  const ui::UiRect origin = window->GetPos();
  const ui::UiRect pos = control->GetVisualPos();
  const ui::UiRect part = shownPart(control);
  Json::Value entry;
  entry["window"] = utils::wideToUtf8(window->GetText());
  entry["class"] = className(typeid(*control));
  entry["x"] = origin.left + pos.left;
  entry["y"] = origin.top + pos.top;
  entry["w"] = pos.GetWidth();
  entry["h"] = pos.GetHeight();
  entry["shown"] = !part.IsRectEmpty();
  entry["shownX"] = origin.left + part.left;
  entry["shownY"] = origin.top + part.top;
  entry["shownW"] = part.GetWidth();
  entry["shownH"] = part.GetHeight();
  entry["takesClick"] = !part.IsRectEmpty() &&
                        takesClickAt(window, control, {(part.left + part.right) / 2, (part.top + part.bottom) / 2});
  entry["enabled"] = control->IsEnabled();
  entry["dataId"] = utils::wideToUtf8(control->GetDataID());
  if (const auto* label = dynamic_cast<const ui::Label*>(control)) entry["text"] = utils::wideToUtf8(label->GetText());
  if (const auto* check = dynamic_cast<const ui::CheckBox*>(control)) entry["selected"] = check->IsSelected();
  if (const auto* check = dynamic_cast<const ui::CheckBoxBox*>(control)) entry["selected"] = check->IsSelected();
  return entry;
}

void collectControls(const ui::Control* control, const std::wstring& name, std::vector<const ui::Control*>& out) {
  if (control == nullptr) return;
  if (control->GetName() == name) out.push_back(control);
  if (const auto* box = dynamic_cast<const ui::Box*>(control)) {
    for (int i = 0; i < box->GetCount(); ++i) collectControls(box->GetItemAt(i), name, out);
  }
}

void collectNamed(const ui::Window* window, const ui::Control* control, const std::wstring& name, Json::Value& out) {
  std::vector<const ui::Control*> found;
  collectControls(control, name, found);
  for (const ui::Control* each : found) out.append(describeControl(window, each));
}

// Runs on the UI thread: windows and controls are touched there only.
Json::Value answer(const Json::Value& request) {
  Json::Value out(Json::arrayValue);
  const std::string op = request.get("op", "").asString();
  if (op == "windows") {
    for (const ui::Window* window : ui::TopLevelWindowsTopFirst()) out.append(describeWindow(window));
  } else if (op == "controls") {
    const std::wstring wanted = utils::utf8ToWide(request.get("window", "").asString());
    const std::wstring name = utils::utf8ToWide(request.get("name", "").asString());
    const std::wstring within = utils::utf8ToWide(request.get("within", "").asString());
    for (const ui::Window* window : ui::TopLevelWindowsTopFirst()) {
      if (window->GetText() != wanted && window->GetWindowClassName() != wanted) continue;
      if (within.empty()) {
        collectNamed(window, window->GetRoot(), name, out);
        continue;
      }
      std::vector<const ui::Control*> found;
      collectControls(window->GetRoot(), within, found);
      for (const ui::Control* parent : found) collectNamed(window, parent, name, out);
    }
  }
  return out;
}

std::string written(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// A window lays out only when it paints or takes input, and some controls place themselves
// once more in a task their layout posts (the first-run guide's card). A place read before
// either has run is not where a click lands. Runs the layouts that are due; true when any ran.
bool settleLayouts() {
  bool arranged = false;
  for (ui::Window* window : ui::TopLevelWindowsTopFirst()) {
    if (!window->IsWindowVisible() || !window->IsArrangeNeeded()) continue;
    window->ArrangeAll();
    arranged = true;
  }
  return arranged;
}

// Each round runs the layouts that are due and then waits behind what is queued by then (a
// paint's layout may have posted before the request came); the answer comes from the first
// later round that finds no layout due.
void answerWhenSettled(const Json::Value& request, const std::shared_ptr<std::promise<std::string>>& result,
                       int round) {
  const bool arranged = settleLayouts();
  if ((round == 0 || arranged) && round < kSettleRounds &&
      nbase::PostTask(kUiThread, [request, result, round] { answerWhenSettled(request, result, round + 1); })) {
    return;
  }
  result->set_value(written(answer(request)));
}

std::string answerOnUiThread(const std::string& line) {
  Json::Value request;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(line);
  if (!Json::parseFromStream(reader, in, &request, &errors) || !request.isObject()) return "{\"error\":\"not JSON\"}";
  auto result = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = result->get_future();
  const bool posted =
      nbase::PostTask(kUiThread, [request, result] { answerWhenSettled(request, result, 0); });
  if (!posted) return "{\"error\":\"no UI thread\"}";
  if (done.wait_for(kUiAnswerLimit) != std::future_status::ready) return "{\"error\":\"UI thread busy\"}";
  return done.get();
}

class Probe {
 public:
  bool start(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path) || pipe(wake_) != 0) return false;
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 4) != 0) {
      return false;
    }
    path_ = path;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  ~Probe() {
    if (thread_.joinable()) {
      const char stop = 1;
      (void)!write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
    if (!path_.empty()) unlink(path_.c_str());
  }

 private:
  void serve() {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      std::string line;
      char buffer[4096];
      while (line.find('\n') == std::string::npos) {
        const ssize_t got = read(peer, buffer, sizeof(buffer));
        if (got <= 0) break;
        line.append(buffer, static_cast<size_t>(got));
      }
      std::string reply = answerOnUiThread(line) + "\n";
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t wrote = write(peer, reply.data() + sent, reply.size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
      }
      close(peer);
    }
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  std::thread thread_;
};

std::unique_ptr<Probe>& probe() {
  static std::unique_ptr<Probe> instance;
  return instance;
}

}  // namespace

void startTestProbe() {
  const char* path = std::getenv("KAVO_TEST_PROBE_SOCKET");
  if (path == nullptr || *path == '\0' || probe()) return;
  auto started = std::make_unique<Probe>();
  if (!started->start(path)) {
    kavo::error("startTestProbe cannot listen");
    return;
  }
  probe() = std::move(started);
}

void stopTestProbe() { probe().reset(); }

}  // namespace app

#else

namespace app {

void startTestProbe() {}
void stopTestProbe() {}

}  // namespace app

#endif
