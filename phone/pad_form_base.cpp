/*
 * Carries what phone windows share: requests to the server, placement on the monitors, and the
 * arithmetic that keeps the video's ratio inside the window frame. Before a window opens, the
 * phone's size is requested; the reply is parsed in the HTTP callback, and a task on thread 0
 * writes it to the device record and runs the continuation. That order lets the continuation read
 * the record without a lock of its own. The placement methods compute a rectangle first and pass
 * it through one clamp before the window moves.
 */
#include "phone/pad_form_base.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "phone/window_config.h"
#include "session/pad_base.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_reporter.h"
#include "platform/base/thread_registry.h"
#include "platform/gfx/gfx_engine.h"
#include "platform/kit/backend.h"
#include "platform/kit/windows_manager.h"

namespace {

// A positive int from a JSON number or from text read as strtol reads it; 0 when it is neither.
int positiveInt(const Json::Value& value) {
  // A real without a fraction counts as an integer in JsonCpp, so 1080.0 is accepted; 1080.5
  // passes neither test and ends as 0 at the string check.
  if (value.isInt64() || value.isUInt64()) {
    if (value.isInt64()) {
      const auto v = value.asInt64();
      return v > 0 && v <= INT_MAX ? static_cast<int>(v) : 0;
    }
    const auto v = value.asUInt64();
    return v > 0 && v <= static_cast<Json::UInt64>(INT_MAX) ? static_cast<int>(v) : 0;
  }
  if (!value.isString()) return 0;
  const std::string text = value.asString();
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Trailing text is tolerated: "1080px" gives 1080, while "px" leaves end at the start and gives
  // 0.
  if (end == text.c_str() || errno == ERANGE || v <= 0 || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

// The first two runs of ASCII digits of a text such as "1080x1920"; false when a run overflows
// or fewer than two are found.
bool sizeFromText(const std::string& text, int& width, int& height) {
  long long found[2] = {0, 0};
  int count = 0;
  for (std::size_t i = 0; i < text.size() && count < 2;) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + (text[i] - '0');
      // Tested after each digit, so value cannot overflow a long long however long the run is.
      if (value > INT_MAX) return false;
    }
    found[count++] = value;
  }
  // Both outputs are written only past this point; "0x1920" fails here and leaves the caller's
  // values alone.
  if (count < 2 || found[0] <= 0 || found[1] <= 0) return false;
  width = static_cast<int>(found[0]);
  height = static_cast<int>(found[1]);
  return true;
}

bool holdsSize(const Json::Value& node, int& width, int& height) {
  if (!node.isObject()) return false;
  static const char* const kPairs[][2] = {{"width", "height"},           {"resolutionWidth", "resolutionHeight"},
                                          {"screenWidth", "screenHeight"}, {"currentWidth", "currentHeight"},
                                          {"realWidth", "realHeight"},     {"w", "h"}};
  for (const auto& pair : kPairs) {
    // A pair counts only when both names are present and both values positive; otherwise the next
    // spelling is tried, so {"width":0,"height":0,"w":720,"h":1280} gives 720x1280.
    if (!node.isMember(pair[0]) || !node.isMember(pair[1])) continue;
    const int w = positiveInt(node[pair[0]]), h = positiveInt(node[pair[1]]);
    if (w > 0 && h > 0) {
      width = w;
      height = h;
      return true;
    }
  }
  for (const char* key : {"resolution", "currentResolution", "screenResolution"}) {
    const Json::Value& member = jsonMember(node, key);
    if (member.isString() && sizeFromText(member.asString(), width, height)) return true;
  }
  return false;
}

void postJson(const PhoneWindowServices& services, const std::string& path, const Json::Value& body,
              HttpSuccessCallback success, HttpFailureCallback failure) {
  services.httpManager().http_post(services.apiBaseUrl() + path, jsonToString(body), std::move(success),
                                   std::move(failure), false);
}

}  // namespace

// A manager set in the services wins over the process-wide one, so a default-built
// PhoneWindowServices works as it is. The other three accessors choose the same way.
HttpManager& PhoneWindowServices::httpManager() const { return http ? *http : HttpManager::instance(); }

std::string PhoneWindowServices::apiBaseUrl() const {
  return apiBase.empty() ? AppEnvironment::instance().apiBaseUrl() : apiBase;
}

QualitySession& PhoneWindowServices::qualitySession() const {
  return quality ? *quality : QualitySession::instance();
}

TelemetryReporter& PhoneWindowServices::reporter() const {
  return telemetry ? *telemetry : TelemetryReporter::instance();
}

std::wstring PadFormBase::GetWindowId() const {
  if (m_padInfo) return std::to_wstring(m_padInfo->equipmentId);
  // The "@" keeps an address from matching an equipment id that happens to be the same number.
  return L"@" + std::to_wstring(reinterpret_cast<std::uintptr_t>(this));
}

std::string PadFormBase::getPadCode() { return m_padInfo ? m_padInfo->padCode : std::string(); }

void PadFormBase::reqMonitorStart(std::string padCode) { sendMonitorRequest("/cloud/padStream/start", padCode, "reqMonitorStart"); }

void PadFormBase::reqMonitorStop(std::string padCode) { sendMonitorRequest("/cloud/padStream/stop", padCode, "reqMonitorStop"); }

void PadFormBase::sendMonitorRequest(const std::string& path, const std::string& padCode, const std::string& name) {
  Json::Value body;
  body["padCode"] = padCode;
  // Bound here on the UI thread, so the worker only posts them and they log while the window lives.
  auto ok = ToWeakCallback([name] { kavo::debug("PadFormBase::{} success", name); });
  auto fail = ToWeakCallback([name] { kavo::debug("PadFormBase::{} fail", name); });
  postJson(services, path, body, [ok](const Json::Value&) { nbase::PostTask(0, ok); },
           [fail](int, const std::wstring&) { nbase::PostTask(0, fail); });
}

void PadFormBase::reqAntiFraudScreenshot(const std::string& padCode) {
  Json::Value body;
  // append turns the null member into an array, so the code travels as a list of one.
  body["padCodes"].append(padCode);
  postJson(services, "/userEquipment/antiFraudScreenshot", body, [](const Json::Value&) {}, [](int, const std::wstring&) {});
}

bool PadFormBase::isTextControlKey(WPARAM virtualKey) { return virtualKey == 9 || virtualKey == 13 || virtualKey == 32; }

ui::UiRect PadFormBase::keptInside(const ui::UiRect& rect, const ui::UiRect& work) {
  const int w = rect.GetWidth(), h = rect.GetHeight();
  int left = rect.left, top = rect.top;
  // The right and bottom edges are corrected before the left and top, which is what lets the
  // latter win. A width of 1200 at left 50 in a work area from 0 to 1000 first moves to -200, then
  // back to 0.
  if (left + w > work.right) left = work.right - w;
  if (top + h > work.bottom) top = work.bottom - h;
  if (left < work.left) left = work.left;
  if (top < work.top) top = work.top;
  return {left, top, left + w, top + h};
}

void PadFormBase::moveCenteredOn(int x, int y) {
  if (!IsWindow()) return;
  const ui::UiRect rect = GetPos();
  const int w = rect.GetWidth(), h = rect.GetHeight();
  // The far edges are built from the near ones plus the full size, because x + w / 2 would lose a
  // pixel of an odd width: 101 would become 100.
  const ui::UiRect centred(x - w / 2, y - h / 2, x - w / 2 + w, y - h / 2 + h);
  // A one-pixel rectangle makes the point choose the monitor, not the place where the window lies
  // now.
  const ui::UiRect work = ui::GetBackend().GetWorkArea(ui::UiRect(x, y, x + 1, y + 1));
  SetPos(keptInside(centred, work), false, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PadFormBase::moveInsideWorkArea(int left, int top) {
  if (!IsWindow() || IsMaximized() || IsMinimized()) return;
  const ui::UiRect rect = GetPos();
  const ui::UiRect wanted(left, top, left + rect.GetWidth(), top + rect.GetHeight());
  // The work area is looked up for the wanted place, so the window can move to another monitor
  // instead of being held on its present one.
  const ui::UiRect placed = keptInside(wanted, ui::GetBackend().GetWorkArea(wanted));
  if (placed != rect) SetPos(placed, false, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PadFormBase::keepInsideWorkArea() {
  if (!IsWindow()) return;
  const ui::UiRect rect = GetPos();
  moveInsideWorkArea(rect.left, rect.top);
}

PadFormBase::CascadeSpot PadFormBase::cascadeSpot(int width, int height) {
  constexpr int kCascadeStep = 30;
  CascadeSpot spot;
  for (ui::Window* window : ui::TopLevelWindowsTopFirst()) {
    if (window == this || !window->IsWindowVisible()) continue;
    if (!isPhoneWindowClassName(window->GetWindowClassName().substr(0, 64))) continue;
    // The loop ends at the first window it can follow, so this counts the windows up to that one,
    // not all that are open.
    ++spot.seen;
    const ui::UiRect found = window->GetPos();
    if (found.left == 0 && found.top == 0) {
      ++spot.skipped;
      continue;
    }
    spot.found = true;
    spot.after = found;
    spot.x = found.left + kCascadeStep;
    spot.y = found.top + kCascadeStep;
    const ui::UiRect work = ui::GetBackend().GetWorkArea(found);
    // With a work area from (0, 0) to (1920, 1080), a window 400 wide following one at left 1500
    // would end at 1930, so it starts over at (30, 30).
    if (spot.x + width > work.right || spot.y + height > work.bottom) {
      spot.x = work.left + kCascadeStep;
      spot.y = work.top + kCascadeStep;
    }
    // A followed window may hang over the left or top edge: from left -100 the step gives -70,
    // which is raised to 0.
    spot.x = std::max(spot.x, static_cast<int>(work.left));
    spot.y = std::max(spot.y, static_cast<int>(work.top));
    break;
  }
  return spot;
}

void PadFormBase::showSideBoxes(bool show) {
  for (const wchar_t* name : {L"box_left", L"box_right"}) {
    if (auto* box = FindControl(name)) box->SetVisible(show);
  }
}

float PadFormBase::aspectRatioOf(bool portrait) { return portrait ? 0.5625f : 1.7777778f; }

PadFormBase* PadFormBase::bringToFront(const wchar_t* className, const std::wstring& windowId) {
  // The cast also gives null when the registered window is of another type.
  auto* found = dynamic_cast<PadFormBase*>(nim_comp::WindowsManager::GetInstance()->GetWindow(className, windowId));
  if (!found || !found->IsWindow()) return nullptr;
  if (found->IsMinimized()) found->Restore();
  else if (!found->IsWindowVisible()) found->ShowWindow(true, false);
  found->ActiveWindow();
  return found;
}

bool PadFormBase::createAndShow(PadFormBase* window, const wchar_t* className) {
  gfx::connectDisplay();
  // Taken before Create, since a failed creation may already have destroyed the object. The delete
  // below then runs only while it still exists; after false the caller must not touch the pointer.
  std::weak_ptr<void> alive = window->GetWeakFlag();
  if (!window->Create(nullptr, className, 0x00CE0000, 0)) {
    if (!alive.expired()) delete window;
    return false;
  }
  // InitWindow closes a window whose device cannot be used; the close is posted, so the window
  // still exists here.
  window->CenterWindow();
  window->ShowWindow(true, true);
  return true;
}

float PadFormBase::inverseAspectRatioOf(bool portrait) { return portrait ? 1.7777778f : 0.5625f; }

ui::UiSize PadFormBase::keepVideoRatioWhileSizing(WPARAM edge, RECT* rect, float ratio, int side, int chrome) {
  int width = 0, height = 0;
  // A side edge makes the width lead and the bottom follow; the other edges and the corners make
  // the height lead. Dragging the right edge to 360 with side 40, chrome 40 and ratio 1.7777778
  // gives a 320x568 video and a bottom 608 below the top. The lengths must share the rectangle's
  // unit, and ratio must not be zero.
  switch (edge) {
    case WMSZ_LEFT:
    case WMSZ_RIGHT:
      width = rect->right - rect->left - side;
      height = static_cast<int>(static_cast<float>(width) * ratio);
      rect->bottom = rect->top + height + chrome;
      break;
    case WMSZ_TOPLEFT:
    case WMSZ_BOTTOMLEFT:
      height = rect->bottom - rect->top - chrome;
      width = static_cast<int>(static_cast<float>(height) / ratio);
      // For the left corners the right edge is the fixed one, so the computed width moves the left
      // edge.
      rect->left = rect->right - width - side;
      break;
    default:
      height = rect->bottom - rect->top - chrome;
      width = static_cast<int>(static_cast<float>(height) / ratio);
      rect->right = rect->left + width + side;
      break;
  }
  return {width, height};
}

int PadFormBase::heightForWidth(int width, bool portrait) {
  return static_cast<int>(static_cast<float>(width) * inverseAspectRatioOf(portrait));
}

// Both conversions truncate, so going back and forth shrinks the video: 320 gives 568, and 568
// gives 319. Keep one side as the source instead of converting repeatedly.
int PadFormBase::widthForHeight(int height, bool portrait) {
  return static_cast<int>(static_cast<float>(height) * aspectRatioOf(portrait));
}

bool PadFormBase::parseResolution(const Json::Value& value, int& width, int& height) {
  // A node's own size is tried before its children, so an outer width and height win over a nested
  // pair. Plain values fall through to false, which ends the recursion, and the outputs stay
  // untouched until a size is found.
  if (holdsSize(value, width, height)) return true;
  if (value.isArray()) {
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (parseResolution(value[i], width, height)) return true;
    }
  } else if (value.isObject()) {
    // getMemberNames gives the names sorted, as the reply's members are searched.
    for (const std::string& name : value.getMemberNames()) {
      if (parseResolution(value[name], width, height)) return true;
    }
  }
  return false;
}

void PadFormBase::queryResolutionAndShow(const std::shared_ptr<PadInfo>& pad, const OpenContinuation& continuation,
                                         const std::string& tag, const PhoneWindowServices& services) {
  if (!pad || !continuation) return;
  if (pad->padCode.empty()) {
    continuation(pad);
    return;
  }
  Json::Value body;
  body["padCodes"].append(pad->padCode);
  postJson(
      services, "/padResolution/current", body,
      [pad, continuation, tag](const Json::Value& reply) {
        int width = 0, height = 0;
        // "data" is searched first so that a size elsewhere in the reply cannot win over it; the
        // whole reply is only the fallback.
        bool found = parseResolution(jsonMember(reply, "data"), width, height);
        if (!found) found = parseResolution(reply, width, height);
        // Only the parsed numbers cross to thread 0, not the reply; the captured pointer keeps the
        // record alive until the task has run.
        nbase::PostTask(0, [pad, continuation, tag, found, width, height] {
          if (found) {
            pad->resolutionWidth = width;
            pad->resolutionHeight = height;
            pad->hasResolution = true;
            kavo::debug("{} padCode={} resolution={}x{}", tag, pad->padCode, width, height);
          } else {
            // A reply without a size clears an earlier one, so a stale resolution is not taken for
            // the current one.
            pad->resolutionWidth = 0;
            pad->resolutionHeight = 0;
            pad->hasResolution = false;
            kavo::debug("{} no resolution padCode={}", tag, pad->padCode);
          }
          continuation(pad);
        });
      },
      [pad, continuation, tag](int code, const std::wstring& message) {
        // A failed request, unlike a reply without a size, leaves the record's earlier resolution
        // as it was.
        nbase::PostTask(0, [pad, continuation, tag, code, message] {
          kavo::debug("{} failed padCode={} code={} msg={}", tag, pad->padCode, code, utils::wideToUtf8(message));
          continuation(pad);
        });
      });
}

void PadFormBase::showLargeStreamOnCard(bool playing) {
  // The record stores the opposite of playing, so equality with !playing means nothing changed and
  // the card need not redraw.
  if (!m_padInfo || m_padInfo->largeStreamClosed == !playing) return;
  m_padInfo->largeStreamClosed = !playing;
  std::shared_ptr<PadBase> session;
  {
    auto controls = GlobalData::instance().padControls();
    const auto it = controls->find(m_padInfo->equipmentId);
    // The shared pointer is copied out so the session outlives the block even if its entry is
    // removed meanwhile.
    if (it != controls->end()) session = it->second;
  }
  // Outside the store's lock: the card redraws on this thread.
  if (session) session->updateCardItem();
}
