/*
 * Shows the tools that do not fit the column in a popup window at the owner's right edge.
 * ToolbarPopup creates, places and closes a ToolbarForm; the form fills its tool box, passes
 * clicks to the owner's onToolAction and reports its end through onGone_, which clears the popup's
 * form_. A null form_ means that no popup is open, and toggle relies on it.
 */
#include "phone/toolbar_form.h"

#include "core/storage_manager.h"
#include "phone/pad_form_base.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"

namespace {

constexpr int kPopupItemHeight = 50;

// The look both popup styles share: the check state of checkable items, else the stored
// keyboard and blow states.
int popupCheckState(const ToolItem& item) {
  if (item.checkable) return item.checked ? 1 : 0;
  if (item.name == "keyboard") return StorageManager::instance().getBool("open_keymap", false) ? 1 : 0;
  if (item.name == "blow") return StorageManager::instance().getBool("blow_status", false) ? 1 : 0;
  return -1;
}

}  // namespace

ToolbarForm::ToolbarForm(PadFormBase* owner, bool qvStyle)
    : owner_(owner), ownerAlive_(owner ? owner->GetWeakFlag() : std::weak_ptr<void>()), qvStyle_(qvStyle) {}

void ToolbarForm::initToolItems(const std::vector<ToolItem>& items) {
  auto* box = dynamic_cast<ui::Box*>(FindControl(L"box_tool"));
  ToolLook look;
  look.checkState = popupCheckState;
  if (qvStyle_) {
    look.image = [](const ToolItem& item, bool checked) { return PadFormBase::toolIconPath(item, checked); };
  } else {
    look.image = plainToolImage;
  }
  fillToolBox(box, items, qvStyle_ ? L"kavo/tool_item_qv.xml" : L"kavo/tool_item.xml", look,
              [this](ui::ButtonBox* sender) { return onItemClick(sender); });
  // The column's item skin is taller than a popup row; the popup is sized by its rows.
  if (box) {
    for (ui::Control* item : box->items()) item->SetFixedHeight(kPopupItemHeight);
  }
}

void ToolbarForm::setItemChecked(const std::wstring& name, bool checked) {
  setToolItemChecked(dynamic_cast<ui::Box*>(FindControl(L"box_tool")), name, checked);
}

bool ToolbarForm::onItemClick(ui::ButtonBox* sender) {
  // owner_ is a raw pointer, so the weak flag taken in the constructor is checked before it is
  // used; a click after the owner has gone does nothing.
  if (owner_ && !ownerAlive_.expired() && sender) owner_->onToolAction(sender->GetName());
  return true;
}

void ToolbarForm::OnFinalMessage(HWND hWnd) {
  if (onGone_) onGone_(this);
  ui::WindowImplBase::OnFinalMessage(hWnd);
}

ToolbarPopup::~ToolbarPopup() { close(); }

ui::UiRect ToolbarPopup::popupRect() const {
  ui::UiRect owner = owner_ ? owner_->GetPos() : ui::UiRect();
  const int scale = ui::DpiManager::GetInstance()->GetScale();
  if (scale != 100 && scale > 0) {
    // Brings the owner's rectangle back to 100% units: at 150%, right 1500 and top 150 become 1000
    // and 100, and 7 rows of 50 then reach down to 450.
    owner = {owner.left * 100 / scale, owner.top * 100 / scale, owner.right * 100 / scale, owner.bottom * 100 / scale};
  }
  const int height = kPopupItemHeight * static_cast<int>(overflow_.size());
  return {owner.right, owner.top, owner.right + width_, owner.top + height};
}

void ToolbarPopup::toggle() {
  if (form_) {
    close();
    return;
  }
  auto* form = new ToolbarForm(owner_, qvStyle_);
  form->setOnGone(alive_.ToWeakCallback([this](ToolbarForm* gone) {
    // After close() a new toggle may open another form before the old one reports its end; the
    // comparison keeps that late report from clearing the new pointer.
    if (form_ == gone) form_ = nullptr;
  }));
  form_ = form;
  if (!form->Create(nullptr, L"ToolbarForm", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_LAYERED)) {
    form_ = nullptr;
    delete form;
    return;
  }
  form->SetPos(popupRect(), true, 0);
  form->ShowWindow(true, true);
  form->initToolItems(overflow_);
}

void ToolbarPopup::place() {
  if (!form_) return;
  // Without overflow the popup would have no rows and a height of zero.
  if (overflow_.empty()) {
    close();
    return;
  }
  form_->SetPos(popupRect(), true, 0);
  form_->initToolItems(overflow_);
}

void ToolbarPopup::close() {
  if (!form_) return;
  ToolbarForm* form = form_;
  // Cleared before Close, so a nested close() or the form's own report finds nothing left to do.
  form_ = nullptr;
  form->Close(1);
}
