// Microphone, camera and audio injection of the Volcano phone window. The microphone stays
// silent while the phone takes injected audio ("吹一吹") or a switch of it is pending; the
// user's wish for the microphone is kept in `desired` and restored when injection ends.
// UI thread.
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "phone/pad_form_ve.h"
#include "phone/toolbar_form.h"
#include "session/pad_control_ve.h"

// Returns true when the microphone is in the wanted state, also if it already was. The callers
// keep `desired`; this method changes only what is really being sent.
bool PadFormVE::setMicrophoneSending(bool sending) {
  if (sending == voiceActive) return true;
  const std::string padCode = m_padInfo ? m_padInfo->padCode : std::string();
  if (!m_padControl) {
    kavo::error("PadFormVE::setMicrophoneSending failed: control is null, enabled={} padCode={}", sending, padCode);
    return false;
  }
  // Only starting is blocked by injection; stopping must stay possible, because toggleBlow stops
  // the microphone before it asks for injection.
  if (sending && (blowActive || pending)) {
    kavo::info("PadFormVE::setMicrophoneSending blocked by audio injection, padCode={}", padCode);
    return false;
  }
  // If the session refuses, the flag, the device claim and the toolbar tick all keep their old
  // state.
  if (!(sending ? m_padControl->startVoice() : m_padControl->stopVoice())) return false;
  voiceActive = sending;
  CaptureClaim& claim = GlobalData::instance().captureClaim();
  // The second argument tells the devices apart: false here for the microphone, true in
  // toggleCamera for the camera.
  if (sending) claim.claimDevice(padCode, false);
  else claim.dropDevice(padCode, false);
  if (ToolbarForm* popup = m_morePopup.form()) popup->setItemChecked(L"microphone", sending);
  kavo::info("PadFormVE::setMicrophoneSending enabled={} desired={} blowActive={} padCode={}", sending, desired,
             blowActive, padCode);
  return true;
}

void PadFormVE::toggleMicrophone() {
  if (pending) {
    showToast(L"音频模式正在切换，请稍候", 1500);
    return;
  }
  const bool want = !voiceActive;
  if (want && !utils::hasAudioCaptureDevice()) {
    showToast(L"未检测到麦克风");
    desired = false;
    refreshToolBar();
    return;
  }
  if (blowActive) {
    // The microphone cannot start yet. The wish is stored and injection is asked to end;
    // onMicrophoneRecovery then starts the microphone when the answer arrives.
    desired = true;
    if (m_padControl && m_padControl->requestAudioInjection(false)) {
      pending = true;
      refreshToolBar();
      return;
    }
    showToast(L"吹一吹暂时无法关闭，请稍后重试");
    return;
  }
  desired = want;
  if (!setMicrophoneSending(want)) {
    // After a failure the wish falls back to the real state, so a later recovery or remote start
    // does not act on a wish that failed.
    desired = voiceActive;
    showToast(want ? L"麦克风启动失败" : L"麦克风关闭失败");
  }
  refreshToolBar();
}

void PadFormVE::toggleBlow() {
  if (pending) {
    showToast(L"音频模式正在切换，请稍候", 1500);
    return;
  }
  const bool switchingOn = !blowActive;
  if (switchingOn) {
    // Remembers a running microphone before it is stopped below, so that it can be restored when
    // injection ends.
    desired = desired || voiceActive;
    if (voiceActive) {
      if (!setMicrophoneSending(false)) {
        showToast(L"麦克风暂时无法停止，不能开启吹一吹");
        return;
      }
      showToast(L"麦克风已暂停，关闭吹一吹后将自动恢复");
    }
  }
  if (m_padControl && m_padControl->requestAudioInjection(switchingOn)) {
    // Set only once the request is accepted. blowActive stays as it is until onMicrophoneRecovery
    // reports the result and clears pending.
    pending = true;
    refreshToolBar();
    return;
  }
  // The request was refused, so pending and blowActive are both still false and the microphone
  // paused above may start again.
  if (switchingOn && desired) setMicrophoneSending(true);
  showToast(L"吹一吹暂时无法切换，请稍后重试");
  refreshToolBar();
}

void PadFormVE::toggleCamera() {
  if (!utils::hasVideoCaptureDevice()) {
    showToast(L"未检测到摄像头");
    setToolButtonChecked(L"camera", false);
    return;
  }
  CaptureClaim& claim = GlobalData::instance().captureClaim();
  if (m_cameraOn) {
    if (m_padControl) m_padControl->stopCamera();
    m_cameraOn = false;
    claim.dropDevice(getPadCode(), true);
    return;
  }
  // Without a session nothing would send the picture: the button goes back to unticked.
  if (!m_padControl) {
    setToolButtonChecked(L"camera", false);
    return;
  }
  m_padControl->startCamera();
  m_cameraOn = true;
  claim.claimDevice(getPadCode(), true);
}

void PadFormVE::onMicrophoneRecovery(bool active, bool success, const std::string& message) {
  // Both flags are updated before the microphone is touched, since setMicrophoneSending refuses to
  // start while either is set. The microphone follows the reported `active`, whether or not the
  // switch succeeded.
  pending = false;
  blowActive = active;
  if (active) {
    if (voiceActive) setMicrophoneSending(false);
  } else if (desired && !voiceActive) {
    if (utils::hasAudioCaptureDevice()) {
      if (!setMicrophoneSending(true)) showToast(L"麦克风恢复失败，请手动重试");
    } else {
      desired = false;
      showToast(L"未检测到麦克风，无法恢复");
    }
  }
  refreshToolBar();
  if (!success) {
    std::wstring text = L"吹一吹切换失败";
    if (!message.empty()) text += L"：" + utils::utf8ToWide(message);
    showToast(text, 3000);
  }
}

void PadFormVE::onRemoteAudioStartRequested() {
  kavo::info("PadFormVE::onRemoteAudioStartRequested desired={} voiceActive={} blowActive={} pending={} padCode={}",
             desired, voiceActive, blowActive, pending, getPadCode());
  // The phone's request alone does not open the microphone: the user must have wanted it, and no
  // injection may be running or pending.
  if (!desired || voiceActive || blowActive || pending || !utils::hasAudioCaptureDevice()) return;
  if (setMicrophoneSending(true)) refreshToolBar();
}

void PadFormVE::onRemoteAudioStopRequested() {
  kavo::info("PadFormVE::onRemoteAudioStopRequested desired={} voiceActive={} blowActive={} pending={} padCode={}",
             desired, voiceActive, blowActive, pending, getPadCode());
  if (!voiceActive) return;
  // `desired` is left alone, so a later start request from the phone can resume the microphone.
  setMicrophoneSending(false);
  refreshToolBar();
}
