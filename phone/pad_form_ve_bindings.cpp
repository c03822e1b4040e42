// What InitWindow starts of the Volcano phone window's input, sync, tool, save-mode and ADB
// side: the buttons and check boxes of the recording bar, the key-map editor, sync, save mode
// and the ADB page, and the key map. UI thread.
#include "core/pad_info.h"
#include "phone/pad_form_ve.h"
#include "platform/kit/label.h"

void PadFormVE::bindInputAndToolControls() {
  bindRecordingButtons();
  bindKeymapEditor();
  bindClicks(this, {{L"btn_hide2", &PadFormVE::closeSidePanel},
                    {L"btn_hide1", &PadFormVE::closeSidePanel},
                    {L"btn_quality", &PadFormVE::showQualityMenu}});
  bindCheck(L"chk_open_keyboard", [this] { onKeymapSwitch(true); }, [this] { onKeymapSwitch(false); });
  bindCheck(L"chk_sync", [this] { onPauseSyncChecked(); }, [this] { onPauseSyncUnchecked(); });
  bindCheck(L"chk_save", [this] { confirmSaveMode(); }, [this] { confirmSaveModeOff(); });

  m_adbPanel = std::make_unique<AdbPanel>(this, services);
  m_adbPanel->bindControls();
  loadKeymap();
}
