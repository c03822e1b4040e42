// What the phone window base gives every window's side panel: a page of "tabbox_extra" (the
// key-map editor or the ADB page) in place of the tool column, and the key-map editor on it.
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "keymap/my_box.h"
#include "phone/pad_form_base.h"
#include "phone/pad_view.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/label.h"

// Swaps the tool column for a side panel and back, and runs the key-map editor on that panel.
// sidePanelSkin() supplies the control names, width and page, so the same steps serve different
// skins. openKeymapEditor goes through openSidePanel and hides the overlay while the picture sits
// in the panel; saveKeymap ends in closeSidePanel, which undoes both. A control the skin lacks is
// skipped.
void PadFormBase::showControl(const wchar_t* name, bool shown) {
  if (ui::Control* control = FindControl(name)) control->SetVisible(shown);
}

void PadFormBase::openSidePanel(int page) {
  const SidePanelSkin skin = sidePanelSkin();
  closeToolPopup();
  showControl(L"box_tool", false);
  if (auto* tabs = ui::findControl<ui::TabBox>(this, L"tabbox_extra")) tabs->SelectItem(page);
  if (ui::Control* box = FindControl(skin.box)) {
    // A width of 0 leaves the box as wide as it was; PadFormBD's skin gives 0.
    if (skin.width > 0) box->SetFixedWidth(skin.width);
    box->SetVisible(true);
  }
  extraPanelOpen = true;
  // The orientation goes in unchanged: the call is made for the new layout, after extraPanelOpen
  // has its new value.
  setScreenMode(portrait);
}

void PadFormBase::closeSidePanel() {
  const SidePanelSkin skin = sidePanelSkin();
  showControl(L"box_tool", true);
  showControl(skin.surface, false);
  showControl(skin.box, false);
  extraPanelOpen = false;
  setScreenMode(portrait);
  showPictureInPanel(false);
  if (overlay && overlay->IsWindow()) overlay->ShowWindow(true, false);
}

ui::MyBox* PadFormBase::keymapSurface() { return ui::findControl<ui::MyBox>(this, sidePanelSkin().surface); }

void PadFormBase::openKeymapEditor() {
  onKeymapEditorOpening();
  openSidePanel(sidePanelSkin().keymapPage);
  if (auto* surface = keymapSurface()) {
    surface->SetVisible(true);
    // The widgets are placed in the surface's size, which the panel just changed.
    ArrangeAll();
    surface->rebuildKeys();
  }
  const bool openKeymap = StorageManager::instance().getBool("open_keymap", false);
  // The second argument keeps the select event from firing, so showing the stored setting does not
  // act like a user's click.
  if (auto* check = ui::findControl<ui::CheckBox>(this, L"chk_open_keyboard")) check->Selected(openKeymap, false);
  kavo::info("{} keymap editor state synchronized openKeymap={}", utils::wideToUtf8(GetWindowClassName()), openKeymap);
  showPictureInPanel(true);
  if (overlay && overlay->IsWindow()) overlay->ShowWindow(false, false);
}

void PadFormBase::bindKeymapEditor() {
  bindClicks(this, {{L"btn_more_menu", &PadFormBase::showKeymapMenu},
                    {L"btn_add_joystick", &PadFormBase::addKeymapJoystick},
                    {L"btn_add_onekey", &PadFormBase::addKeymapKey},
                    {L"btn_cancel", &PadFormBase::revertKeymap},
                    {L"btn_save", &PadFormBase::saveKeymap}});
}

void PadFormBase::addKeymapKey() { ui::addKeyWidget(keymapSurface(), 2); }

void PadFormBase::addKeymapJoystick() { ui::addKeyWidget(keymapSurface(), 1); }

void PadFormBase::revertKeymap() {
  // The keymap is loaded before the widgets are rebuilt, and the panel stays open for further
  // edits.
  loadKeymap();
  if (auto* surface = keymapSurface()) surface->rebuildKeys();
}

void PadFormBase::saveKeymap() {
  // The widgets are written out first, so that loadKeymap below picks up the new layout and not
  // the previous one.
  if (auto* surface = keymapSurface()) surface->saveKeyConfig();
  onKeymapSaved();
  loadKeymap();
  closeSidePanel();
}

void PadFormBase::showKeymapMenu() {
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  if (menu->Init(L"kavo/keymap_menu.xml", L"xml", ui::GetBackend().GetCursorPos())) menu->Show();
}
