/*
 * Builds a message box in code from kit controls and turns the way it ends into one answer. Show
 * lays out the title, text, optional check box and buttons, then sends clicks to Finish, which
 * records the result and starts the close; Escape takes the same path. OnFinalMessage posts the
 * callback with the recorded result and deletes the object, so the pointer that Show returns is
 * valid only until the window is gone and must not be deleted by the caller.
 */
#include "platform/kit/components/msg_box.h"

#include <algorithm>

#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/box_text.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"

namespace nim_comp {
namespace {

// The click handler in Show recognises a button by this name, so a button with a new name also
// needs a branch there. The left margin of 12 separates neighbouring buttons in the row.
ui::Button* MakeButton(const std::wstring& name, const std::wstring& text, const wchar_t* color) {
  auto* button = new ui::Button();
  button->SetName(name);
  button->SetText(text);
  button->SetTextStyle(ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
  button->SetFixedWidth(96);
  button->SetFixedHeight(32);
  button->SetMargin({12, 0, 0, 0});
  button->SetBkColor(color);
  button->SetBorderRound({6, 6});
  button->SetStateTextColor(ui::kControlStateNormal, L"#FFFFFFFF");
  return button;
}

}  // namespace

BasicMsgBox* BasicMsgBox::Show(HWND parent, MsgboxCallback callback, const std::wstring& content,
                               const std::wstring& title, const std::wstring& yes, const std::wstring& no,
                               const std::wstring& remind) {
  auto* box = new BasicMsgBox();
  box->callback_ = std::move(callback);
  if (!box->Create(parent, title, WS_POPUP, WS_EX_LAYERED)) {
    delete box;
    return nullptr;
  }
  constexpr int kWidth = 360;
  auto* root = new ui::VBox();
  root->SetBkColor(L"#FFFFFFFF");
  root->SetBorderSize(1);
  root->SetBorderColor(L"#FFD0D0D0");
  root->SetBorderRound({8, 8});
  root->SetAttribute(L"padding", L"20,16,20,16");

  auto* title_row = new ui::HBox();
  title_row->SetFixedHeight(28);
  auto* title_label = new ui::Label();
  title_label->SetName(L"title");
  title_label->SetText(title);
  title_label->SetFixedHeight(28);
  title_label->SetStateTextColor(ui::kControlStateNormal, L"#FF202020");
  title_row->Add(title_label);
  // Like every dialog, the box can be left by its close control; it answers as closing does.
  auto* close = new ui::Button();
  close->SetName(L"closebtn");
  close->SetText(L"✕");
  close->SetTextStyle(ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
  close->SetFixedWidth(24);
  close->SetFixedHeight(28);
  close->SetStateTextColor(ui::kControlStateNormal, L"#FF808080");
  title_row->Add(close);
  root->Add(title_row);

  auto* text = new ui::Label();
  text->SetName(L"content");
  text->SetText(BoxText(content));
  text->SetTextStyle(ui::DT_LEFT | ui::DT_TOP | ui::DT_WORDBREAK);
  text->SetStateTextColor(ui::kControlStateNormal, L"#FF404040");
  text->SetMargin({0, 8, 0, 16});
  // The text wraps at the box width less the root's side padding: 360 - 20 - 20 = 320, which
  // becomes 480 pixels at 150 % scaling.
  const ui::UiSize text_size = text->EstimateSize({ui::ScaleByDpi(kWidth - 40), 0});
  text->SetFixedHeight(std::max(text_size.cy, ui::ScaleByDpi(20)), false);
  root->Add(text);

  int remind_height = 0;
  if (!remind.empty()) {
    box->remind_ = new ui::CheckBox();
    box->remind_->SetName(L"chk_remind");
    box->remind_->SetText(remind);
    box->remind_->SetFixedHeight(24);
    box->remind_->SetMargin({0, 0, 0, 8});
    box->remind_->SetStateTextColor(ui::kControlStateNormal, L"#FF606060");
    root->Add(box->remind_);
    remind_height = 24 + 8;
  }

  auto* buttons = new ui::HBox();
  buttons->SetName(L"button_box");
  buttons->SetFixedHeight(32);
  buttons->Add(new ui::Control());  // pushes the buttons to the right
  buttons->Add(MakeButton(L"btn_yes", yes, L"#FF2F6BFF"));
  if (!no.empty()) buttons->Add(MakeButton(L"btn_no", no, L"#FF9A9A9A"));
  root->Add(buttons);
  box->AttachDialog(root);
  box->SetRoundCorner(8, 8);

  // The handler sits on the root because clicks bubble up from the controls below it. It captures
  // the raw box pointer, so ToWeakCallback ties it to the life of the box.
  root->AttachBubbledEvent(ui::kEventClick, box->ToWeakCallback([box](ui::EventArgs* args) {
    const std::wstring& name = args->pSender->GetName();
    if (name == L"btn_yes") box->Finish(kMsgBtnYes);
    if (name == L"btn_no") box->Finish(kMsgBtnNo);
    if (name == L"closebtn") box->Finish(kMsgBtnClose);
    return true;
  }));

  const int height = 16 + 28 + 8 + std::max(text_size.cy, ui::ScaleByDpi(20)) + 16 + remind_height + 32 + 16;
  box->Resize(kWidth, height, true);
  box->CenterWindow();
  box->ShowModalFake(parent);
  return box;
}

// The result has to be stored before Close, because OnFinalMessage reads it. A close that does not
// come through here leaves the initial kMsgBtnClose in place.
void BasicMsgBox::Finish(MsgBoxRet ret) {
  result_ = ret;
  Close(static_cast<UINT>(ret));
}

LRESULT BasicMsgBox::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  if (msg == WM_KEYDOWN && wparam == 0x1B) {  // Escape
    Finish(kMsgBtnClose);
    handled = true;
    return 0;
  }
  return Window::HandleMessage(msg, wparam, lparam, handled);
}

void BasicMsgBox::OnFinalMessage(HWND) {
  // The answer runs after the box is gone, so a callback may open the next box at once.
  if (callback_) {
    const bool ticked = remind_ && remind_->IsSelected();
    // The task carries its own copies of the callback, the result and the tick, since the box is
    // deleted right after posting and must not be touched from the task.
    nbase::PostTask(0, [callback = std::move(callback_), ret = result_, ticked] { callback(ret, ticked); });
  }
  delete this;
}

}  // namespace nim_comp
