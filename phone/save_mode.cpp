// Save mode of the Volcano phone window ("省流模式", chk_save): the lowest quality with a 24-hour
// no-operation recycle time, entered and left through confirmation boxes, and left on its own
// when another device overrides the recycle time. The check box is the only state: it never
// shows what the user has not confirmed. UI thread unless a line says otherwise.
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/time_utils.h"
#include "phone/pad_form_ve.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/label.h"
#include "session/pad_control_ve.h"

namespace {

constexpr int kSaveModeRecycleSeconds = 86400;
constexpr int kSaveModeLevel = 3;

// Falls back to 1800 seconds, half an hour, while there is no system configuration.
int normalRecycleSeconds() {
  const auto& config = GlobalData::instance().systemConfig();
  return config ? config->volcanoLargeStreamIdleSeconds : 1800;
}

ui::CheckBox* saveModeBox(ui::Window* window) { return ui::findControl<ui::CheckBox>(window, L"chk_save"); }

}  // namespace

void PadFormVE::confirmSaveMode() {
  // The box is cleared before the question is put; applySaveMode ticks it after a yes, so
  // cancelling needs no undo.
  if (auto* check = saveModeBox(this)) check->Selected(false, false);
  nim_comp::ShowMsgBox(GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet result, bool) { applySaveMode(result); }),
                       L"开启省流模式，会极大降低画质，但是无操作超时时间延长至24小时，是否要开启省流模式？", false,
                       L"系统提示", false, L"开启", false, L"取消", false);
}

void PadFormVE::confirmSaveModeOff() {
  // The box stays ticked while the question is open; restoreRecycleTime clears it after a yes.
  if (auto* check = saveModeBox(this)) check->Selected(true, false);
  nim_comp::ShowMsgBox(GetHWND(),
                       ToWeakCallback([this](nim_comp::MsgBoxRet result, bool) { restoreRecycleTime(result); }),
                       L"是否关闭省流模式？", false, L"系统提示", false, L"关闭", false, L"取消", false);
}

void PadFormVE::applySaveMode(int result) {
  if (result != nim_comp::kMsgBtnYes) return;
  if (auto* check = saveModeBox(this)) check->Selected(true, false);
  nim_comp::CloseIdleTimeoutMsgBox(GetHWND());
  if (!m_padControl) return;
  m_padControl->setVideoQuality(GetVolcanoLargeStreamProfileId(kSaveModeLevel));
  m_padControl->setAutoRecycleTime(kSaveModeRecycleSeconds);
}

// Goes back to the stored quality level, or 1 when none is stored, and to the normal recycle time.
// A missing control counts as a failed restore and shows the same toast.
void PadFormVE::restoreRecycleTime(int result) {
  if (result != nim_comp::kMsgBtnYes) return;
  if (auto* check = saveModeBox(this)) check->Selected(false, false);
  const int level = StorageManager::instance().getInt("quality_level", 1);
  if (m_padControl) m_padControl->setVideoQuality(GetVolcanoLargeStreamProfileId(level));
  if (!m_padControl || !m_padControl->setAutoRecycleTime(normalRecycleSeconds())) {
    showToast(L"默认无操作回收时长恢复失败，请稍后重试", 3000);
  }
}

void PadFormVE::onAutoRecycleState(const AutoRecycleStateSnapshot& snapshot) {
  // The snapshot is captured by value and handled in a later task on the UI thread, where the
  // check box may be touched; the weak callback drops the task once the form is gone.
  nbase::PostTask(0, ToWeakCallback([this, snapshot] { reconcileSaveMode(snapshot); }));
}

void PadFormVE::reconcileSaveMode(const AutoRecycleStateSnapshot& snapshot) {
  auto* check = saveModeBox(this);
  // Reacts only while the box is ticked and the snapshot is about the 24-hour request; a report on
  // the normal time stops here.
  if (!check || !check->IsSelected() || snapshot.desiredSeconds != kSaveModeRecycleSeconds) return;
  // A failure leaves save mode on, because the low quality still applies. The generation check
  // keeps the toast from repeating: once generation 5 has been reported, another failure of
  // generation 5 is ignored.
  if (snapshot.state == AutoRecycleStateSnapshot::kFailed && snapshot.generation > m_lastRecycleFailureGeneration) {
    m_lastRecycleFailureGeneration = snapshot.generation;
    showToast(L"省流低画质仍然有效，但24小时回收时长设置失败，请稍后重试", 3000);
    return;
  }
  // Leaving takes an effective time that differs from the desired one: an override to 86400 itself
  // changes nothing. Overrides have their own last generation, so a reported failure does not hide
  // an override of the same generation.
  if (snapshot.state != AutoRecycleStateSnapshot::kOverridden || snapshot.effectiveSeconds == snapshot.desiredSeconds ||
      snapshot.generation <= m_lastRecycleOverrideGeneration) {
    return;
  }
  m_lastRecycleOverrideGeneration = snapshot.generation;
  check->Selected(false, false);
  m_saveModeExitGeneration = m_sessionGeneration.load();
  m_saveModeExitTime = utils::getTimeInMilliseconds();
  int level = StorageManager::instance().getInt("quality_level", 1);
  // The phone's own level wins when it is 0 to 3; a value such as -1 or 4 leaves the stored one in
  // force.
  if (m_padInfo && m_padInfo->qualityLevel >= 0 && m_padInfo->qualityLevel <= 3) level = m_padInfo->qualityLevel;
  bool restoreRequested = false;
  if (m_padControl) {
    m_padControl->setVideoQuality(GetVolcanoLargeStreamProfileId(level));
    restoreRequested = m_padControl->setAutoRecycleTime(normalRecycleSeconds());
  }
  kavo::info(
      "Volcano save mode exited after auto-recycle override source={} effectiveSeconds={} normalSeconds={} "
      "qualityLevel={} restoreRequested={}",
      snapshot.source, snapshot.effectiveSeconds, normalRecycleSeconds(), level, restoreRequested);
  nim_comp::ShowAutoCloseNoticeMsgBox(GetHWND(), L"省流模式设置已被其他设备修改，已自动退出省流模式。", 30000);
}
