// The main window's part of the macros: the shared macro list filled once at start, and the
// button that opens the macro list window.
#include "core/global_data.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "macro/forms/macro_recording_from.h"
#include "macro/forms/macro_server.h"
#include "macrofile/macro_files.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"

// Empties the shared macro records, asks the server for the account's list and carries the outcome
// to the UI thread, where the entries are applied or a message box is shown. The reply callbacks
// are bound weakly to the form, so a late reply does nothing once the window is gone. The startup
// request and the list window opened by the button both get their server from macroServer(), so
// they follow the same context.
void MainForm::reqMacroList(MainForm* form) {
  if (!form) return;
  GlobalData::instance().macroRecords().clear();
  auto reply = form->ToWeakCallback([form](const MacroEntries& entries) { form->onMacroListReply(entries); });
  auto failed = form->ToWeakCallback([form](const std::wstring& message) { form->onMacroListFailed(message); });
  requestMacroList(form->macroServer(), macroAccountFolder(),
                   [reply, failed](const MacroReply& outcome, const MacroEntries& entries) {
                     // A refusal with code 0, 1026 or 2017 matches neither branch, so the list
                     // just stays empty and no box appears.
                     const bool refused = outcome.kind == MacroReply::kRefused && outcome.code != 0 &&
                                          outcome.code != 1026 && outcome.code != 2017;
                     if (refused) nbase::PostTask(0, [failed, message = outcome.message] { failed(message); });
                     else if (outcome.kind == MacroReply::kAccepted) nbase::PostTask(0, [reply, entries] { reply(entries); });
                   });
}

MacroServer MainForm::macroServer() const {
  MacroServer server = MacroServer::process();
  // The context replaces only what it sets; an empty apiBase keeps the process-wide one.
  if (context_.http) server.http = context_.http;
  if (!context_.apiBase.empty()) server.apiBase = context_.apiBase;
  return server;
}

void MainForm::onMacroListReply(const MacroEntries& entries) { applyStartupMacroList(entries); }

void MainForm::onMacroListFailed(const std::wstring& message) {
  kavo::debug("获取宏列表失败 msg={}", utils::wideToUtf8(message));
  nim_comp::ShowMsgBox(GetHWND(), {}, L"获取宏列表失败", false, L"系统提示", false, L"STRING_OK", true, L"", false);
}

void MainForm::bindMacroButton() {
  if (ui::Control* button = FindControl(L"btn_macro_recording")) {
    button->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      MacroRecordingFrom::SingletonShow(GetHWND(), macroServer());
      return true;
    }));
  }
}
