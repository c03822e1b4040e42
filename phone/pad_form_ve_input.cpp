// Input of the Volcano phone window: overlay touches and the wheel, mapped keys and the joystick
// as fingers in slots 1 to 4, the release of everything held, the Ctrl test, text, the key-map
// switch and editor save, and macro recording. UI thread.
#include <filesystem>
#include <vector>

#include "core/global_data.h"
#include "core/key_names.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "macrofile/evr_format.h"
#include "macrofile/macro_files.h"
#include "keymap/my_box.h"
#include "phone/macro_upload.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "phone/ve_input_geometry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "session/pad_control_ve.h"
#include "video/d3d_renderer.h"

namespace {

constexpr int kTrackerDown = 0, kTrackerUp = 1, kTrackerMove = 2;
constexpr UINT kClockPeriodMs = 1000;

bool openKeymapSetting() { return StorageManager::instance().getBool("open_keymap", false); }

}  // namespace

// Overlay touches.

void PadFormVE::onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) {
  if (!m_padControl || width <= 0 || height <= 0) return;
  if (action == 3) {
    // A wheel comes as (3, delta, y, width, height, x).
    VolcanoEngineSession::WheelRecord wheel{phoneUnits(wheelDelta, width), phoneUnits(y, height), x};
    m_padControl->sendMouseWheel(wheel);
    return;
  }
  const int trackerAction = action == 0 ? kTrackerDown : action == 2 ? kTrackerUp : kTrackerMove;
  const MultiTouchEvent event =
      buildMultiTouchEvent(m_touchTracker, mousePointerId(), trackerAction,
                           static_cast<float>(x) / static_cast<float>(width),
                           static_cast<float>(y) / static_cast<float>(height));
  if (!event.valid) return;
  x = static_cast<int>(event.pointer.x * static_cast<float>(width));
  y = static_cast<int>(event.pointer.y * static_cast<float>(height));
  const int phoneX = phoneUnits(x, width);
  const int phoneY = phoneUnits(y, height);
  int recorderAction = event.action;
  if (event.action == kTrackerDown) {
    m_lastTouchX = phoneX;
    m_lastTouchY = phoneY;
    sendTouchPress({1, 1, phoneX, phoneY, 0});
  } else if (event.action == kTrackerMove) {
    VolcanoMoveTouch move;
    move.x = phoneX;
    move.y = phoneY;
    move.zero1 = phoneX - m_lastTouchX;
    move.zero2 = phoneY - m_lastTouchY;
    m_lastTouchX = phoneX;
    m_lastTouchY = phoneY;
    sendTouchMove(move);
  } else {
    sendTouchPress({1, 0, phoneX, phoneY, 0});
    recorderAction = kTrackerUp;
  }
  const UprightPoint upright = uprightPoint(x, y, width, height, m_portrait == 1);
  recordMacroTouch(recorderAction, upright.nx, upright.ny, upright.width, upright.height, -1);
}

void PadFormVE::sendTouchPress(const VolcanoPackedTouch& touch) {
  if (touch.down == 1) m_keymapTouchMode = openKeymapSetting();
  if (m_padControl) {
    if (m_keymapTouchMode) {
      m_padControl->sendTouch({touch.x, touch.y, touch.slot, touch.down == 1 ? kTrackerDown : kTrackerUp});
    } else {
      m_padControl->sendTouchDownUp(touch);
    }
  }
  if (touch.down == 0) m_keymapTouchMode = false;
}

void PadFormVE::sendTouchMove(const VolcanoMoveTouch& move) {
  if (!m_padControl) return;
  if (m_keymapTouchMode) {
    m_padControl->sendTouch({move.x, move.y, 0, kTrackerMove});
  } else {
    m_padControl->sendTouchMove(move);
  }
}

// Mapped keys and the joystick.

int PadFormVE::sendKeymapTouch(const std::string& key, int action, int x, int y, int width, int height) {
  const bool sendable = m_padControl && width > 0 && height > 0;
  if (!sendable && action != kTrackerUp) return -1;
  const float nx = width > 0 ? static_cast<float>(x) / static_cast<float>(width) : 0.0f;
  const float ny = height > 0 ? static_cast<float>(y) / static_cast<float>(height) : 0.0f;
  const MultiTouchEvent event = buildMultiTouchEvent(m_touchTracker, key, action, nx, ny);
  if (!event.valid || !m_padControl) return -1;
  m_padControl->sendTouch({static_cast<int>(event.pointer.x * 65535), static_cast<int>(event.pointer.y * 65535),
                           event.pointer.slot, event.action});
  return event.pointer.slot;
}

KeymapFrame PadFormVE::keymapFrameNow() const { return keymapFrame(m_videoWidth, m_videoHeight, m_portrait == 1); }

void PadFormVE::recordUprightTouch(int action, int x, int y, int pointer) {
  const KeymapFrame frame = keymapFrameNow();
  const UprightPoint upright = uprightPoint(x, y, frame.width, frame.height, m_portrait == 1);
  recordMacroTouch(action, upright.nx, upright.ny, upright.width, upright.height, pointer);
}

bool PadFormVE::onKeymapKey(const std::string& name, bool down) {
  auto entry = m_keys.find(name);
  if (entry == m_keys.end()) return false;
  if (down) {
    if (!m_pressedKeys.insert(name).second) return true;
  } else if (m_pressedKeys.erase(name) == 0) {
    return true;
  }
  const KeymapFrame frame = keymapFrameNow();
  auto [x, y] = keymapPointOf(entry->second, frame);
  if (StorageManager::instance().getInt("screen_direction", 0) == 1 && m_portrait == 0) {
    const int turnedX = frame.width - y;
    y = x;
    x = turnedX;
  }
  const int slot = sendKeymapTouch(name, down ? kTrackerDown : kTrackerUp, x, y, frame.width, frame.height);
  if (slot < 0) {
    m_pressedKeys.erase(name);
  } else {
    recordUprightTouch(down ? kTrackerDown : kTrackerUp, x, y, slot);
  }
  return true;
}

const KeyMapItem* PadFormVE::joystickEntry() const {
  return m_joystick.empty() ? nullptr : &m_joystick.begin()->second;
}

void PadFormVE::onKeymapKeyEvent(const std::string& text) {
  const KeyMapItem* entry = joystickEntry();
  if (!entry || !m_padControl || m_videoWidth <= 0 || m_videoHeight <= 0) return;
  if (!hasTouchSlot(m_touchTracker, text)) return;
  if (!m_joystickActive) {
    m_joystickActive = true;
    const KeymapFrame frame = keymapFrameNow();
    const auto [cx, cy] = keymapPointOf(*entry, frame);
    const int slot = sendKeymapTouch(text, kTrackerDown, cx, cy, frame.width, frame.height);
    if (slot < 0) {
      m_joystickActive = false;
      return;
    }
    recordUprightTouch(kTrackerDown, cx, cy, slot);
  }
  moveJoystick(text);
}

void PadFormVE::moveJoystick(const std::string& text) {
  const KeyMapItem* entry = joystickEntry();
  if (!m_joystickActive || !entry) return;
  const KeymapFrame frame = keymapFrameNow();
  auto [px, py] = keymapPointOf(*entry, frame);
  for (const auto& [dx, dy] : m_joystickOffset) {
    px += dx;
    py += dy;
  }
  const int slot = sendKeymapTouch(text, kTrackerMove, px, py, frame.width, frame.height);
  recordUprightTouch(kTrackerMove, px, py, slot);
}

void PadFormVE::onJoystickRelease(const std::string& text) {
  moveJoystick(text);
  const KeyMapItem* entry = joystickEntry();
  if (!m_joystickActive || !entry) return;
  for (bool held : m_joystickHeld) {
    if (held) return;
  }
  m_joystickActive = false;
  const KeymapFrame frame = keymapFrameNow();
  const auto [cx, cy] = keymapPointOf(*entry, frame);
  const int slot = sendKeymapTouch(text, kTrackerUp, cx, cy, frame.width, frame.height);
  recordUprightTouch(kTrackerUp, cx, cy, slot);
}

void PadFormVE::cancelTouches() {
  PadView::cancelTouch(this);
  const std::set<std::string> pressed = m_pressedKeys;
  for (const std::string& name : pressed) onKeymapKey(name, false);
  if (m_joystickActive && !m_joystick.empty()) {
    for (int i = 0; i < 4; ++i) {
      m_joystickHeld[i] = false;
      m_joystickOffset[i] = {0, 0};
    }
    onJoystickRelease(m_joystick.begin()->first);
  }
  const TouchTracker remaining = m_touchTracker;
  for (const TouchPointer& pointer : remaining) {
    if (pointer.key == mousePointerId()) {
      buildMultiTouchEvent(m_touchTracker, pointer.key, kTrackerUp, pointer.x, pointer.y);
      if (m_padControl) {
        sendTouchPress({1, 0, static_cast<int>(pointer.x * 65535), static_cast<int>(pointer.y * 65535), pointer.slot});
      }
    } else {
      sendKeymapTouch(pointer.key, kTrackerUp, 0, 0, 1, 1);
    }
  }
  m_pressedKeys.clear();
  for (int i = 0; i < 4; ++i) {
    m_joystickHeld[i] = false;
    m_joystickOffset[i] = {0, 0};
  }
  m_joystickActive = false;
}

bool PadFormVE::isKeyMapped(const std::string& keyName) const { return m_keys.count(keyName) > 0; }

void PadFormVE::loadKeymap() {
  KeymapLayout layout = loadStoredKeymap(StorageManager::instance());
  m_keys = std::move(layout.keys);
  m_joystick = std::move(layout.joysticks);
}

// Text.

void PadFormVE::sendInputText(const std::string& text, const std::string& podId) {
  const auto& viewState = GlobalData::instance().viewState();
  if (!viewState || viewState->syncRunning != 1 || !m_padControl) return;
  m_padControl->sendInputText(text, podId);
}

void PadFormVE::sendInputText(const std::string& text) {
  if (m_padControl) m_padControl->sendInputString(text, true);
}

// The key-map switch and the editor's save.

void PadFormVE::onKeymapSwitch(bool on) {
  cancelTouches();
  StorageManager::instance().setBool("open_keymap", on);
  placeToolbar();
}

void PadFormVE::saveKeymapEditor() {
  if (ui::Control* tools = FindControl(L"box_tool")) tools->SetVisible(true);
  auto* surface = ui::findControl<ui::MyBox>(this, L"box_mask");
  if (surface) {
    surface->saveKeyConfig();
    surface->SetVisible(false);
  }
  loadKeymap();
  closeSidePanel();
}

// Macro recording.

void PadFormVE::showControl(const wchar_t* name, bool shown) {
  if (ui::Control* control = FindControl(name)) control->SetVisible(shown);
}

void PadFormVE::startRecording() {
  if (!m_padInfo) return;
  if (anyDeviceRecordingMacro()) {
    showToast(L"已有宏录制正在录制，请先录制完再录制");
    return;
  }
  showControl(L"macro_running_stop", true);
  showControl(L"macro_running_play", false);
  showControl(L"macro_running_end", true);
  const std::filesystem::path folder = macroAccountFolder();
  m_recordingInfo = EvrFileInfo();
  m_recordingInfo.name = nextRecordingName(GlobalData::instance().macroRecords(), folder);
  // Paths go through UTF-8: the wide form needs a locale that the process may not have.
  const std::filesystem::path file = folder / (utils::wideToUtf8(m_recordingInfo.name) + ".evr");
  m_recordingInfo.path = utils::utf8ToWide(file.string());
  m_eventRecorder = std::make_unique<MacroRecord>();
  m_eventRecorder->start(file, m_padInfo->supplierType, m_portrait == 1 ? "portrait" : "landscape",
                         m_padInfo->equipmentId);
  m_padInfo->macroRecording = true;
  showControl(L"btn_strat_recording", false);
  showControl(L"btn_pause_recording", true);
  showControl(L"btn_stop_recording", true);
  m_recordSeconds = 0;
  m_recordTimerId = SetTimer(kRecordTimerId, kClockPeriodMs) ? kRecordTimerId : 0;
  if (auto* label = ui::findControl<ui::Label>(this, L"label_recording_time")) label->SetText(L"00:00:00");
}

void PadFormVE::pauseRecording() { setRecordingPaused(true); }

void PadFormVE::continueRecording() { setRecordingPaused(false); }

void PadFormVE::setRecordingPaused(bool paused) {
  showControl(L"macro_running_play", paused);
  showControl(L"macro_running_stop", !paused);
  if (!m_eventRecorder) return;
  if (m_recordTimerId) KillTimer(m_recordTimerId);
  m_recordTimerId = !paused && SetTimer(kRecordTimerId, kClockPeriodMs) ? kRecordTimerId : 0;
  showControl(L"btn_continue_recording", paused);
  showControl(L"btn_pause_recording", !paused);
  m_eventRecorder->setPaused(paused);
}

void PadFormVE::stopRecording() {
  if (!m_eventRecorder || !m_padInfo || !m_padInfo->macroRecording) return;
  if (m_recordTimerId) KillTimer(m_recordTimerId);
  m_recordTimerId = 0;
  m_padInfo->macroRecording = false;
  m_eventRecorder->stop();
  m_recordingInfo.durationMs = readEvrDuration(std::filesystem::path(utils::wideToUtf8(m_recordingInfo.path)));
  // The upload is bound to no window: this one closes right away.
  postMacroUpload(*this, m_recordingInfo, m_padInfo->equipmentId, services);
  Close(1);
}

void PadFormVE::recordMacroTouch(int action, float nx, float ny, int recordWidth, int recordHeight, int pointer) {
  if (!m_padInfo || !m_padInfo->macroRecording || !m_eventRecorder) return;
  if (action != kTrackerMove) {
    kavo::debug("MacroRecordVE boundary type={} normalized=({:.6f},{:.6f}) recordSize={}x{} screenMode={} pointId={}",
                action, nx, ny, recordWidth, recordHeight, m_portrait == 1 ? "portrait" : "landscape", pointer);
  }
  m_eventRecorder->writeMouseEvent(action, nx, ny, recordWidth, recordHeight, pointer);
}

void PadFormVE::recordMacroKey(int type) {
  if (!m_padInfo || !m_padInfo->macroRecording || !m_eventRecorder) return;
  kavo::debug("m_eventRecorder type={}", type);
  m_eventRecorder->writeKeyEvent(type);
}
