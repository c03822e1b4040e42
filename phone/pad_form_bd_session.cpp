// The Baidu phone window's large stream: start, render mode, restart, token refresh, the
// session-limit retry and the reconnect answers.
#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <vector>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/command_line.h"
#include "platform/win/environment.h"
#include "session/pad_control_bd.h"
#include "video/d3d_renderer.h"
#include "video/shared_d3d9ex_pool.h"
#include "video/video_box_bd.h"

namespace {

constexpr const char* kCommandLinePrefixes[] = {"--kavo-bd-large-render-mode=", "--kavo-p0-bd-large-render-mode="};
constexpr const wchar_t* kRenderModeVariable = L"KAVO_BD_LARGE_RENDER_MODE";
constexpr std::size_t kEnvironmentBuffer = 64;  // wide characters, the terminator included

// Lets chooseRenderMode compare without regard to case, so "Shared" and "SHARED" both match
// "shared".
std::wstring lowered(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

bool cvmRunning(int cvmStatus) { return cvmStatus == 100 || cvmStatus == 101; }

}  // namespace

std::string PadFormBD::renderModeName(int mode) { return mode == 1 ? "shared-d3d9ex" : "per-window-d3d9"; }

// The command line wins over the environment, and the earliest matching argument wins over later
// ones. For "--kavo-bd-large-render-mode=d3d" the result is "d3d" with source "command-line". A
// prefix with nothing after it gives an empty value, and the environment is not asked.
std::wstring PadFormBD::resolveRenderMode(std::string& source) {
  const std::vector<std::string> arguments = win::commandLineArguments();
  // Starts at 1 because argument 0 is the program itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    for (const char* prefix : kCommandLinePrefixes) {
      if (arguments[i].rfind(prefix, 0) == 0) {
        source = "command-line";
        return utils::utf8ToWide(arguments[i].substr(std::char_traits<char>::length(prefix)));
      }
    }
  }
  wchar_t buffer[kEnvironmentBuffer] = {};
  const std::uint32_t length = win::GetEnvironmentVariableW(kRenderModeVariable, buffer, kEnvironmentBuffer);
  // The Windows call gives 0 for a missing variable and for an empty one, so both count as the
  // default.
  if (length == 0) {
    source = "default";
    return std::wstring();
  }
  // On success the length leaves out the terminator, so 63 characters still fit. If the buffer is
  // too small, the call gives the size needed with the terminator, 65 for 64 characters, and the
  // buffer must not be used.
  if (length >= kEnvironmentBuffer) {
    source = "invalid-environment";
    kavo::error("Baidu render mode ignored because environment value is too long");
    return std::wstring();
  }
  source = "environment";
  return std::wstring(buffer, length);
}

// The configured device limit decides, and only a debug environment may override it, and then only
// towards per-window. With limit 2, "d3d" or an unknown word gives per-window, while "shared" or
// no value stays shared; with limit 0, each value ends per-window.
int PadFormBD::chooseRenderMode() {
  const int limit = SharedD3d9ExPool::getConfiguredDeviceLimit();
  int result = limit > 0 ? D3dRenderer::kModeShared : D3dRenderer::kModePerWindow;
  if (!AppEnvironment::isDebugEnvironment()) {
    kavo::info("[SharedD3D9Ex][CORE] render mode resolved group=baidu source=system-config configuredDeviceLimit={} "
               "accepted={}",
               limit, renderModeName(result));
    return result;
  }
  std::string source = "default";
  const std::wstring value = lowered(resolveRenderMode(source));
  std::string requested = limit > 0 ? "system-config-shared" : "system-config-disabled";
  if (value == L"shared" || value == L"shared-d3d9ex") {
    requested = "shared-d3d9ex";
    if (limit <= 0) {
      result = D3dRenderer::kModePerWindow;
      kavo::info("[SharedD3D9Ex][CORE] debug shared request ignored because system config is disabled group=baidu");
    }
  } else if (value == L"d3d" || value == L"per-window" || value == L"per-window-d3d9") {
    requested = "per-window-d3d9";
    result = D3dRenderer::kModePerWindow;
  } else if (!value.empty()) {
    requested = "invalid";
    result = D3dRenderer::kModePerWindow;
    kavo::error("Baidu render mode ignored because value is invalid source={}", source);
  }
  kavo::info("[SharedD3D9Ex][CORE] render mode resolved group=baidu source={} requested={} accepted={} "
             "configuredDeviceLimit={}",
             source, requested, renderModeName(result), limit);
  return result;
}

// A token counts only with a cache time, an age from 0 to kPrewarmMaxAgeMs and complete connection
// data. A negative age, as after the clock was set back, is refused. ageMs is filled in even when
// the answer is false.
bool PadFormBD::prewarmedTokenUsable(const PadInfo& pad, std::int64_t nowMs, std::int64_t* ageMs) {
  const BaiduConnection link = pad.baiduConnection();
  const std::int64_t age = nowMs - link.cachedAt;
  if (ageMs) *ageMs = age;
  return link.cachedAt >= 1 && age >= 0 && age <= kPrewarmMaxAgeMs && !link.cachedSessionId.empty() &&
         !link.cachedControlIp.empty() && link.cachedControlPort >= 1;
}

// Takes over the device's session from the shared table or creates one, then either attaches to a
// large stream that is running or connecting, or starts a new one. The renderer is built first,
// because the session is pointed at it on the way.
void PadFormBD::start() {
  if (!m_padInfo) {
    kavo::error("PadFormBD::start skipped because m_padInfo is null");
    return;
  }
  abnormalMode = false;
  streamDown = false;
  const int requested = chooseRenderMode();
  renderer = std::make_unique<D3dRenderer>(overlay ? overlay->GetHWND() : nullptr, this, requested,
                                           D3dRenderer::kGroupBaidu);
  // The renderer may settle on another mode than the one asked for, so the mode is read back from
  // it for the log.
  const int accepted = renderer->renderMode() == D3dRenderer::kModeShared ? 1 : 0;
  kavo::info("[SharedD3D9Ex][CORE] baidu window render mode selected requested={} accepted={} padCode={}",
             renderModeName(requested), renderModeName(accepted), m_padInfo->padCode);

  int level = StorageManager::instance().getInt("quality_level", 1);
  // For a window reached by stepping between devices, the level in the device's record outranks
  // the stored default.
  if (m_padInfo->openedBySwitch) level = m_padInfo->qualityLevel;

  m_padInfo->largeWindowOpen = true;
  // closeOtherSwitchedWindow compares these stamps to find the window that has been open longest.
  m_padInfo->largeWindowStamp = nextPhoneWindowStamp();
  m_padInfo->largeStreamClosed = false;

  {
    auto controls = GlobalData::instance().padControls();
    const auto it = controls->find(m_padInfo->equipmentId);
    // An entry that is no PadControlBD gives null here and is replaced in the table by a new
    // session, just like a missing one.
    padControl = it != controls->end() ? std::dynamic_pointer_cast<PadControlBD>(it->second) : nullptr;
    if (!padControl) {
      padControl = services.http ? std::make_shared<PadControlBD>(m_padInfo, *services.http, services.apiBaseUrl())
                                 : std::make_shared<PadControlBD>(m_padInfo);
      controls->insert_or_assign(m_padInfo->equipmentId, padControl);
    }
  }
  padControl->changeSyncDisplay(videoBox);

  // Has to be worked out before setLargeFlow(true) below; after that, a session that only served a
  // preview would look like a large stream too.
  const bool largeFlow = padControl->isLargeFlow() && padControl->hasControlPlayer();
  const bool connected = largeFlow && padControl->isControlConnected();
  const bool connecting = largeFlow && !connected && padControl->isStarting();
  // A session already connected or connecting is left running, so opening the window does not
  // interrupt it. A control player in any other state is stopped, and the session starts over from
  // idle.
  if (!connected && !connecting) {
    if (padControl->hasControlPlayer()) padControl->stop2();
    padControl->markIdle();
  }

  padControl->setLargeFlow(true);
  padControl->setMuteFlags(false, false);
  padControl->setVideoLevel(level);
  padControl->changeDisplay(renderer.get());
  padControl->setPadBase(this);
  padControl->updateCardItem();
  portrait = padControl->isPortrait();
  phoneLandscape = padControl->isPortrait() != 1;

  if (padControl->hasControlPlayer()) {
    if (connected) {
      padControl->setMuteState(false, false);
      kavo::info("Baidu large window attached to connected sync session equipmentId={} padCode={}",
                 m_padInfo->equipmentId, m_padInfo->padCode);
      // The session connected before this window took it over, so the window runs its first-frame
      // and success steps itself.
      onFirstFrame();
      onSuccessCb();
    } else {
      kavo::info("Baidu large window attached to connecting sync session equipmentId={} padCode={}",
                 m_padInfo->equipmentId, m_padInfo->padCode);
    }
  } else {
    padControl->releasePreviewPlayer();
    padControl->markIdle();
    std::int64_t age = 0;
    if (prewarmedTokenUsable(*m_padInfo, utils::getTimeInMilliseconds(), &age)) {
      // The cached values become the active ones, so the check below finds control data and start2
      // can run without a round trip for a token.
      m_padInfo->updateBaiduConnection([](BaiduConnection& c) {
        c.sessionId = c.cachedSessionId;
        c.controlIp = c.cachedControlIp;
        c.controlPort = c.cachedControlPort;
      });
      kavo::info("Baidu large window reused prewarmed control session equipmentId={} tokenAgeMs={}",
                 m_padInfo->equipmentId, age);
    }
    if (m_padInfo->baiduConnection().hasControlData()) {
      padControl->start2();
    } else {
      // Without control data a token has to be requested before the session can connect.
      padControl->reqBaiduToken(false);
    }
  }

  updateQualityButton(level);
  m_padInfo->qualityLevel = level;
  m_bigStreamStartTime = utils::getTimeInMilliseconds();
  reportStreamRecord(StreamRecord::Start, 0);
}

VideoDisplay* PadFormBD::getVideoDisplay() { return renderer.get(); }

// False means nothing was touched: the device must have a padCode, status 1 and a running
// cvmStatus, and start() must have built the session and the renderer.
bool PadFormBD::restartLargeStreamConnection() {
  if (!m_padInfo || !padControl || !renderer || m_padInfo->padCode.empty() || m_padInfo->status != 1 ||
      !cvmRunning(m_padInfo->cvmStatus)) {
    return false;
  }
  kavo::info("PadFormBD::restartLargeStreamConnection padCode={}", m_padInfo->padCode);
  firstFrameShown = false;
  streamDown = false;
  m_padInfo->largeWindowOpen = true;
  showLargeStreamOnCard(true);
  padControl->stop2();
  padControl->setLargeFlow(true);
  padControl->setMuteFlags(false, false);
  padControl->changeDisplay(renderer.get());
  padControl->setPadBase(this);
  // The old control data goes before the new request, so the restart cannot pick up the token of
  // the stopped connection.
  clearControlToken();
  padControl->reqBaiduToken(false);
  return true;
}

// Clears only the active values; the cached, prewarmed ones stay. m_padInfo must be set, which
// both callers check.
void PadFormBD::clearControlToken() {
  m_padInfo->updateBaiduConnection([](BaiduConnection& c) {
    c.sessionId.clear();
    c.controlIp.clear();
    c.controlPort = 0;
  });
}

// Unlike restartLargeStreamConnection, this leaves the player and the display as they are and only
// asks for a new token from the idle state.
void PadFormBD::refreshBaiduToken() {
  if (!padControl || !m_padInfo) return;
  showLargeStreamOnCard(true);
  clearControlToken();
  padControl->markIdle();
  padControl->reqBaiduToken(false);
}

// Picks the longest-open other Baidu window and asks it to close. True means only that the close
// message was posted, not that the window has gone.
bool PadFormBD::closeOtherSwitchedWindow(int equipmentId) {
  struct Candidate {
    nim_comp::WindowEx* window;
    int equipmentId;
    std::int64_t stamp;
  };
  std::vector<Candidate> candidates;
  for (nim_comp::WindowEx* window : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(kClassName)) {
    if (!window || !window->IsWindow()) continue;
    const std::wstring id = window->GetWindowId();
    wchar_t* end = nullptr;
    const long parsed = std::wcstol(id.c_str(), &end, 10);
    // The window id must be a decimal number from end to end: "12" passes, while "12a" stops at
    // the "a" and is skipped, as is this device's own id.
    if (id.empty() || *end != L'\0' || parsed == equipmentId) continue;
    std::shared_ptr<PadInfo> pad;
    {
      // The record is copied out as a shared pointer, so it stays valid after the device table is
      // let go at the end of the block.
      auto tables = GlobalData::instance().devices();
      const auto it = tables->padInfos.find(static_cast<int>(parsed));
      if (it != tables->padInfos.end()) pad = it->second;
    }
    // A window recording a macro is never chosen, so the recording is not cut off.
    if (!pad || !pad->largeWindowOpen || pad->macroRecording) continue;
    candidates.push_back({window, static_cast<int>(parsed), pad->largeWindowStamp});
  }
  if (candidates.empty()) return false;
  const auto oldest = std::min_element(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Stamp 0 means no known opening time and sorts last: of the stamps 0, 5 and 3, the window
    // with 3 is closed. Equal stamps go to the smaller equipmentId, so the choice does not depend
    // on the window order.
    if ((a.stamp == 0) != (b.stamp == 0)) return a.stamp != 0;
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.equipmentId < b.equipmentId;
  });
  oldest->window->PostMessage(WM_CLOSE, 0, 0);
  return true;
}

void PadFormBD::freeSessionAndRetry() {
  if (!padControl || !m_padInfo) return;
  if (closeOtherSwitchedWindow(m_padInfo->equipmentId)) {
    // The closed window gives its session back first.
    nbase::PostDelayedTask(0, ToWeakCallback([this] { refreshBaiduToken(); }), std::chrono::milliseconds(300));
  } else {
    // With no window to close there is nothing to wait for, so the token is requested at once.
    refreshBaiduToken();
  }
}

// Answer 0 reconnects, any other closes the window. If the restart is refused, the window stays
// open and only the log tells.
void PadFormBD::onIdleReconnect(int result, bool) {
  if (result != 0) {
    Close(1);
    return;
  }
  if (!restartLargeStreamConnection()) kavo::error("PadFormBD idle reconnect rejected padCode={}", getPadCode());
}

void PadFormBD::onSessionReconnect(int result, bool) {
  if (result != 0) {
    Close(1);
    return;
  }
  if (!restartLargeStreamConnection()) kavo::error("PadFormBD session reconnect rejected padCode={}", getPadCode());
}
