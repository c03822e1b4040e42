/*
 * Asks a two-button question about a batch of devices and hands the choice to a callback. ShowOver
 * creates the window, centres it and makes it modal over the owner; InitWindow fills in the texts
 * and ties both buttons to answer, which calls back and then closes.
 */
#include "ops/re_new_msg_form.h"

#include "core/format_wstring.h"
#include "platform/kit/label.h"

ReNewMsgForm::ReNewMsgForm(nim_comp::MsgboxCallback callback, std::wstring listText, int count)
    : callback_(std::move(callback)), listText_(std::move(listText)), count_(count) {}

ReNewMsgForm* ReNewMsgForm::ShowOver(HWND owner, nim_comp::MsgboxCallback callback, std::wstring listText, int count) {
  auto* form = new ReNewMsgForm(std::move(callback), std::move(listText), count);
  form->Create(owner, kClassName, 0x00CA0000, 0);
  form->CenterWindow();
  form->ShowModalFake(owner);
  return form;
}

void ReNewMsgForm::InitWindow() {
  const std::pair<const wchar_t*, nim_comp::MsgBoxRet> buttons[] = {{L"btn_delete_continue", nim_comp::kMsgBtnYes},
                                                                    {L"btn_continue", nim_comp::kMsgBtnNo}};
  for (const auto& [name, result] : buttons) {
    ui::Control* button = FindControl(name);
    if (!button) continue;
    // result is copied into the handler because the click comes long after the loop has ended.
    button->AttachClick(ToWeakCallback([this, result = result](ui::EventArgs*) {
      answer(result);
      return true;
    }));
  }
  if (auto* prompt = dynamic_cast<ui::Label*>(FindControl(L"label_prompt"))) {
    prompt->SetText(FormatWString(L"已选设备中，有%d台一键新机后会", count_));
  }
  if (auto* content = dynamic_cast<ui::Label*>(FindControl(L"rich_content"))) content->SetText(listText_);
}

void ReNewMsgForm::answer(nim_comp::MsgBoxRet result) {
  // Taken out first: a second click before the window has gone answers nothing.
  auto callback = std::move(callback_);
  // A moved-from std::function is left in an unspecified state, so it is emptied explicitly for
  // the test below to hold on a second click.
  callback_ = nullptr;
  if (callback) callback(result, true);
  Close(1);
}
