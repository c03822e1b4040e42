/*
 * Loads the stored settings into the controls of three pages and passes each change on through the
 * callbacks of SettingsHost. Every page sets its controls before it attaches their handlers, so
 * loading does not count as a change by the user. Calls into the main window are made only after a
 * check that it still exists, and changes that may write settings run inside saving, which
 * compares the count of failed writes. Two flags are kept for later events: sizeFixed_ for
 * redrawing the size controls and shortcutUpdating_ for ignoring the form's own text changes.
 */
#include "shell/settings_form.h"

#include <algorithm>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/write_failure.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"
#include "shell/shortcut_key.h"

namespace {

// An item's position is the stored "window_size" and also the index into kSizeOptions, so both
// arrays must keep the same order. Index 3, the custom width, is tested by number in
// setWindowSizeComboEnabled.
constexpr const wchar_t* kSizeItems[] = {L"小窗口（宽160）", L"中窗口（宽320）", L"大窗口（宽480）", L"自定义宽度"};
constexpr const wchar_t* kSizeOptions[] = {L"option_small_window", L"option_middle_window", L"option_big_window",
                                           L"option_custom_window"};
// The position is the level passed to setQualityLevel and read back from "quality_level", so
// reordering the items changes what a stored number selects.
constexpr const wchar_t* kQualityItems[] = {L"超清", L"高清", L"普通", L"流畅"};
constexpr int kDefaultWidth = 320;

// A dialog option that mirrors one value of a stored key and forwards its main-window name.
struct MirroredOption {
  const wchar_t* control;
  const char* key;
  int fallback;
  int value;
  const wchar_t* forward;
};
// Rows that share a key form one choice and must carry the same fallback. With no stored
// "setting_guide_pos" the fallback 1 matches the row with value 1, so settings_guide_side is
// selected.
constexpr MirroredOption kMirroredOptions[] = {
    {L"settings_direction_follow", "screen_direction", 0, 0, L"option_follow_app"},
    {L"settings_direction_landscape", "screen_direction", 0, 1, L"option_landscape"},
    {L"settings_direction_portrait", "screen_direction", 0, 2, L"option_portrait"},
    {L"settings_position_center", "window_position", 0, 0, L"option_window_center"},
    {L"settings_position_cascade", "window_position", 0, 1, L"option_window_cascade"},
    {L"settings_position_remember", "window_position", 0, 2, L"option_window_remember"},
    {L"settings_guide_bottom", "setting_guide_pos", 1, 0, L"option_guide_bottom"},
    {L"settings_guide_side", "setting_guide_pos", 1, 1, L"option_guide_side"},
    {L"settings_input_cloud", "setting_input_method_mode", 0, 0, L"option_cloud_input_method"},
    {L"settings_input_local", "setting_input_method_mode", 0, 1, L"option_local_input_method"},
    {L"settings_close_exit", "setting_exit", 1, 0, L"option_exit_app"},
    {L"settings_close_tray", "setting_exit", 1, 1, L"option_exit_tray"},
};

// (dialog button, main-window control, the dialog closes first)
struct AccountButton {
  const wchar_t* button;
  const wchar_t* mainControl;
  bool closeFirst;
};
constexpr AccountButton kAccountButtons[] = {
    {L"btn_settings_modify_phone", L"btn_modify_phone", false},
    {L"btn_settings_modify_password", L"btn_modify_password", false},
    {L"btn_settings_switch_account", L"btn_switch_accounts", false},
    {L"btn_settings_logout", L"btn_exit", true},
    {L"btn_settings_clean_cache", L"btn_clean_cache", false},
    {L"btn_settings_activation", L"btn_goto_activation", true},
    {L"btn_settings_check_update", L"btn_check_update", false},
};

bool isLocalInputMode() { return StorageManager::instance().getInt("setting_input_method_mode", 0) == 1; }

// The second argument false keeps the selection from raising a select event, so showing a stored
// value does not forward it back to the main window.
void selectSilently(ui::Window* window, const wchar_t* name, bool selected) {
  if (auto* option = dynamic_cast<ui::Option*>(window->FindControl(name))) option->Selected(selected, false);
}

}  // namespace

SettingsForm::SettingsForm(SettingsHost host, std::function<void()> onClose)
    : host_(std::move(host)), onClose_(std::move(onClose)) {
  if (host_.window) hostAlive_ = host_.window->GetWeakFlag();
}

// The weak flag is tested before IsWindow because host_.window is a raw pointer that may outlive
// its window. With no window the flag is never set and counts as expired.
bool SettingsForm::mainKnown() const { return host_.window && !hostAlive_.expired() && host_.window->IsWindow(); }

// The weak callback ties the action to this form's lifetime, so actions may capture this. A
// control the skin does not have is skipped.
void SettingsForm::onSelected(const wchar_t* name, std::function<void()> action) {
  if (auto* option = dynamic_cast<ui::CheckBox*>(FindControl(name))) {
    option->AttachSelect(ToWeakCallback([action](ui::EventArgs*) {
      action();
      return true;
    }));
  }
}

void SettingsForm::InitWindow() {
  const wchar_t* navigation[] = {L"settings_nav_common", L"settings_nav_interface", L"settings_nav_operation"};
  for (int page = 0; page < 3; ++page) onSelected(navigation[page], [this, page] { selectPage(page); });
  if (ui::Control* close = FindControl(L"closebtn")) {
    close->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  // Other changes were already forwarded when they were made, so closebtn does not undo them. Done
  // also applies the width, which may still be unconfirmed in the edit, and the quality level,
  // both before Close because they read the form's controls.
  for (const wchar_t* name : {L"btn_settings_done_common", L"btn_settings_done_interface", L"btn_settings_done_operation"}) {
    if (ui::Control* done = FindControl(name)) {
      done->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
        applyCustomWidth();
        applyQualityLevel();
        Close(1);
        return true;
      }));
    }
  }
  initAccountPage();
  initDisplayPage();
  initOperationPage();
  selectPage(0);
}

void SettingsForm::OnFinalMessage(HWND hWnd) {
  // The local copy keeps the function alive even if the callback clears onClose_. It runs before
  // the base class ends the window's life.
  std::function<void()> onClose = onClose_;
  if (onClose) onClose();
  WindowEx::OnFinalMessage(hWnd);
}

LRESULT SettingsForm::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The page scrolls under the wheel; an open drop-down list would stay behind, floating.
  if (uMsg == WM_MOUSEWHEEL) {
    for (ui::Combo* combo : {sizeCombo_, qualityCombo_}) {
      if (combo && combo->IsDropDownOpen()) combo->CloseDropDown();
    }
  }
  return WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
}

// Keeps the tab and the navigation option in step. The option is selected silently, so its own
// handler does not call selectPage again.
void SettingsForm::selectPage(int index) {
  if (auto* tab = dynamic_cast<ui::TabBox*>(FindControl(L"settings_page_tab"))) tab->SelectItem(index);
  const wchar_t* navigation[] = {L"settings_nav_common", L"settings_nav_interface", L"settings_nav_operation"};
  if (index >= 0 && index < 3) selectSilently(this, navigation[index], true);
}

// ---- account ----

void SettingsForm::initAccountPage() {
  const UserInfo& user = *GlobalData::instance().user();
  if (auto* phone = dynamic_cast<ui::Label*>(FindControl(L"label_settings_phone"))) {
    phone->SetText(utils::maskPhone(utils::utf8ToWide(user.mobilePhone)));
  }
  if (auto* name = dynamic_cast<ui::Label*>(FindControl(L"label_settings_name"))) {
    name->SetText(user.nickName.empty() ? L"昆瓦云手机用户" : utils::utf8ToWide(user.nickName));
  }
  if (ui::Control* qq = FindControl(L"icon_settings_qq")) {
    qq->SetBkImage(user.bindQQ ? L"main/btn_qq_light.png" : L"main/btn_qq_gray.png");
  }
  if (ui::Control* wechat = FindControl(L"icon_settings_wechat")) {
    wechat->SetBkImage(user.bindWechat ? L"main/btn_wechat_light.png" : L"main/btn_wechat_gray.png");
  }
  if (auto* version = dynamic_cast<ui::Label*>(FindControl(L"label_settings_version"))) {
    version->SetText(L"昆瓦 PC v" + AppEnvironment::displayVersion());
  }
  // Each entry is captured by value; its pointers refer to string literals, which outlive the
  // form.
  for (const AccountButton& entry : kAccountButtons) {
    if (ui::Control* button = FindControl(entry.button)) {
      button->AttachEvent(ui::kEventClick, ToWeakCallback([this, entry](ui::EventArgs*) {
        forwardAccountButton(entry.mainControl, entry.closeFirst);
        return true;
      }));
    }
  }
}

// Close may end this form, so the host and its weak flag are copied first and no member is used
// afterwards. The main window is checked after the close, since closing may have changed its state
// too.
void SettingsForm::forwardAccountButton(const std::wstring& name, bool closeFirst) {
  const SettingsHost host = host_;
  const std::weak_ptr<void> alive = hostAlive_;
  if (closeFirst) Close(1);
  if (host.window && !alive.expired() && host.window->IsWindow() && host.selectOptionByName) {
    host.selectOptionByName(name);
  }
}

void SettingsForm::forwardOption(const std::wstring& name) {
  if (mainKnown() && host_.selectOptionByName) saving([&] { host_.selectOptionByName(name); });
}

// The change may be written by the main window's code, so success is judged by the failed-write
// count: 3 before and 3 after means nothing to tell. If it rose, tellFailure decides whether a
// notice appears.
void SettingsForm::saving(const std::function<void()>& change) {
  StorageManager& settings = StorageManager::instance();
  const std::uint64_t failedBefore = settings.failedWrites();
  change();
  if (settings.failedWrites() == failedBefore) return;
  if (const WriteFailure failure = settings.tellFailure(); failure != WriteFailure::kNone) {
    showNotice(writeFailureMessage(StoredThing::kSettings, failure));
  }
}

// ---- interface ----

void SettingsForm::initDisplayPage() {
  // Control pointers are looked up first, then stored values are selected, then handlers are
  // attached. The mode handlers below capture value by copy, one for each of the two options.
  StorageManager& settings = StorageManager::instance();
  const bool simple = settings.getBool("simple_mode", false);
  selectSilently(this, L"settings_list_normal", !simple);
  selectSilently(this, L"settings_list_simple", simple);
  for (const bool value : {false, true}) {
    onSelected(value ? L"settings_list_simple" : L"settings_list_normal", [this, value] {
      if (mainKnown() && host_.setViewModeSimple) saving([&] { host_.setViewModeSimple(value); });
    });
  }

  sizeCombo_ = dynamic_cast<ui::Combo*>(FindControl(L"settings_window_size_combo"));
  customWidth_ = dynamic_cast<ui::RichEdit*>(FindControl(L"settings_custom_width"));
  if (sizeCombo_) {
    for (const wchar_t* text : kSizeItems) sizeCombo_->AddString(text);
    const int size = settings.getInt("window_size", 2);
    // A stored number outside 0..3 would match no item, so 7, for example, shows index 2, the same
    // as a missing value.
    sizeCombo_->SelectItem(size >= 0 && size <= 3 ? size : 2, false);
    sizeCombo_->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      const int index = sizeCombo_->GetCurSel();
      if (index >= 0 && index <= 3) forwardOption(kSizeOptions[index]);
      // Called with the unchanged state because the new selection may show or hide the custom
      // width edit.
      setWindowSizeComboEnabled(sizeFixed_);
      return true;
    }));
  }
  if (customWidth_) {
    customWidth_->SetText(std::to_wstring(settings.getInt("window_custom_width", kDefaultWidth)));
    // Leaving the edit and pressing Return share one callback. The second run finds an already
    // normalised width and applies it again.
    auto apply = ToWeakCallback([this](ui::EventArgs*) {
      applyCustomWidth();
      return true;
    });
    customWidth_->AttachKillFocus(apply);
    customWidth_->AttachReturn(apply);
  }

  const int modify = settings.getInt("window_modify_size", 1);
  selectSilently(this, L"settings_size_remember", modify == 0);
  selectSilently(this, L"settings_size_fixed", modify == 1);
  onSelected(L"settings_size_remember", [this] {
    forwardOption(L"option_record");
    setWindowSizeComboEnabled(false);
  });
  onSelected(L"settings_size_fixed", [this] {
    forwardOption(L"option_no_record");
    setWindowSizeComboEnabled(true);
  });
  // Must follow the combo's initial selection, because the visibility of the width edit depends on
  // it.
  setWindowSizeComboEnabled(modify == 1);

  for (const MirroredOption& option : kMirroredOptions) {
    // The key is compared as a std::string, by its characters and not by pointer. For the input
    // method any number other than 1 becomes 0, so one option is always selected; for the other
    // keys an unknown number selects none.
    const int stored = option.key == std::string("setting_input_method_mode") ? (isLocalInputMode() ? 1 : 0)
                                                                             : settings.getInt(option.key, option.fallback);
    selectSilently(this, option.control, stored == option.value);
    onSelected(option.control, [this, forward = option.forward] { forwardOption(forward); });
  }

  qualityCombo_ = dynamic_cast<ui::Combo*>(FindControl(L"settings_quality_combo"));
  if (qualityCombo_) {
    for (const wchar_t* text : kQualityItems) qualityCombo_->AddString(text);
    const int quality = settings.getInt("quality_level", 1);
    qualityCombo_->SelectItem(quality >= 0 && quality <= 3 ? quality : 1, false);
    qualityCombo_->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      if (mainKnown() && host_.setQualityLevel) saving([&] { host_.setQualityLevel(qualityCombo_->GetCurSel()); });
      return true;
    }));
  }
}

// Remembers the state for the combo's select handler, then greys out or restores the controls. The
// width edit is visible only when the size is fixed and item 3 is chosen: enabled with index 2
// hides it, enabled with index 3 shows it.
void SettingsForm::setWindowSizeComboEnabled(bool enabled) {
  sizeFixed_ = enabled;
  if (sizeCombo_) {
    sizeCombo_->SetBkColor(enabled ? L"qv_main_surface" : L"qv_settings_disabled_bg");
    sizeCombo_->SetBorderColor(enabled ? L"qv_main_border" : L"qv_settings_disabled_border");
    sizeCombo_->SetBkImage(enabled ? L"file='qv_icons/chevron-down_account.svg' dest='144,10,158,24'"
                                   : L"file='qv_icons/chevron-down_disabled.svg' dest='144,10,158,24'");
    sizeCombo_->SetStateTextColor(ui::kControlStateNormal, enabled ? L"qv_main_text" : L"qv_settings_disabled_text");
    sizeCombo_->SetEnabled(enabled);
  }
  if (customWidth_) {
    customWidth_->SetEnabled(enabled);
    customWidth_->SetFadeVisible(enabled && sizeCombo_ && sizeCombo_->GetCurSel() == 3);
  }
}

// Characters other than 0 to 9 are dropped before the range is applied: "4a50" gives 450, "90"
// gives 160 and "2000" gives 999. At most four digits reach stoi, so it cannot overflow.
int SettingsForm::customWidthOf(const std::wstring& text) {
  std::wstring digits;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') digits.push_back(c);
  }
  if (digits.empty()) return kDefaultWidth;
  // More digits than any width has are over the limit, however many.
  if (digits.size() > 4) return 999;
  return std::clamp(std::stoi(digits), 160, 999);
}

void SettingsForm::applyCustomWidth() {
  // A hidden edit means another size is in use, so its old number must not be applied when Done is
  // pressed.
  if (!customWidth_ || !customWidth_->IsVisible() || !mainKnown()) return;
  const std::wstring width = std::to_wstring(customWidthOf(customWidth_->GetText()));
  customWidth_->SetText(width);
  // The main window's edit has to hold the width before applyCustomWindowWidth is called, as that
  // callback takes no argument.
  if (auto* mainEdit = dynamic_cast<ui::RichEdit*>(host_.window->FindControl(L"edit_custom_width"))) {
    mainEdit->SetText(width);
  }
  if (host_.applyCustomWindowWidth) saving([&] { host_.applyCustomWindowWidth(); });
}

void SettingsForm::applyQualityLevel() {
  if (qualityCombo_ && mainKnown() && host_.setQualityLevel) {
    saving([&] { host_.setQualityLevel(qualityCombo_->GetCurSel()); });
  }
}

// Reads the stored mode again, so the caller must have stored the new one first.
void SettingsForm::refreshInputMethodOptions() {
  const bool local = isLocalInputMode();
  selectSilently(this, L"settings_input_cloud", !local);
  selectSilently(this, L"settings_input_local", local);
}

// ---- operation ----

void SettingsForm::initOperationPage() {
  StorageManager& settings = StorageManager::instance();
  // Both edits are looked up before either handler is attached, because each handler compares its
  // key with the other edit. The other may be null, which only skips that comparison.
  auto* previous = dynamic_cast<ui::RichEdit*>(FindControl(L"settings_shortcut_previous"));
  auto* next = dynamic_cast<ui::RichEdit*>(FindControl(L"settings_shortcut_next"));
  if (previous) {
    previous->SetSelfDrawText(true);
    setShortcutText(previous, utils::utf8ToWide(settings.getString("upper", "")));
  }
  if (next) {
    next->SetSelfDrawText(true);
    setShortcutText(next, utils::utf8ToWide(settings.getString("below", "")));
  }
  if (previous) {
    previous->AttachTextChange(ToWeakCallback([this, previous, next](ui::EventArgs*) {
      onShortcutEdited(previous, next, "upper", "PC_CLICK_SETTINGS_HOTKEY_PREV_DEVICE");
      return true;
    }));
  }
  if (next) {
    next->AttachTextChange(ToWeakCallback([this, previous, next](ui::EventArgs*) {
      onShortcutEdited(next, previous, "below", "PC_CLICK_SETTINGS_HOTKEY_NEXT_DEVICE");
      return true;
    }));
  }

  if (auto* noPrompt = dynamic_cast<ui::CheckBox*>(FindControl(L"settings_close_no_prompt"))) {
    noPrompt->Selected(settings.getBool("app_exit", false), false);
    noPrompt->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      saving([] { StorageManager::instance().setBool("app_exit", true); });
      return true;
    }));
    noPrompt->AttachUnSelect(ToWeakCallback([this](ui::EventArgs*) {
      saving([] { StorageManager::instance().setBool("app_exit", false); });
      return true;
    }));
  }
  if (auto* syncClose = dynamic_cast<ui::CheckBox*>(FindControl(L"settings_sync_auto_close"))) {
    // A missing value counts as 1 and shows the box checked. Unlike the box above, this one
    // forwards both states and writes nothing itself.
    syncClose->Selected(settings.getInt("window_colse_sysn", 1) == 1, false);
    syncClose->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      forwardOption(L"option_colse_sysn_open");
      return true;
    }));
    syncClose->AttachUnSelect(ToWeakCallback([this](ui::EventArgs*) {
      forwardOption(L"option_colse_sysn_close");
      return true;
    }));
  }
}

// Reduces the edit to one key, refuses V and a key already in the other edit, and stores the rest.
// Typing "ab" leaves "A" in the edit and stores "A". A refused key returns before the write, so
// the stored value stays as it was.
void SettingsForm::onShortcutEdited(ui::RichEdit* edit, ui::RichEdit* otherEdit, const std::string& key,
                                    const std::string& pageEvent) {
  if (shortcutUpdating_) return;
  const std::wstring text = edit->GetText();
  const std::wstring result = normaliseShortcutKey(text);
  if (result != text) setShortcutText(edit, result);
  if (result == L"V") {
    setShortcutText(edit, L"");
    showNotice(L"不能使用 V 作为快捷键，请重新设置");
    return;
  }
  // Two empty edits are no conflict, so either shortcut can be cleared. An empty result is stored
  // but not reported as a click.
  if (!result.empty() && otherEdit && result == otherEdit->GetText()) {
    setShortcutText(edit, L"");
    showNotice(L"与其他快捷键冲突，请重新设置");
    return;
  }
  saving([&] { StorageManager::instance().setString(key, utils::wideToUtf8(result)); });
  if (!result.empty() && mainKnown() && host_.reportClick) host_.reportClick(pageEvent);
}

// SetText can raise the text-change event again; the flag makes onShortcutEdited return at once
// for changes made here.
void SettingsForm::setShortcutText(ui::RichEdit* edit, const std::wstring& text) {
  shortcutUpdating_ = true;
  edit->SetText(text);
  shortcutUpdating_ = false;
}

void SettingsForm::showNotice(const std::wstring& text) {
  // This dialog owns the box, and the empty callback means the answer is not used.
  nim_comp::ShowMsgBox(GetHWND(), {}, text, false, L"系统提示", false, L"STRING_OK", true, L"", false);
}
