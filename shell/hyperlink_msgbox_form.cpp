/*
 * Binds a message dialog's two buttons: yes closes it with result 1, while the content button
 * hands the link to the shell opener and leaves the dialog open.
 */
#include "shell/hyperlink_msgbox_form.h"

#include "core/process_helpers.h"
#include "platform/kit/label.h"

void HyperlinkMsgBoxForm::InitWindow() {
  if (auto* yes = dynamic_cast<ui::Button*>(FindControl(L"btn_yes_"))) {
    yes->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  if (auto* content = dynamic_cast<ui::Button*>(FindControl(L"btn_content"))) {
    content->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      // Without a link the click opens nothing.
      if (link_.empty()) return false;
      utils::openWithShell(link_);
      return true;
    }));
  }
}
