/*
 * Lets the user type one name and passes it to a callback. InitWindow fills the title and the edit
 * box and sends both the Return key and the OK button to onConfirm, while the cancel button closes
 * without calling back. A control the skin lacks is skipped.
 */
#include "ops/rename_form.h"

#include "platform/kit/components/msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"

RenameForm::RenameForm(NameCallback callback, std::wstring title, std::wstring initialText)
    : callback_(std::move(callback)), title_(std::move(title)), initialText_(std::move(initialText)) {}

void RenameForm::InitWindow() {
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_title"))) label->SetText(title_);
  edit_ = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_rename"));
  if (edit_) {
    edit_->SetMultiLine(false);
    edit_->SetSelfDrawText(true);
    edit_->SetText(initialText_);
    edit_->AttachReturn(ToWeakCallback([this](ui::EventArgs*) {
      onConfirm();
      return true;
    }));
    SetFocus(edit_);
  }
  if (auto* cancel = FindControl(L"btn_cancel")) {
    cancel->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  if (auto* ok = FindControl(L"btn_ok")) {
    ok->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onConfirm();
      return true;
    }));
  }
}

void RenameForm::onConfirm() {
  // With no edit control the text counts as empty, so the prompt appears and the window stays
  // open. Nothing is trimmed here.
  const std::wstring text = edit_ ? edit_->GetText() : std::wstring();
  if (text.empty()) {
    nim_comp::BasicMsgBox::Show(GetHWND(), {}, L"请输入设备名称", L"提示",
                                ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRING_OK"), L"");
    return;
  }
  // The callback runs before Close, while this window still exists.
  if (callback_) callback_(text);
  Close(1);
}
