// Input of the Baidu phone window: keys forwarded as the player library's key codes, typed
// characters, the paste, navigation buttons, overlay touches through the multi-touch tracker,
// text from the clipboard board, the phone's clipboard, and the replication of all of it to the
// other ticked Baidu phones while this window is the group-sync master. The key-mapped keyboard
// is pad_form_bd_keymap.cpp. UI thread, except onClipboardCb.
#include <algorithm>
#include <cmath>

#include <json/json.h>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "phone/pad_form_bd.h"
#include "phone/picture_turn.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/vendor/baidu/keyboard.h"
#include "platform/win/clipboard.h"
#include "session/pad_control_bd.h"

namespace {

// Key actions of the Baidu session.
constexpr int kInputKeyDown = 1, kInputKeyUp = 2, kInputKeyPress = 3;
// Touch actions of the Baidu session and the tracker.
constexpr int kInputTouchDown = 0, kInputTouchUp = 1, kInputTouchMove = 2;
constexpr int kInputMaxPointers = 5;
// Linux input key codes the window sends itself.
constexpr int kInputCodeBack = 158, kInputCodeHome = 172, kInputCodeMenu = 139, kInputCodeLeftCtrl = 29, kInputCodeV = 47;
constexpr int kInputVkV = 86;

bool inKeyRange(int v, int low, int high) { return v >= low && v <= high; }

// Keys whose text reaches the phone as characters, or that do not reach it at all.
bool forwardedAsKey(int vk) {
  return !(inKeyRange(vk, 32, 36) || inKeyRange(vk, 41, 85) || inKeyRange(vk, 87, 126) || inKeyRange(vk, 186, 192) ||
           inKeyRange(vk, 219, 222) || vk == 229);
}

// Characters of keys that reach the phone as key events: Esc, Backspace, Tab, V, a repeated
// Backspace (by the scan code and flags of WM_CHAR), and the carriage return of Enter.
bool sentAsKeyInstead(WPARAM character, LPARAM lParam) {
  const auto keyData = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lParam) >> 16) & 0xFFFF;
  return keyData == 1 || keyData == 14 || keyData == 15 || keyData == 47 || keyData == 16398 || character == L'\r';
}

std::shared_ptr<PadBase> inputSessionOf(int equipmentId) {
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(equipmentId);
  return it == controls->end() ? nullptr : it->second;
}

// A ticked Baidu phone of the list with a session, or null.
std::shared_ptr<PadBase> tickedBaiduSession(const std::shared_ptr<PadInfo>& pad) {
  if (!pad || pad->supplierType != "1" || !pad->selected) return nullptr;
  return inputSessionOf(pad->equipmentId);
}

bool inputGroupSyncOn() {
  auto& viewState = GlobalData::instance().viewState();
  return viewState && viewState->syncRunning != 0;
}

}  // namespace

// Replication targets.

bool PadFormBD::replicatesInput() {
  auto& viewState = GlobalData::instance().viewState();
  return viewState && viewState->syncRunning != 0 && m_padInfo && !syncMasterChecked &&
         viewState->syncMasterPadCode == m_padInfo->padCode;
}

std::vector<PadFormBD::SyncTarget> PadFormBD::syncTargets() {
  std::vector<SyncTarget> targets;
  if (!replicatesInput()) return targets;
  std::vector<std::shared_ptr<PadInfo>> pads;
  {
    auto devices = GlobalData::instance().devices();
    for (int id : GlobalData::instance().shownPadIds()) {
      auto pad = devices->findPad(id);
      if (pad && pad->padCode != m_padInfo->padCode) pads.push_back(pad);
    }
  }
  for (const auto& pad : pads) {
    if (auto session = tickedBaiduSession(pad)) targets.push_back({pad->equipmentId, session});
  }
  return targets;
}

void PadFormBD::sendKeyToSyncPads(int action, int code) {
  for (const auto& target : syncTargets()) target.session->sendKeyCode(action, code);
}

void PadFormBD::sendClipboardToSyncPads(const std::string& text) {
  for (const auto& target : syncTargets()) target.session->copyToRemote(text);
}

void PadFormBD::volumeUpSyncPads() {
  for (const auto& target : syncTargets()) target.session->volumeUp();
}

void PadFormBD::volumeDownSyncPads() {
  for (const auto& target : syncTargets()) target.session->volumeDown();
}

void PadFormBD::sendTouchToSyncPads(int action, int count, float nx, float ny, int width, int height, float extra) {
  for (const auto& target : syncTargets()) {
    target.session->sendNormalizedTouch(action, count, nx, ny, width, height, extra, -1, "");
  }
}

// Keys and characters.

void PadFormBD::keyToAndroid(int virtualKey, int action) {
  const int code = Keyboard::GetInstance()->getKeyCode(virtualKey);
  if (padControl) padControl->sendKeyCode(action, code);
  sendKeyToSyncPads(action, code);
}

void PadFormBD::sendImeString(const std::string& text) {
  if (padControl) padControl->sendInputString(text, false);
  for (const auto& target : syncTargets()) {
    target.session->sendInputString(text, false);
    kavo::debug("equipmentId={} sendImeString", target.equipmentId);
  }
}

void PadFormBD::onchar(WPARAM character, LPARAM lParam) {
  if (extraPanelOpen || sentAsKeyInstead(character, lParam)) return;
  const auto unit = static_cast<std::uint32_t>(character & 0xFFFF);
  // A character outside the basic plane comes as two UTF-16 units; it is sent whole.
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pendingHighSurrogate = unit;
    return;
  }
  std::uint32_t codePoint = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!pendingHighSurrogate) return;
    codePoint = 0x10000 + ((pendingHighSurrogate - 0xD800) << 10) + (unit - 0xDC00);
  }
  pendingHighSurrogate = 0;
  const std::string text = utils::wideToUtf8(std::wstring(1, static_cast<wchar_t>(codePoint)));
  // What the user types stays out of the product's logs.
  if (AppEnvironment::isDebugEnvironment()) kavo::info("onchar {}", text);
  sendImeString(text);
}

// Paste.

void PadFormBD::pasteToRemote(const std::string& text) {
  if (padControl) padControl->copyToRemote(text);
  sendClipboardToSyncPads(text);
}

void PadFormBD::sendCtrlVDown() {
  for (int code : {kInputCodeLeftCtrl, kInputCodeV}) {
    if (padControl) padControl->sendKeyCode(kInputKeyDown, code);
    sendKeyToSyncPads(kInputKeyDown, code);
  }
}

void PadFormBD::sendCtrlVUp() {
  for (int code : {kInputCodeLeftCtrl, kInputCodeV}) {
    if (padControl) padControl->sendKeyCode(kInputKeyUp, code);
    sendKeyToSyncPads(kInputKeyUp, code);
  }
}

bool PadFormBD::forwardKeyMessage(int vk, bool press) {
  if (press && vk == kInputVkV && isCtrlFree()) {
    const std::optional<std::wstring> clipboard = win::GetClipboardText();
    pasteToRemote(clipboard ? utils::wideToUtf8(*clipboard) : std::string());
    sendCtrlVDown();
    ctrlVPending = true;
    return false;
  }
  if (!press && vk == kInputVkV && ctrlVPending) {
    sendCtrlVUp();
    ctrlVPending = false;
  }
  if (!forwardedAsKey(vk)) return true;
  keyToAndroid(vk, press ? kInputKeyDown : kInputKeyUp);
  return isTextControlKey(static_cast<WPARAM>(vk));
}

// Navigation buttons.

void PadFormBD::sendNavigationButton(int code, int macroKind) {
  if (padControl) padControl->sendKeyCode(kInputKeyPress, code);
  sendKeyToSyncPads(kInputKeyPress, code);
  recordMacroKey(macroKind);
}

void PadFormBD::onBackClicked() { sendNavigationButton(kInputCodeBack, 2); }

void PadFormBD::onHomeClicked() { sendNavigationButton(kInputCodeHome, 1); }

void PadFormBD::onMenuClicked() { sendNavigationButton(kInputCodeMenu, 3); }

// Touches.

void PadFormBD::onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) {
  (void)wheelDelta;
  if (!padControl || !m_padInfo || width <= 0 || height <= 0) return;
  int touchAction = -1;
  switch (action) {
    case 0: touchAction = kInputTouchDown; break;
    case 1: touchAction = kInputTouchMove; break;
    case 2: touchAction = kInputTouchUp; break;
    default: return;
  }
  const PhonePoint point = phonePointOf(x, y, width, height, portrait == 1, !phoneLandscape);
  float nx = point.nx, ny = point.ny;
  int recordWidth = width, recordHeight = height;
  if (point.turned) std::swap(recordWidth, recordHeight);
  if (!sendTouch(mousePointerId(), touchAction, nx, ny)) return;
  if (touchAction == kInputTouchUp) nx = ny = 0;
  sendTouchToSyncPads(touchAction, 1, nx, ny, width, height, 0);
  recordMacroTouch(touchAction, nx, ny, recordWidth, recordHeight, -1);
}

bool PadFormBD::sendTouch(const std::string& pointerKey, int action, float nx, float ny) {
  if (action != kInputTouchUp && (!padControl || !m_padInfo)) return false;
  const MultiTouchEvent event = buildMultiTouchEvent(touchTracker, pointerKey, action, nx, ny);
  if (!event.valid || !padControl || !m_padInfo) return false;
  int xs[kInputMaxPointers] = {};
  int ys[kInputMaxPointers] = {};
  const float pointerIds[kInputMaxPointers] = {};
  int count = std::min(static_cast<int>(event.pointers.size()), kInputMaxPointers);
  int remoteWidth = padControl->getRemoteWidth();
  int remoteHeight = padControl->getRemoteHeight();
  // The phone's screen as it stands now: a turned phone has its sides the other way round.
  if ((remoteWidth > remoteHeight) != phoneLandscape) std::swap(remoteWidth, remoteHeight);
  auto scaled = [](float v, int size) { return v < 0 ? -1 : static_cast<int>(v * static_cast<float>(size)); };
  for (int i = 0; i < count; ++i) {
    xs[i] = scaled(event.pointers[static_cast<std::size_t>(i)].x, remoteWidth);
    ys[i] = scaled(event.pointers[static_cast<std::size_t>(i)].y, remoteHeight);
  }
  if (event.action == kInputTouchUp && count == 0) {
    // The last finger left the screen.
    count = 1;
    xs[0] = ys[0] = -1;
  }
  padControl->sendTouchEvent(event.action, count, xs, ys, pointerIds);
  return true;
}

// Text of the clipboard board.

void PadFormBD::sendInputText(const std::string& text) {
  if (!replicatesInput()) {
    if (padControl) padControl->sendInputString(text, true);
    return;
  }
  std::vector<std::shared_ptr<PadInfo>> pads;
  {
    auto devices = GlobalData::instance().devices();
    for (int id : GlobalData::instance().shownPadIds()) {
      if (auto pad = devices->findPad(id)) pads.push_back(pad);
    }
  }
  for (const auto& pad : pads) {
    if (auto session = tickedBaiduSession(pad)) session->sendInputString(text, true);
  }
}

void PadFormBD::sendInputText(const std::string& text, const std::string& padCode) {
  if (!inputGroupSyncOn() || syncMasterChecked) return;
  std::shared_ptr<PadInfo> pad;
  {
    auto devices = GlobalData::instance().devices();
    auto it = devices->padCodeToId.find(padCode);
    if (it != devices->padCodeToId.end()) pad = devices->findPad(it->second);
  }
  if (auto session = tickedBaiduSession(pad)) session->sendInputString(text, true);
}

// The phone's clipboard.

void PadFormBD::onClipboardCb(const std::string& text) {
  Json::Value message;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &message, &errors) || !message.isObject()) return;
  const Json::Value& content = message["content"];
  if (!content.isString()) return;
  const std::wstring wide = utils::utf8ToWide(content.asString());
  if (wide.empty()) return;
  // The player's thread only hands the text over; the clipboard belongs to the UI thread.
  nbase::PostTask(0, ToWeakCallback([wide] { win::SetClipboardText(wide); }));
}

// The keyboard and activation branches of the message handler.

bool PadFormBD::handleInputMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (uMsg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (!onKeyMessage(uMsg, wParam, lParam)) return false;
      result = 0;
      return true;
    case WM_CHAR:
      // While the key-map editor is open, characters name the focused key widget's key.
      if (extraPanelOpen) return false;
      if (!charOfMappedKey()) onchar(wParam, lParam);
      result = 0;
      return true;
    default:
      return false;
  }
}
