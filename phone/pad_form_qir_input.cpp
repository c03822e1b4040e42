// Input of the Qiracore phone window: overlay touches, navigation keys, typed characters, text
// for this or another phone, the paste, the phone's clipboard, and the event-sync master role.
// The key-mapped keyboard is pad_form_qir_keymap.cpp. UI thread, except onClipboardCb.
#include <chrono>

#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "phone/pad_form_qir.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/win/clipboard.h"
#include "session/pad_control_qir.h"

namespace {

// Touches are coded 0 down, 1 up, 2 move here and in the recorder; the session takes 0 down,
// 1 move, 2 up.
int sessionTouchAction(int action) {
  // The two codings differ in 1 and 2, which trade places; a value outside 0 to 2 passes
  // unchanged. The swap undoes itself: an overlay move (1), recoded to 2 in onTouchEvent, reaches
  // the session as 1 again.
  if (action == 1) return 2;
  if (action == 2) return 1;
  return action;
}

// These spans depend on each other. With the camera suspended, a navigation key goes out after 250
// ms and the camera restarts after 1200 ms, so touches are ignored for 1500 ms, past both. Without
// the camera the key goes at once and touches are ignored for 400 ms.
constexpr std::int64_t kSuppressMs = 400;
constexpr std::int64_t kSuppressWithCameraMs = 1500;
constexpr auto kNavKeyDelay = std::chrono::milliseconds(250);
constexpr auto kCameraRestoreDelay = std::chrono::milliseconds(1200);

// Null stands both for a phone that has no session and for one whose session is of another type,
// where the cast fails; callers test for the two at once.
std::shared_ptr<PadControlQir> liveQiracoreSession(int equipmentId) {
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(equipmentId);
  return it == controls->end() ? nullptr : std::dynamic_pointer_cast<PadControlQir>(it->second);
}

}  // namespace

// Expects the recorder's coding and translates it here, so a caller must not pass a session code.
// The point is sent as given and has to be in the phone's orientation already.
void PadFormQir::sendSessionTouch(int action, int x, int y, int width, int height) {
  if (padControl) padControl->sendTouchEvent(sessionTouchAction(action), x, y, width, height);
}

// One action covers the whole set of fingers; entry i of xs, ys and ids describes one finger, for
// i below count.
void PadFormQir::sendSessionTouchMulti(int action, int count, const int* xs, const int* ys, const int* ids, int width,
                                       int height) {
  if (padControl) padControl->sendTouchEventMulti(sessionTouchAction(action), count, xs, ys, ids, width, height);
}

// A view state that does not exist counts as not recovering, so input is let through.
bool PadFormQir::isSyncRecovering() {
  auto& viewState = GlobalData::instance().viewState();
  return viewState && viewState->syncRecovering;
}

// Turns the point and the area a quarter when window and phone differ in orientation. Point (100,
// 200) in 1280 by 720 becomes (520, 100) in 720 by 1280, as 720 - 200 = 520. The arguments change
// in place, so call it once per point.
void PadFormQir::toRemoteOrientation(int& x, int& y, int& width, int& height) {
  if (!padControl || padControl->isPortrait() == portrait) return;
  // Worked out before y is overwritten, because it needs the old y, while the new y needs the old
  // x.
  const int remoteX = height - y;
  y = x;
  x = remoteX;
  std::swap(width, height);
}

void PadFormQir::onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) {
  kavo::debug("PadFormQir::onTouchEvent action {}", action);
  if (!padControl) return;
  if (isSyncRecovering()) {
    // Moves (1) are blocked as well but not logged, since a drag brings a stream of them.
    if (action != 1) {
      kavo::debug("PadFormQir::onTouchEvent blocked recovering action={} padCode={}", action, getPadCode());
    }
    // The up is not passed on, but the flag still falls, so releaseActiveTouchIfNeeded sends no up
    // for this touch later.
    if (action == 2) activeTouch = false;
    return;
  }
  // Claimed before the touch is sent, so the touch already goes out under the master role. It also
  // precedes the suppression test, so an ignored touch can still claim.
  tryClaimEventSyncMaster("onTouchEvent");
  if (utils::getTimeInMilliseconds() < suppressUntil) {
    kavo::debug("PadFormQir::onTouchEvent ignore suppressed action={} padCode={} suppressUntil={}", action,
                getPadCode(), suppressUntil);
    if (action == 2) activeTouch = false;
    return;
  }
  // A wheel comes as (3, delta, y, width, height, x).
  int delta = 0;
  if (action == 3) {
    // The delta is saved before x is overwritten. From here x is a position again, and the wheel
    // is turned to the phone's orientation like a touch.
    delta = x;
    x = wheelDelta;
  }
  toRemoteOrientation(x, y, width, height);
  // The recorder gets fractions of the area, taken after the turn and thus in the phone's
  // orientation. An area without size gives 0 instead of a division by zero.
  const float nx = width > 0 ? static_cast<float>(x) / static_cast<float>(width) : 0.0f;
  const float ny = height > 0 ? static_cast<float>(y) / static_cast<float>(height) : 0.0f;
  if (action == 3) {
    // The size of the step is dropped and its sign kept: a delta of 240 is sent as 1, a delta of
    // -120 as -1.
    padControl->sendMouseWheel(0, x, y, width, height, delta > 0 ? 1 : -1);
    return;
  }
  if (action < 0 || action > 2) return;
  // The overlay's 0 down, 1 move, 2 up are 0 down, 2 move, 1 up here; an up is recorded without
  // its point.
  constexpr int kTouchAction[] = {0, 2, 1};
  const int touch = kTouchAction[action];
  const bool up = touch == 1;
  sendSessionTouch(touch, x, y, width, height);
  activeTouch = !up;
  // Stored after the turn, so releaseActiveTouchIfNeeded can send it as it is.
  lastTouch = {x, y, width, height};
  recordMacroTouch(touch, up ? 0.0f : nx, up ? 0.0f : ny, width, height);
}

// Lifts a finger that is still down at its last point. It goes straight to the session, past the
// recovery and suppression tests of onTouchEvent, and does nothing when no touch is active.
void PadFormQir::releaseActiveTouchIfNeeded(const std::string& source) {
  if (!padControl || !activeTouch) return;
  kavo::debug("PadFormQir::releaseActiveTouchIfNeeded source={} padCode={} x={} y={} width={} height={}", source,
              getPadCode(), lastTouch.x, lastTouch.y, lastTouch.width, lastTouch.height);
  sendSessionTouch(1, lastTouch.x, lastTouch.y, lastTouch.width, lastTouch.height);
  activeTouch = false;
}

// If this phone owns the camera capture, the key takes three steps: the stream and capture stop
// now, the key follows after 250 ms, and the camera restarts after 1200 ms. Otherwise the key is
// sent at once. During recovery nothing is sent and suppressUntil stays as it was.
void PadFormQir::sendNavKeyWithVideoSuspend(int keyCode, const std::string& source) {
  const std::string padCode = getPadCode();
  if (isSyncRecovering()) {
    kavo::debug("PadFormQir::sendNavKeyWithVideoSuspend blocked recovering source={} padCode={} keyCode={}", source,
                padCode, keyCode);
    return;
  }
  if (!padControl) return;
  const std::string capturePadCode = GlobalData::instance().captureOwnerPadCode();
  // An empty pad code is ruled out first, or it would match an owner code that is empty too.
  const bool suspend = !padCode.empty() && capturePadCode == padCode;
  const std::int64_t now = utils::getTimeInMilliseconds();
  kavo::debug(
      "PadFormQir::sendNavKeyWithVideoSuspend source={} padCode={} keyCode={} isOpenVideo={} isOpenVoice={} "
      "capturePadCode={} shouldTemporarilySuspendVideo={}",
      source, padCode, keyCode, cameraOn, microphoneOn, capturePadCode, suspend);
  // The finger has to be lifted here: once suppressUntil is set, onTouchEvent drops the finger's
  // own up and the phone would go on holding it.
  releaseActiveTouchIfNeeded(source);
  suppressUntil = now + (suspend ? kSuppressWithCameraMs : kSuppressMs);
  if (!suspend) {
    padControl->sendKeyCode(keyCode);
    return;
  }
  const int cameraId = StorageManager::instance().getInt("camera_level", 0);
  kavo::debug("PadFormQir::sendNavKeyWithVideoSuspend forceSuspendVideo source={} padCode={} cameraId={}", source,
              padCode, cameraId);
  // The stream is withdrawn before the capture stops; the restore below runs the other way round,
  // capture first and then publish.
  padControl->unPublishStream(0);
  padControl->stopVideoCapture();
  // The session can be gone when the delay ends, so padControl is tested again. The source and key
  // code are captured by value because the caller's arguments no longer exist by then.
  nbase::PostDelayedTask(0, ToWeakCallback([this, source, keyCode] {
                           if (!padControl) return;
                           kavo::debug("PadFormQir::sendNavKeyWithVideoSuspend delayedSend source={} padCode={} keyCode={}",
                                       source, getPadCode(), keyCode);
                           padControl->sendKeyCode(keyCode);
                         }),
                         kNavKeyDelay);
  nbase::PostDelayedTask(0, ToWeakCallback([this, source, cameraId] {
                           if (!padControl || !m_padInfo) return;
                           const std::string pad = getPadCode();
                           // The owner is asked again, as the capture may have passed to another
                           // phone during the wait; this window then leaves the camera alone.
                           const bool restore = GlobalData::instance().captureOwnerPadCode() == pad;
                           kavo::debug(
                               "PadFormQir::sendNavKeyWithVideoSuspend restoreVideo source={} padCode={} "
                               "shouldRestoreVideo={} cameraId={}",
                               source, pad, restore, cameraId);
                           if (!restore) return;
                           padControl->startVideoCapture(cameraId);
                           padControl->publishStream(0);
                         }),
                         kCameraRestoreDelay);
}

// Two numberings meet in these three handlers. The phone gets Android key codes (4 back, 3 home,
// 187 recent apps), while the recorder gets 1 for home, 2 for back and 3 for menu.
void PadFormQir::onBackClick() {
  sendNavKeyWithVideoSuspend(4, "Back");
  recordMacroKey(2);
}

void PadFormQir::onHomeClick() {
  sendNavKeyWithVideoSuspend(3, "Home");
  recordMacroKey(1);
}

void PadFormQir::onMenuClick() {
  sendNavKeyWithVideoSuspend(187, "Menu");
  recordMacroKey(3);
}

// The caller passes handled as true. Leaving at the first test keeps it so and the character ends
// here; past that test it is false, and the message also goes on to the window's own controls.
void PadFormQir::onchar(UINT, WPARAM wParam, LPARAM lParam, bool& handled) {
  // The cast to 32 unsigned bits keeps sign bits out of the shift. What remains is the scan code
  // plus flags: a held Backspace arrives as 0x400E0001 and gives 0x400E, scan code 14 with the
  // previously-down bit.
  const auto keyData = static_cast<std::uint32_t>(lParam) >> 16;
  // Esc, Backspace, Tab and a repeated Backspace go as keys; Ctrl+V is the paste.
  if (keyData == 1 || keyData == 14 || keyData == 15 || keyData == 0x400E || wParam == 0x16) return;
  handled = false;
  // With the extra panel or the local input box open, typing belongs to those and is not sent to
  // the phone.
  if (extraPanelOpen || (boxLocalInput && boxLocalInput->IsVisible())) return;
  const std::string text = utils::wideToUtf8(std::wstring(1, static_cast<wchar_t>(wParam)));
  if (padControl) padControl->sendInputTxt(text);
}

// Sends the content of the box as one text and then empties it. An empty box sends nothing.
void PadFormQir::sendLocalInput() {
  auto* edit = ui::findControl<ui::RichEdit>(this, L"rich_local_input");
  if (!edit) return;
  const std::wstring text = edit->GetText();
  if (text.empty()) return;
  if (padControl) padControl->sendInputTxt(utils::wideToUtf8(text));
  edit->SetText(L"");
}

void PadFormQir::sendInputText(const std::string& text) {
  if (isSyncRecovering()) {
    kavo::debug("PadFormQir::sendInputText blocked recovering padCode={} textSize={}", getPadCode(), text.size());
    return;
  }
  if (padControl) padControl->sendInputTxt(text);
}

// With event sync on, GroupControl delivers the text by pod id. Otherwise the pod id is resolved
// to an equipment id and the text goes to that phone's own session; a phone without a live
// Qiracore session gets nothing.
void PadFormQir::sendInputText(const std::string& text, const std::string& podId) {
  if (podId.empty()) return;
  if (isSyncRecovering()) {
    kavo::debug("PadFormQir::sendInputText blocked recovering padCode={} podId={} textSize={}", getPadCode(), podId,
                text.size());
    return;
  }
  auto* group = qiracore::GroupControl::instance();
  if (group->isEventSync()) {
    tryClaimEventSyncMaster("sendInputText");
    kavo::debug("PadFormQir::sendInputText use GroupControl podId={} textSize={}", podId, text.size());
    group->sendInputText(podId, text);
    return;
  }
  // 0 means not found. The scope below carries just the id out, so the devices handle is gone
  // before the session is looked up.
  int equipmentId = 0;
  {
    auto devices = GlobalData::instance().devices();
    auto it = devices->padCodeToId.find(podId);
    if (it != devices->padCodeToId.end()) equipmentId = it->second;
  }
  kavo::debug("PadFormQir::sendInputText podId={} found={}", podId, equipmentId != 0);
  if (equipmentId == 0) return;
  auto session = liveQiracoreSession(equipmentId);
  kavo::debug("PadFormQir::sendInputText equipmentId={} padControl={}", equipmentId,
              static_cast<void*>(session.get()));
  if (session) session->sendInputTxt(text);
}

// Ctrl+V in onKeyDownMessage ends here. This phone gets the text first; it is mirrored when a sync
// runs, the view state names this phone as master and chk_sync is not ticked.
void PadFormQir::OnCopyToRemote(const std::string& text) {
  const std::string padCode = getPadCode();
  if (isSyncRecovering()) {
    kavo::debug("PadFormQir::OnCopyToRemote blocked recovering padCode={} textSize={}", padCode, text.size());
    return;
  }
  if (padControl) padControl->sendInputTxt(text);
  auto& viewState = GlobalData::instance().viewState();
  if (!viewState || viewState->syncRunning == 0 || padCode.empty() || viewState->syncMasterPadCode != padCode ||
      syncMasterChecked) {
    return;
  }
  // The master mirrors its paste to the other ticked phones, in the order of the list.
  std::vector<int> targets;
  {
    auto devices = GlobalData::instance().devices();
    for (int id : GlobalData::instance().shownPadIds()) {
      auto pad = devices->findPad(id);
      // The pad code test leaves out this phone, which has its text already.
      if (pad && pad->padCode != padCode && pad->selected) targets.push_back(id);
    }
  }
  // Sending waits until the ids are gathered, so no session call runs while the devices handle is
  // held.
  for (int id : targets) {
    if (auto session = liveQiracoreSession(id)) session->sendInputTxt(text);
  }
}

// Runs off the UI thread, so the clipboard and the toast are left to a posted task, which holds
// its own copy of the text. An empty text leaves the PC clipboard as it is.
void PadFormQir::onClipboardCb(const std::string& text) {
  if (text.empty()) return;
  nbase::PostTask(0, ToWeakCallback([this, text] {
                    win::SetClipboardText(utils::utf8ToWide(text));
                    nim_comp::Toast::ShowToast(L"已复制到剪切板", 2000, GetHWND());
                  }));
}

void PadFormQir::claimEventSyncMaster(const std::string& reason) { tryClaimEventSyncMaster(reason); }

// Names this phone in the view state if no master stands there yet. GroupControl is not told; that
// is left to tryClaimEventSyncMaster on later input.
void PadFormQir::presetSyncMaster() {
  auto& viewState = GlobalData::instance().viewState();
  if (!viewState || !m_padInfo) return;
  if (viewState->syncRunning == 1 && viewState->syncMasterPadCode.empty() && m_padInfo->selected) {
    viewState->syncMasterPadCode = m_padInfo->padCode;
  }
}

// The first ticked phone to get input takes the vacant role. True means that this very call took
// it; a phone that is master already gets false.
bool PadFormQir::tryClaimEventSyncMaster(const std::string& source) {
  // syncMasterChecked holds the claim off: once onChkSyncSelected has given up the role, the next
  // touch would otherwise take it straight back.
  if (isSyncRecovering() || syncMasterChecked) return false;
  auto* group = qiracore::GroupControl::instance();
  if (!group->isEventSync() || !group->isEventSyncMasterEmpty()) return false;
  if (!m_padInfo || !m_padInfo->selected) {
    kavo::debug("PadFormQir::tryClaimEventSyncMaster skip source={} padCode={} selected={}", source, getPadCode(),
                m_padInfo && m_padInfo->selected);
    return false;
  }
  const std::string padCode = m_padInfo->padCode;
  group->setEventSyncMaster(padCode);
  auto& viewState = GlobalData::instance().viewState();
  // A code already present, such as one from presetSyncMaster, is kept.
  if (viewState && viewState->syncRunning == 1 && viewState->syncMasterPadCode.empty()) {
    viewState->syncMasterPadCode = padCode;
  }
  kavo::debug("PadFormQir::tryClaimEventSyncMaster source={} set master padCode={}", source, padCode);
  return true;
}

bool PadFormQir::isEventSyncMaster() {
  auto* group = qiracore::GroupControl::instance();
  const std::string padCode = getPadCode();
  // An empty pad code is never master, because an empty string is what clears the role.
  return !padCode.empty() && group->isEventSync() && group->isEventSyncMaster(padCode);
}

// Gives up the role and passes it to the first suitable phone in the order of allPadIds. If this
// phone was not master, at most its name in the view state is cleared.
void PadFormQir::handOverEventSyncMaster() {
  const std::string padCode = getPadCode();
  auto* group = qiracore::GroupControl::instance();
  // Asked before the role is cleared, since the answer would be false afterwards.
  const bool wasMaster = isEventSyncMaster();
  if (wasMaster) group->setEventSyncMaster("");
  auto& viewState = GlobalData::instance().viewState();
  if (viewState && !padCode.empty() && viewState->syncMasterPadCode == padCode) viewState->syncMasterPadCode.clear();
  if (!wasMaster || !group->isEventSync()) return;
  std::string newPadCode;
  {
    auto devices = GlobalData::instance().devices();
    for (int id : devices->allPadIds) {
      auto pad = devices->findPad(id);
      // The successor must be another phone that is ticked, has its large window open and passes
      // the supplier and state tests.
      if (!pad || pad == m_padInfo || !pad->selected || !pad->largeWindowOpen || pad->supplierType != "7" ||
          pad->status == 2 || (pad->cvmStatus != 100 && pad->cvmStatus != 101)) {
        continue;
      }
      newPadCode = pad->padCode;
      break;
    }
  }
  // With no successor the role stays empty, and tryClaimEventSyncMaster can fill it on the next
  // input to a ticked phone.
  if (newPadCode.empty()) return;
  group->setEventSyncMaster(newPadCode);
  if (viewState) viewState->syncMasterPadCode = newPadCode;
  kavo::debug("PadFormQir::OnFinalMessage reassign event sync master oldPadCode={} newPadCode={}", padCode,
              newPadCode);
}

// During a sync a ticked phone shows one of two things: the master has the check box, the others
// have the status picture. Outside a sync both are hidden.
void PadFormQir::initSyncIndicators() {
  auto* check = ui::findControl<ui::CheckBox>(this, L"chk_sync");
  chkSync = check;
  ctlSyncStatus = FindControl(L"ctl_sync_status");
  bindCheck(L"chk_sync", [this] { onChkSyncSelected(); }, [this] { onChkSyncUnselected(); });
  if (!check || !ctlSyncStatus) return;
  auto& viewState = GlobalData::instance().viewState();
  const bool inSync = viewState && viewState->syncRunning == 1 && m_padInfo && m_padInfo->selected;
  if (!inSync) {
    check->SetVisible(false);
    ctlSyncStatus->SetVisible(false);
    return;
  }
  // inSync has proved viewState and m_padInfo to be set, so both are used without a test.
  if (viewState->syncMasterPadCode == m_padInfo->padCode) {
    check->SetVisible(true);
    check->Selected(syncMasterChecked, false);
    ctlSyncStatus->SetVisible(false);
  } else {
    check->SetVisible(false);
    ctlSyncStatus->SetBkImage(L"pad2/sync_status.png");
    ctlSyncStatus->SetVisible(true);
  }
}

// Ticking the box pauses the master. The view state keeps its pad code, so initSyncIndicators
// still shows the box in this window and the user can untick it.
void PadFormQir::onChkSyncSelected() {
  syncMasterChecked = true;
  if (isEventSyncMaster()) qiracore::GroupControl::instance()->setEventSyncMaster("");
}

// Unticking ends the pause: with the flag down claims are allowed again, and the role is taken at
// once rather than on the next input.
void PadFormQir::onChkSyncUnselected() {
  syncMasterChecked = false;
  auto* group = qiracore::GroupControl::instance();
  if (group->isEventSync()) group->setEventSyncMaster(getPadCode());
}

// The flag is reset with the controls, or a pause from this sync would block claims in the next
// one.
void PadFormQir::onCloseSync() {
  if (chkSync) chkSync->SetVisible(false);
  if (ctlSyncStatus) ctlSyncStatus->SetVisible(false);
  syncMasterChecked = false;
}

void PadFormQir::bindInputControls() {
  // The buttons in the bar and in the panel share their handlers, so both follow the same
  // suppression and recording.
  bindClicks(this, {{L"btn_back", &PadFormQir::onBackClick}, {L"btn_back_panel", &PadFormQir::onBackClick},
                    {L"btn_home", &PadFormQir::onHomeClick}, {L"btn_home_panel", &PadFormQir::onHomeClick},
                    {L"btn_menu", &PadFormQir::onMenuClick}, {L"btn_menu_panel", &PadFormQir::onMenuClick},
                    {L"btn_local_input", &PadFormQir::sendLocalInput}});
  bindKeymapEditor();
  if (auto* edit = ui::findControl<ui::RichEdit>(this, L"rich_local_input")) {
    edit->AttachReturn([this](ui::EventArgs*) {
      sendLocalInput();
      return true;
    });
  }
}
