/*
 * Asks for a new macro name and applies it to the file and to the entry shared with the list
 * window. onRenameConfirm checks the name and then picks the path: a local macro is moved at once,
 * while a cloud macro is renamed on the server first and moved only once that is accepted. Both
 * paths meet in moveTo and then in finish, which announces the change and closes the dialog.
 */
#include "macro/forms/macro_recording_rename_from.h"

#include <system_error>

#include "core/event_bus.h"
#include "core/log.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/write_failure.h"
#include "macrofile/evr_file_info.h"
#include "macrofile/macro_files.h"
#include "macro/macro_list.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/rich_edit.h"

MacroRecordingRenameFrom::MacroRecordingRenameFrom(std::shared_ptr<EvrFileInfo> entry, MacroServer server)
    : entry_(std::move(entry)), server_(std::move(server)) {}

void MacroRecordingRenameFrom::InitWindow() {
  edit_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_macro_recording_rename"));
  if (edit_) {
    edit_->SetStateTextColor(ui::kControlStateNormal, L"black");
    edit_->SetSelfDrawText(true);
    edit_->SetPromptText(entry_ ? entry_->name : L"");
  }
  if (auto* no = FindControl(L"btn_rename_no")) {
    no->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      Close(0);
      return true;
    }));
  }
  if (auto* yes = FindControl(L"btn_rename_yes")) {
    yes->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      onRenameConfirm();
      return true;
    }));
  }
}

LRESULT MacroRecordingRenameFrom::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The owner comes back only when no other modal window still holds it.
  ReleaseModalOwner(true);
  return ui::WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void MacroRecordingRenameFrom::onRenameConfirm() {
  if (!entry_ || requesting_) return;
  // Spaces are removed before the test, so a name made up of spaces alone counts as empty.
  const std::wstring name = utils::removeSpaces(edit_ ? edit_->GetText() : L"");
  if (name.empty()) {
    showBox(L"输入的内容不能为空", L"系统提示");
    return;
  }
  // A name that is no plain file name would move the file out of its folder.
  if (!isPlainMacroName(name)) {
    showBox(L"重命名失败，请检查文件是否被占用。", L"错误");
    return;
  }
  const std::filesystem::path oldPath = macroPathOf(*entry_);
  // A macro without a local path is checked against the account's folder instead. Entering the
  // current name finds the macro's own file and is turned down as a duplicate.
  const std::filesystem::path folder = oldPath.empty() ? macroAccountFolder() : oldPath.parent_path();
  std::error_code error;
  if (std::filesystem::exists(macroFilePath(folder, name), error)) {
    showBox(L"已存在相同命名，请重新输入！", L"系统提示");
    return;
  }
  if (entry_->isLocal) {
    if (!moveTo(name)) {
      showBox(L"重命名失败，请检查文件是否被占用。", L"错误");
      return;
    }
    finish();
    return;
  }
  reqEditMacro(name);
}

void MacroRecordingRenameFrom::reqEditMacro(const std::wstring& name) {
  // The flag and the disabled button both bar a second confirm while the request is open;
  // onEditReply lifts them first, so the user can try again after a refusal.
  requesting_ = true;
  if (auto* yes = FindControl(L"btn_rename_yes")) yes->SetEnabled(false);
  auto answered = ToWeakCallback([this, name](const MacroReply& reply) { onEditReply(name, reply); });
  requestEditMacro(server_, name, entry_->cloudId,
                   [answered](const MacroReply& reply) { nbase::PostTask(0, [answered, reply] { answered(reply); }); });
}

void MacroRecordingRenameFrom::onEditReply(const std::wstring& name, const MacroReply& reply) {
  requesting_ = false;
  if (auto* yes = FindControl(L"btn_rename_yes")) yes->SetEnabled(true);
  // Nothing on disk has changed yet, so the dialog simply stays open. Only a refusal has a message
  // to show.
  if (reply.kind != MacroReply::kAccepted) {
    if (reply.kind == MacroReply::kRefused) showBox(reply.message, L"系统提示");
    return;
  }
  if (!moveTo(name)) {
    showBox(L"本地重命名失败", L"错误");
    return;
  }
  finish();
}

// Renames within the same folder and updates the entry only after the file has moved, so a failure
// leaves the old name and path valid.
bool MacroRecordingRenameFrom::moveTo(const std::wstring& name) {
  const std::filesystem::path oldPath = macroPathOf(*entry_);
  if (oldPath.empty()) return false;
  const std::filesystem::path newPath = macroFilePath(oldPath.parent_path(), name);
  std::error_code error;
  std::filesystem::rename(oldPath, newPath, error);
  if (error) {
    kavo::error("macro rename failed reason={} errno={}", writeFailureName(writeFailureOfErrno(error.value())),
                error.value());
    return false;
  }
  entry_->name = name;
  entry_->path = utils::utf8ToWide(newPath.string());
  return true;
}

void MacroRecordingRenameFrom::showBox(const std::wstring& text, const std::wstring& title) {
  nim_comp::ShowMsgBox(GetHWND(), {}, text, false, title, false, L"STRING_OK", true, L"", false);
}

void MacroRecordingRenameFrom::finish() {
  // Posted before Close, while the dialog is still whole; the list window answers by queueing a
  // rebuild.
  EventBus<>::instance().post("EVENT_RECORD_FINISHED");
  Close(1);
}
