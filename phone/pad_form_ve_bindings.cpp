// What InitWindow starts of the Volcano phone window's input, sync, tool, save-mode and ADB
// side: the buttons and check boxes of the recording bar, the key-map editor, sync, save mode
// and the ADB page, and the key map. UI thread.
#include "core/pad_info.h"
#include "phone/pad_form_ve.h"
#include "platform/kit/label.h"

namespace {

void bindCheck(ui::Window* window, const wchar_t* name, std::function<void()> onSelect,
               std::function<void()> onUnselect) {
  auto* check = ui::findControl<ui::CheckBox>(window, name);
  if (!check) return;
  check->AttachSelect([onSelect](ui::EventArgs*) {
    onSelect();
    return true;
  });
  check->AttachUnSelect([onUnselect](ui::EventArgs*) {
    onUnselect();
    return true;
  });
}

}  // namespace

void PadFormVE::bindInputAndToolControls() {
  auto click = [this](const wchar_t* name, void (PadFormVE::*action)()) {
    if (ui::Control* control = FindControl(name)) {
      control->AttachClick([this, action](ui::EventArgs*) {
        (this->*action)();
        return true;
      });
    }
  };
  click(L"btn_strat_recording", &PadFormVE::startRecording);
  click(L"btn_pause_recording", &PadFormVE::pauseRecording);
  click(L"btn_continue_recording", &PadFormVE::continueRecording);
  click(L"btn_stop_recording", &PadFormVE::stopRecording);
  click(L"btn_save", &PadFormVE::saveKeymapEditor);
  click(L"btn_hide2", &PadFormVE::closeSidePanel);
  click(L"btn_hide1", &PadFormVE::closeSidePanel);
  click(L"btn_quality", &PadFormVE::showQualityMenu);
  bindCheck(this, L"chk_open_keyboard", [this] { onKeymapSwitch(true); }, [this] { onKeymapSwitch(false); });
  bindCheck(this, L"chk_sync", [this] { onPauseSyncChecked(); }, [this] { onPauseSyncUnchecked(); });
  bindCheck(this, L"chk_save", [this] { confirmSaveMode(); }, [this] { confirmSaveModeOff(); });

  m_adbPanel = std::make_unique<AdbPanel>(this, services);
  m_adbPanel->bindControls();
  loadKeymap();
}
