// The settings controls of the main window and the account actions: phone-window size,
// orientation and placement, close behaviour, shortcuts, stream quality, cache clearing,
// switch account, phone and password change, log-out and the close button. UI thread only.
#include <filesystem>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "login/account_form_base.h"
#include "login/modify_password_form.h"
#include "login/modify_phone_form.h"
#include "login/notice_box.h"
#include "login/switch_accounts_form.h"
#include "main/main_form.h"
#include "main/settings_rules.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"
#include "telemetry/page_events.h"

namespace {

constexpr int kCacheThread = 1;  // general work

// The false second argument changes the option's look without raising its select event, so the
// handlers from bindSettings don't run: no telemetry is sent and no setting is written.
// selectOptionByName passes true for the opposite effect.
void selectOption(const ui::Window* window, const wchar_t* name, bool selected) {
  if (auto* option = ui::findControl<ui::Option>(window, name)) option->Selected(selected, false);
}

// The index is the value stored as "window_size": 0 small, 1 middle, 2 big, 3 custom. The
// option_no_record handler picks the option by that index, so the order must not change.
constexpr const wchar_t* kSizeOptions[] = {L"option_small_window", L"option_middle_window", L"option_big_window",
                                           L"option_custom_window"};

// (option, settings key, value, telemetry event) of the options that only store their value.
struct StoredOption {
  const wchar_t* name;
  const char* key;
  int value;
  const char* event;
};
// Rows with the same key are the choices of one setting and differ in value. option_exit_app, the
// other choice of "setting_exit", is bound separately because it also calls reportPcClose.
constexpr StoredOption kStoredOptions[] = {
    {L"option_follow_app", "screen_direction", 0, "PC_CLICK_SETTINGS_ORIENTATION_FOLLOW_APP"},
    {L"option_landscape", "screen_direction", 1, "PC_CLICK_SETTINGS_ORIENTATION_LANDSCAPE"},
    {L"option_portrait", "screen_direction", 2, "PC_CLICK_SETTINGS_ORIENTATION_PORTRAIT"},
    {L"option_window_center", "window_position", 0, "PC_CLICK_SETTINGS_WINDOW_POSITION_CENTER"},
    {L"option_window_cascade", "window_position", 1, "PC_CLICK_SETTINGS_WINDOW_POSITION_CASCADE"},
    {L"option_window_remember", "window_position", 2, "PC_CLICK_SETTINGS_WINDOW_POSITION_REMEMBER"},
    {L"option_guide_bottom", "setting_guide_pos", 0, "PC_CLICK_SETTINGS_NAV_BUTTON_POSITION_BOTTOM"},
    {L"option_guide_side", "setting_guide_pos", 1, "PC_CLICK_SETTINGS_NAV_BUTTON_POSITION_SIDEBAR"},
    {L"option_exit_tray", "setting_exit", 1, "PC_CLICK_SETTINGS_CLOSE_PANEL_MINIMIZE_TO_TRAY"},
    {L"option_colse_sysn_open", "window_colse_sysn", 1, "PC_CLICK_SETTINGS_AUTO_CLOSE_AFTER_SYNC_ENABLE"},
    {L"option_colse_sysn_close", "window_colse_sysn", 0, "PC_CLICK_SETTINGS_AUTO_CLOSE_AFTER_SYNC_DISABLE"},
};

// Indexed by quality level, 0 to 3. setQualityLevel refuses other levels before it reads this
// table, so a new level needs both a new entry here and a wider check there.
constexpr const char* kQualityEvents[] = {"PC_CLICK_SETTINGS_STREAM_QUALITY_FHD", "PC_CLICK_SETTINGS_STREAM_QUALITY_HD",
                                          "PC_CLICK_SETTINGS_STREAM_QUALITY_STANDARD",
                                          "PC_CLICK_SETTINGS_STREAM_QUALITY_SMOOTH"};

}  // namespace

void MainForm::bindSettings() {
  // The action is copied into the callback, since the parameter is gone by the time the option is
  // selected. ToWeakCallback ties the callback to the window's life, and a control the skin lacks
  // is skipped.
  auto onSelect = [this](const wchar_t* name, std::function<void()> action) {
    if (auto* option = ui::findControl<ui::Option>(this, name)) {
      option->AttachSelect(ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  auto onClick = [this](const wchar_t* name, std::function<void()> action) {
    if (ui::Control* control = FindControl(name)) {
      control->AttachEvent(ui::kEventClick, ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  // The position in this array is the value that goes to onSizePreset, so it must keep the order
  // of kSizeOptions.
  const std::pair<const wchar_t*, const char*> presets[] = {
      {L"option_small_window", "PC_CLICK_SETTINGS_WINDOW_SIZE_KEEP_SMALL"},
      {L"option_middle_window", "PC_CLICK_SETTINGS_WINDOW_SIZE_KEEP_MEDIUM"},
      {L"option_big_window", "PC_CLICK_SETTINGS_WINDOW_SIZE_KEEP_LARGE"}};
  for (int value = 0; value < 3; ++value) {
    const auto [name, event] = presets[value];
    // C++17 lambdas can't capture a structured binding by its name, hence the init-capture that
    // copies the event pointer.
    onSelect(name, [this, value, event = event] {
      reportClick(event);
      onSizePreset(value);
    });
  }
  onSelect(L"option_custom_window", [this] {
    reportClick("PC_CLICK_SETTINGS_WINDOW_SIZE_CUSTOM_WIDTH");
    // Only the choice of a custom width is stored here. The width itself is stored by
    // applyCustomWindowWidth, once the edit gets Return or loses the focus.
    StorageManager::instance().setInt("window_size", 3);
    if (ui::Control* edit = FindControl(L"edit_custom_width")) {
      edit->SetVisible(true);
      edit->SetFocus();
    }
    deleteWindowGeometry();
  });
  if (auto* width = ui::findControl<ui::RichEdit>(this, L"edit_custom_width")) {
    width->AttachTextChange(ToWeakCallback([this, width](ui::EventArgs*) {
      const std::wstring digits = digitsOf(width->GetText());
      // Text that is already all digits is left alone. This also ends the round when SetText
      // raises the change event again.
      if (digits != width->GetText()) {
        width->SetText(digits);
        login_ui::showToast(this, L"请输入数字", 2000);
      }
      return true;
    }));
    width->AttachReturn(ToWeakCallback([this](ui::EventArgs*) {
      applyCustomWindowWidth();
      return true;
    }));
    // Return followed by a loss of focus applies the width twice; the second pass just stores the
    // same value again.
    width->AttachKillFocus(ToWeakCallback([this](ui::EventArgs*) {
      applyCustomWindowWidth();
      return true;
    }));
  }
  onSelect(L"option_record", [this] {
    reportClick("PC_CLICK_SETTINGS_WINDOW_SIZE_REMEMBER_LAST");
    // 0 stands for remembering the last size and 1 for keeping the chosen one. The size options
    // mean nothing under 0, so they are disabled and deselected.
    StorageManager::instance().setInt("window_modify_size", 0);
    setWindowSizeOptionsEnabled(false);
  });
  onSelect(L"option_no_record", [this] {
    reportClick("PC_CLICK_SETTINGS_WINDOW_SIZE_KEEP_CURRENT");
    StorageManager::instance().setInt("window_modify_size", 1);
    setWindowSizeOptionsEnabled(true);
    // Disabling the options cleared their selection and hid the edit, and enabling them restores
    // neither, so both are rebuilt from the stored size. With 3 stored, the fourth option is
    // selected and the width edit shown; with nothing stored, 2 selects the big window.
    const int size = StorageManager::instance().getInt("window_size", 2);
    for (int value = 0; value < 4; ++value) selectOption(this, kSizeOptions[value], value == size);
    if (ui::Control* edit = FindControl(L"edit_custom_width")) edit->SetVisible(size == 3);
  });
  for (const StoredOption& stored : kStoredOptions) {
    onSelect(stored.name, [this, stored] {
      reportClick(stored.event);
      StorageManager::instance().setInt(stored.key, stored.value);
    });
  }
  onSelect(L"option_exit_app", [this] {
    reportClick("PC_CLICK_SETTINGS_CLOSE_PANEL_EXIT_APP");
    reportPcClose();
    // onMainCloseClicked acts on this value only while "app_exit" is true; otherwise it asks the
    // user first.
    StorageManager::instance().setInt("setting_exit", 0);
  });
  if (auto* combo = ui::findControl<ui::Combo>(this, L"combo_quality")) {
    combo->AttachSelect(ToWeakCallback([this, combo](ui::EventArgs*) {
      // The combo's index is used directly as the level, so its items must stand in the order of
      // kQualityEvents. An index of -1, when nothing is selected, is dropped by setQualityLevel.
      setQualityLevel(combo->GetCurSel());
      return true;
    }));
  }
  for (const bool upper : {true, false}) {
    if (auto* edit = ui::findControl<ui::RichEdit>(this, upper ? L"edit_shortcut_upper" : L"edit_shortcut_below")) {
      edit->AttachTextChange(ToWeakCallback([this, upper](ui::EventArgs*) {
        onShortcutChanged(upper);
        return true;
      }));
    }
  }
  onClick(L"btn_clean_cache", [this] { onCleanCacheClicked(); });
  onClick(L"btn_switch_accounts", [this] {
    reportClick("PC_CLICK_SETTINGS_SWITCH_ACCOUNT");
    // The form opens in a later task, by which time the settings dialog may be gone. The weak flag
    // taken now tells the task whether the owner still exists, and the main window stands in if it
    // doesn't.
    ui::Window* owner = dialogOwnerWindow();
    std::weak_ptr<void> ownerAlive = owner->GetWeakFlag();
    nbase::PostTask(0, ToWeakCallback([this, owner, ownerAlive] {
      ui::Window* parent = ownerAlive.expired() ? this : owner;
      auto* form = new SwitchAccountsForm(context_);
      form->Create(parent->GetHWND(), SwitchAccountsForm::kClassName, AccountFormBase::kDialogStyle, 0);
      form->CenterWindow();
      form->ShowModalFake(parent->GetHWND());
    }));
  });
  onClick(L"btn_modify_phone", [this] {
    reportClick("PC_CLICK_SETTINGS_CHANGE_PHONE");
    ui::Window* parent = dialogOwnerWindow();
    auto* form = new ModifyPhoneForm(context_);
    form->Create(parent->GetHWND(), ModifyPhoneForm::kClassName, AccountFormBase::kDialogStyle, 0);
    form->CenterWindow();
    form->ShowModalFake(parent->GetHWND());
  });
  onClick(L"btn_modify_password", [this] {
    reportClick("PC_CLICK_SETTINGS_CHANGE_PASSWORD");
    ui::Window* parent = dialogOwnerWindow();
    auto* form = new ModifyPasswordForm(context_);
    form->Create(parent->GetHWND(), ModifyPasswordForm::kClassName, AccountFormBase::kDialogStyle, 0);
    form->CenterWindow();
    form->ShowModalFake(parent->GetHWND());
  });
  onClick(L"btn_exit", [this] { logoutFrom(true); });
  onClick(L"btn_check_update", [this] {
    reportClick("PC_CLICK_SETTINGS_VERSION_CHECK_UPDATE");
    reqForceUpdateInfo(true, dialogOwnerWindow());
  });
  onClick(L"btn_main_close", [this] { onMainCloseClicked(); });
  onClick(L"btn_setting", [this] { openSettings(); });
  onClick(L"btnbox_avatar", [this] { showSettingsMenu(); });
}

// ---- window size ----

void MainForm::deleteWindowGeometry() {
  // With the error_code overload a missing or locked file throws nothing. The result is ignored,
  // so a file that can't be removed simply stays.
  std::error_code ec;
  std::filesystem::remove(AppEnvironment::instance().dataDir() / "config.ini", ec);
}

void MainForm::onSizePreset(int value) {
  // The comparison must come before the new value is stored, or it would never see a change. With
  // 2 stored, choosing the big window again keeps the saved geometry, while choosing the small one
  // (0) deletes it.
  if (StorageManager::instance().getInt("window_size", 2) != value) deleteWindowGeometry();
  StorageManager::instance().setInt("window_size", value);
  if (ui::Control* edit = FindControl(L"edit_custom_width")) edit->SetVisible(false);
}

void MainForm::applyCustomWindowWidth() {
  auto* edit = ui::findControl<ui::RichEdit>(this, L"edit_custom_width");
  if (!edit) return;
  // Input that yields no width leaves the stored width, the geometry and the text as they were.
  // Otherwise the cleaned form is written back to the edit only where it differs, which avoids a
  // needless change event.
  const std::optional<CustomWidth> width = cleanCustomWidth(edit->GetText());
  if (!width) return;
  if (width->shown != edit->GetText()) edit->SetText(width->shown);
  StorageManager::instance().setInt("window_custom_width", width->value);
  deleteWindowGeometry();
}

void MainForm::setWindowSizeOptionsEnabled(bool enabled) {
  // Disabling also deselects the options, but without events, so "window_size" keeps its value for
  // a later return to fixed sizes. Enabling selects nothing: the caller must set the selection and
  // show the edit.
  for (const wchar_t* name : kSizeOptions) {
    ui::Control* option = FindControl(name);
    if (!option) continue;
    option->SetEnabled(enabled);
    if (!enabled) selectOption(this, name, false);
  }
  if (ui::Control* edit = FindControl(L"edit_custom_width")) {
    edit->SetEnabled(enabled);
    if (!enabled) edit->SetVisible(false);
  }
}

// ---- shortcuts and quality ----

void MainForm::onShortcutChanged(bool upper) {
  // Handles a change in either shortcut edit. The text is normalised first, then V and a clash
  // with the other edit are refused, and only a key that passes both is stored. A refused key
  // leaves the stored one untouched until the edit changes again.
  auto* own = ui::findControl<ui::RichEdit>(this, upper ? L"edit_shortcut_upper" : L"edit_shortcut_below");
  auto* other = ui::findControl<ui::RichEdit>(this, upper ? L"edit_shortcut_below" : L"edit_shortcut_upper");
  if (!own) return;
  const std::wstring key = normaliseShortcutKey(own->GetText());
  if (key != own->GetText()) {
    // The change this makes comes back here with the normalised key.
    own->SetText(key);
    return;
  }
  // The answer to a notice box comes later, and ToWeakCallback only covers the main window. The
  // edit has its own flag because it may be gone before then.
  std::weak_ptr<void> editAlive = own->GetWeakFlag();
  auto clearOwn = [editAlive, own] {
    if (!editAlive.expired()) own->SetText(L"");
  };
  // Once the box is answered the edit is emptied. That change comes back here with an empty key,
  // which passes the check below and is stored, so the old shortcut is cleared too.
  if (key == L"V") {
    login_ui::showNoticeBox(this, L"不能使用 V 作为快捷键，请重新设置", L"系统提示",
                            ToWeakCallback([clearOwn](nim_comp::MsgBoxRet) { clearOwn(); }));
    return;
  }
  // An empty key never clashes, so both edits may be empty at once and clearing one stores an
  // empty string.
  if (key.empty() || !other || key != other->GetText()) {
    reportClick(upper ? "PC_CLICK_SETTINGS_HOTKEY_PREV_DEVICE" : "PC_CLICK_SETTINGS_HOTKEY_NEXT_DEVICE");
    StorageManager::instance().setString(upper ? "upper" : "below", utils::wideToUtf8(key));
    return;
  }
  login_ui::showNoticeBox(this, upper ? L"与其他快捷键冲突，请重试" : L"与其他快捷键冲突，请重新设置", L"系统提示",
                          ToWeakCallback([clearOwn](nim_comp::MsgBoxRet answer) {
                            if (answer == nim_comp::kMsgBtnYes || answer == nim_comp::kMsgBtnClose) clearOwn();
                          }));
}

void MainForm::setQualityLevel(int level) {
  // Keeps the index into kQualityEvents within its four entries.
  if (level < 0 || level > 3) return;
  // The default of 1 means that choosing level 1 with nothing stored writes and reports nothing;
  // later reads with the same default still give 1.
  if (StorageManager::instance().getInt("quality_level", 1) != level) {
    reportClick(kQualityEvents[level]);
    StorageManager::instance().setInt("quality_level", level);
  }
  // Runs even when the stored level is unchanged, so a device record holding another level is
  // brought into line. Null records are skipped.
  auto tables = GlobalData::instance().devices();
  for (auto& [id, pad] : tables->padInfos) {
    if (pad) pad->qualityLevel = level;
  }
}

void MainForm::selectOptionByName(const std::wstring& name) {
  // Lets code make a choice as the user would: an option is selected with its event, so its bound
  // handler runs, and any other control is sent a click. An unknown name does nothing.
  ui::Control* control = FindControl(name);
  if (!control) return;
  if (auto* option = dynamic_cast<ui::Option*>(control)) option->Selected(true, true);
  else control->SendEvent(ui::kEventClick);
}

ui::Window* MainForm::dialogOwnerWindow() {
  // Dialogs and toasts belong above the settings dialog while it has a window, and above the main
  // window otherwise.
  if (settingsDialog_ && settingsDialog_->IsWindow()) return settingsDialog_;
  return this;
}

// ---- cache ----

void MainForm::onCleanCacheClicked() {
  reportClick("PC_CLICK_SETTINGS_CLEAR_CACHE");
  ui::Window* owner = dialogOwnerWindow();
  // The toast is shown only after the question is answered and the worker is done. The owner is
  // kept with its weak flag because it may close in between.
  cacheToastOwner_ = owner;
  cacheToastOwnerAlive_ = owner->GetWeakFlag();
  questionBox_ = nim_comp::BasicMsgBox::Show(
      owner->GetHWND(),
      ToWeakCallback([this](nim_comp::MsgBoxRet answer, bool tick) { onClearCacheDone(answer, tick); }),
      L"是否确认清空缓存和云机窗口记忆位置？", L"系统提示", L"确认", L"取消");
  // The flag must be renewed whenever questionBox_ is, because openQuestionBox relies on it to
  // tell whether the raw pointer still holds. The close question uses the same pair, so the later
  // box replaces the earlier.
  questionBoxAlive_ = questionBox_ ? questionBox_->GetWeakFlag() : std::weak_ptr<void>();
}

// The folder is emptied on a worker; the settings are reset and the result told on the UI
// thread once it is done.
void MainForm::onClearCacheDone(nim_comp::MsgBoxRet answer, bool) {
  if (answer != nim_comp::kMsgBtnYes) return;
  const std::filesystem::path cache = AppEnvironment::instance().cacheDir();
  // Built here but called only on the UI thread; the worker just carries it along. If the window
  // is gone by then, the folder has been emptied but the settings stay as they were and no toast
  // appears.
  auto finish = ToWeakCallback([this](bool ok) {
    deleteWindowGeometry();
    StorageManager& settings = StorageManager::instance();
    // With "app_exit" false, onMainCloseClicked asks its question again.
    for (const char* key : {"sync_close", "sync_stop", "sync_start", "app_exit"}) settings.setBool(key, false);
    settings.deleteKey("skip_large_stream_window_over_limit_tip");
    for (const char* key : {"key_config", "key_config_qir_landscape", "key_config_qir_portrait"}) {
      settings.setString(key, "[]");
    }
    // These match the selections made below: centred, a kept size, and 2 for the big window. The
    // options are set without events, so the handlers neither report clicks nor write settings.
    settings.setInt("window_position", 0);
    settings.setInt("window_modify_size", 1);
    settings.setInt("window_size", 2);
    settings.deleteKey("window_custom_width");
    selectOption(this, L"option_window_center", true);
    for (const wchar_t* name : {L"option_window_cascade", L"option_window_remember", L"option_record"}) {
      selectOption(this, name, false);
    }
    selectOption(this, L"option_no_record", true);
    selectOption(this, L"option_big_window", true);
    if (ui::Control* edit = FindControl(L"edit_custom_width")) edit->SetVisible(false);
    // Needed when option_record had disabled the size options. It leaves the selection made above
    // as it is.
    setWindowSizeOptionsEnabled(true);
    ui::Window* owner = cacheToastOwnerAlive_.expired() ? this : cacheToastOwner_;
    // The settings are reset whether or not the folder was fully emptied; ok only picks the
    // message.
    login_ui::showToast(owner, ok ? L"清理缓存成功" : L"部分缓存文件正在使用，未能完全清理", 2000);
  });
  // The path is captured by value, so the worker touches neither the window nor its members.
  nbase::PostTask(kCacheThread, [cache, finish] {
    const bool ok = clearCacheDirectoryContents(cache, cache);
    nbase::PostTask(0, [finish, ok] { finish(ok); });
  });
}

// ---- close button and log-out ----

void MainForm::onMainCloseClicked() {
  StorageManager& settings = StorageManager::instance();
  // True once the user has ticked not to be asked again; the stored choice is then carried out at
  // once. With "setting_exit" at 1, also its default, the window goes to the tray, and at 0 it
  // closes.
  if (settings.getBool("app_exit", false)) {
    if (settings.getInt("setting_exit", 1) != 0) {
      showTrayIcon();
    } else {
      reportPcClose();
      Close(1);
    }
    return;
  }
  questionBox_ = nim_comp::BasicMsgBox::Show(
      GetHWND(),
      ToWeakCallback([this](nim_comp::MsgBoxRet answer, bool dontRemind) {
        // Dismissing the question cancels the close: the window stays open and neither the tick
        // nor a choice is stored.
        if (answer == nim_comp::kMsgBtnClose || answer == nim_comp::kMsgBtnExtra) return;
        StorageManager::instance().setBool("app_exit", dontRemind);
        if (answer == nim_comp::kMsgBtnYes) {
          StorageManager::instance().setInt("setting_exit", 1);
          showTrayIcon();
        } else {
          StorageManager::instance().setInt("setting_exit", 0);
          Close(1);
        }
      }),
      L"是否退出昆瓦云手机?", L"系统提示", L"最小化到托盘", L"退出程序", L"不再提醒");
  questionBoxAlive_ = questionBox_ ? questionBox_->GetWeakFlag() : std::weak_ptr<void>();
}

nim_comp::BasicMsgBox* MainForm::openQuestionBox() const {
  // The result is null when no question was shown or the box is gone. Callers should ask again
  // each time rather than keep the pointer.
  return questionBoxAlive_.expired() ? nullptr : questionBox_;
}

void MainForm::logout() { logoutFrom(false); }

// The log-out request runs on a worker; the restart follows its outcome on the UI thread, after
// the user has seen a failure's message.
void MainForm::logoutFrom(bool reportTelemetry) {
  if (reportTelemetry) reportClick("PC_CLICK_SETTINGS_LOGOUT");
  // A second call while a request is running is ignored. The flag isn't cleared here because each
  // outcome below ends in restartApplication.
  if (logoutRunning_) return;
  logoutRunning_ = true;
  // Cleared before the request goes out, so a failed log-out leaves the automatic login off and
  // the token empty as well.
  StorageManager::instance().setInt("autoLogin", 0);
  StorageManager::instance().setString("token", "");
  showLoadingTips(true);
  Json::Value body(Json::objectValue);
  body["deviceId"] = utils::getDeviceId();
  // The request's callbacks only log and post. The flag is checked when the posted task runs on
  // the UI thread, so the window is not touched after it is gone.
  auto weak = GetWeakFlag();
  context_.http->http_post(
      context_.url("/user/logout"), jsonToString(body),
      [weak, this](const Json::Value&) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this] { restartApplication(); }));
      },
      [weak, this](int code, const std::wstring& message) {
        kavo::info("MainForm logout failed code={}", code);
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] {
                          // The loading tips go before the notice appears. Whatever the answer,
                          // closing the notice leads to the restart.
                          showLoadingTips(false);
                          login_ui::showNoticeBox(this, message, L"系统提示",
                                                  ToWeakCallback([this](nim_comp::MsgBoxRet) { restartApplication(); }));
                        }));
      },
      false,
      [weak, this](int code) {
        kavo::info("MainForm logout transport failure code={}", code);
        // There is no server message to show in this case, so the restart follows directly.
        nbase::PostTask(0, nbase::WeakCallback(weak, [this] { restartApplication(); }));
      });
}
