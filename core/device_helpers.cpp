/*
 * Answers what state a cloud phone is in, finds its neighbour in the card order, and closes phone
 * windows before an operation on their devices. The neighbour search first narrows the card order
 * with isPadNavigable, then looks for a device that isPadOnline accepts and that has a control.
 * Closing goes through a table of closers keyed by window class, which must be filled before a
 * window of that class is to stop its stream first. closeLargeWindowsFor checks all devices before
 * it closes anything, then counts completions down to run the continuation once.
 */
#include "core/device_helpers.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "platform/kit/windows_manager.h"

namespace utils {
namespace {

constexpr const wchar_t* kStatusAbnormal = L"状态异常";
constexpr std::int32_t kListModeSelectedOrShown = 2;

struct CloseEntry {
  std::int32_t id;
  std::string supplierType;
  nim_comp::WindowEx* window;
};

// Null for any other supplier type, which makes closeLargeWindowsFor pass over the device.
const wchar_t* phoneWindowClass(const std::string& supplierType) {
  if (supplierType == "1") return L"PadFormBD";
  if (supplierType == "2" || supplierType == "4") return L"PadFormVE";
  return nullptr;
}

// Built on first use, so a closer can be registered even during static initialization of another
// source file.
std::map<std::wstring, LargeWindowCloser>& closers() {
  static std::map<std::wstring, LargeWindowCloser> registered;
  return registered;
}

}  // namespace

// An empty closer removes the registration, so the table never holds one that cannot be called.
void setLargeWindowCloser(const std::wstring& className, LargeWindowCloser closer) {
  if (closer) closers()[className] = std::move(closer);
  else closers().erase(className);
}

void closeLargeWindow(nim_comp::WindowEx* window, std::function<void()> completion) {
  if (!window) return;
  window->ShowWindow(false, false);
  auto it = closers().find(window->GetWindowClassName());
  // The closer gets a copy of completion, so the fallback below can still run it. A closer that
  // returns false must not have run it, or it would run twice.
  if (it != closers().end() && it->second(window, completion)) return;
  window->Close(1);
  if (completion) completion();
}

bool isPadOnline(const std::shared_ptr<PadInfo>& pad) {
  return pad && pad->operationPrompt() == 0 && pad->status == 1 && (pad->cvmStatus == 100 || pad->cvmStatus == 101);
}

bool isPadAbnormal(const std::shared_ptr<PadInfo>& pad) {
  return pad && pad->status == 1 && pad->supplierType != "2" && pad->supplierType != "7" &&
         (pad->cvmStatus == 114 || pad->oversoldStatus != 0);
}

bool isPadNavigable(const std::shared_ptr<PadInfo>& pad, GlobalData& data) {
  if (!pad) return false;
  const ViewStateInfo* view = data.viewState().get();
  // In this list mode a device counts only while it is ticked or shown; the other modes skip the
  // test.
  if (view && view->listMode == kListModeSelectedOrShown && !pad->selected && !pad->shown) return false;
  const std::int64_t serverTime = view ? view->serverTimeMs : 0;
  // An expiration of 0 means no limit. Otherwise time must be left: an expiration equal to the
  // server time already fails. Without a view state the server time is 0, so any positive
  // expiration passes.
  return pad->signExpirationTimeTamp == 0 || pad->signExpirationTimeTamp - serverTime > 0;
}

std::wstring padStatusText(const std::shared_ptr<PadInfo>& pad, GlobalData& data) {
  if (!pad) return kStatusAbnormal;
  // Comes before the configuration lookup, so a device that is not running reads as switched off
  // even when no status texts are loaded.
  if (pad->status != 1) return L"关机";
  const CommonConfigInfo* config = data.commonConfig().get();
  if (!config) return kStatusAbnormal;
  const auto text = config->cvmStatusTexts.find(pad->cvmStatus);
  if (text == config->cvmStatusTexts.end()) return kStatusAbnormal;
  return pad->cvmStatus == 100 ? L"待维护" : utf8ToWide(text->second);
}

// Walks outward from the device and stops at the first usable neighbour, without wrapping round at
// either end. With candidates 11, 12, 13, 14 and device 13, previous tries 12, then 11, and falls
// back to 13.
std::int32_t findAdjacentPadId(const std::shared_ptr<PadInfo>& pad, bool previous, GlobalData& data) {
  if (!pad) return 0;
  auto devices = data.devices();
  std::vector<std::int32_t> candidates;
  for (const std::int32_t id : data.cardOrderIds()) {
    const auto info = devices->findPad(id);
    // Offline devices stay in the list, so the device itself is found even when it is offline;
    // only its neighbours have to be usable.
    if (info && isPadNavigable(info, data)) candidates.push_back(id);
  }
  const auto own = std::find(candidates.begin(), candidates.end(), pad->equipmentId);
  if (own == candidates.end()) return 0;
  auto controls = data.padControls();
  const auto usable = [&](std::int32_t id) {
    const auto info = devices->findPad(id);
    return info && controls->count(id) != 0 && isPadOnline(info);
  };
  if (previous) {
    // A reverse iterator made from own refers to the element before it, so the walk starts at the
    // neighbour and not at the device itself.
    for (auto at = std::make_reverse_iterator(own); at != candidates.rend(); ++at) {
      if (usable(*at)) return *at;
    }
  } else {
    for (auto at = std::next(own); at != candidates.end(); ++at) {
      if (usable(*at)) return *at;
    }
  }
  return pad->equipmentId;
}

// With no usable neighbour the id is the device's own, so this returns its own control, or null
// when it has none.
std::shared_ptr<PadBase> findAdjacentPadControl(const std::shared_ptr<PadInfo>& pad, bool previous,
                                                GlobalData& data) {
  const std::int32_t id = findAdjacentPadId(pad, previous, data);
  if (id == 0) return nullptr;
  auto controls = data.padControls();
  const auto found = controls->find(id);
  return found == controls->end() ? nullptr : found->second;
}

std::shared_ptr<PadInfo> findAdjacentPadInfo(const std::shared_ptr<PadInfo>& pad, bool previous, GlobalData& data) {
  const std::int32_t id = findAdjacentPadId(pad, previous, data);
  if (id == 0) return nullptr;
  return data.devices()->findPad(id);
}

void markPadStopped(const std::shared_ptr<PadInfo>& pad) {
  if (!pad) return;
  // Any status but 1 makes isPadOnline false and padStatusText show the device as switched off.
  pad->status = 2;
  pad->cvmStatus = 103;
  pad->bRefresh = true;
}

void clearBaiduConnection(const std::shared_ptr<PadInfo>& pad) {
  if (!pad) return;
  pad->updateBaiduConnection([](BaiduConnection& c) {
    c.sessionId.clear();
    c.controlIp.clear();
    c.screenIp.clear();
    c.controlPort = 0;
    c.screenPort = 0;
  });
}

// Works in two passes: the first collects the open windows and may still refuse, the second closes
// them. True means closing has begun or nothing was open; windows whose closer finishes later may
// still be there on return.
bool closeLargeWindowsFor(const std::vector<std::int32_t>& ids, const std::string& operationName, bool logIds,
                          std::function<void()> continuation, GlobalData& data) {
  std::vector<CloseEntry> entries;
  std::unordered_set<std::int32_t> seen;
  for (const std::int32_t id : ids) {
    // A repeated id would enter the same window twice and close it twice.
    if (id <= 0 || !seen.insert(id).second) continue;
    const auto pad = data.devices()->findPad(id);
    if (!pad) continue;
    const wchar_t* className = phoneWindowClass(pad->supplierType);
    if (!className) continue;
    nim_comp::WindowEx* window = nim_comp::WindowsManager::GetInstance()->GetWindow(className, std::to_wstring(id));
    if (!window || !window->IsWindow()) continue;
    if (pad->macroRecording) {
      if (logIds) {
        kavo::info("{} large-window close blocked reason=macro-recording equipmentId={} supplierType={}",
                   operationName, id, pad->supplierType);
      } else {
        kavo::info("{} large-window close blocked reason=macro-recording supplierType={}", operationName,
                   pad->supplierType);
      }
      return false;
    }
    entries.push_back({id, pad->supplierType, window});
  }
  if (entries.empty()) {
    if (continuation) continuation();
    return true;
  }
  // Every completion runs on the UI thread, so a plain count is enough.
  auto remaining = std::make_shared<std::size_t>(entries.size());
  auto pending = std::make_shared<std::function<void()>>(std::move(continuation));
  // All copies share one count, set to the full number before the first close because
  // closeLargeWindow may run completion at once. With two windows it goes 2, 1, 0, and only the
  // last step runs the continuation.
  const auto completion = [remaining, pending] {
    if (--*remaining == 0 && *pending) (*pending)();
  };
  for (const CloseEntry& entry : entries) {
    // Read before closing, since the window may be gone once closeLargeWindow returns.
    const std::string className = wideToUtf8(entry.window->GetWindowClassName());
    if (logIds) {
      kavo::info("{} closing large window equipmentId={} supplierType={} className={}", operationName, entry.id,
                 entry.supplierType, className);
    } else {
      kavo::info("{} closing large window supplierType={} className={}", operationName, entry.supplierType,
                 className);
    }
    closeLargeWindow(entry.window, completion);
  }
  return true;
}

bool closeLargeWindowsForBatchExchange(const std::vector<std::int32_t>& ids, std::function<void()> continuation) {
  return closeLargeWindowsFor(ids, "BatchExchange", false, std::move(continuation));
}

bool closeLargeWindowsForRegionChange(const std::vector<std::int32_t>& ids, std::function<void()> continuation) {
  return closeLargeWindowsFor(ids, "RegionChange", true, std::move(continuation));
}

// Matches exact codes only; any other value, 0 included, is not a session limit.
bool isSessionLimitError(std::int32_t code) {
  switch (code) {
    case 196613:
    case 196646:
    case 196809:
    case 21001004:
    case 60309009:
    case 60309013:
    case -1006:
    case -1004:
      return true;
    default:
      return false;
  }
}

std::wstring sessionLimitMessage() {
  return L"当前云机在线会话数已达您的账户上限，请关闭闲置会话后重试\r\n\r\n部分设备会话数满时将触发此提示，关闭多余窗口即可恢复使用。";
}

std::wstring deviceAbnormalMessage() { return L"设备异常，请联系客服（114）"; }

std::wstring devicePreparingMessage() { return L"设备正在准备中，请稍后重试"; }

}  // namespace utils
