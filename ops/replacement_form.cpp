/*
 * Asks for confirmation and hands the answer to a callback, sizing itself to the text and the
 * sections shown. The selection is read from the shared device data each time it is needed, not
 * kept in the form. InitWindow fixes the two counts when the window opens, while the id tooltips
 * are built afresh on each hover. Both buttons end in answer(), which reports and then closes.
 */
#include "ops/replacement_form.h"

#include "core/format_wstring.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"

namespace {

// The selected devices of the shown list, in its order.
std::vector<std::shared_ptr<PadInfo>> selectedPads() {
  GlobalData& data = GlobalData::instance();
  std::vector<std::shared_ptr<PadInfo>> pads;
  auto tables = data.devices();
  // A listed id whose record is gone, or whose record has equipment id 0, is passed over.
  for (const int id : data.shownPadIds()) {
    auto pad = tables->findPad(id);
    if (pad && pad->equipmentId != 0 && pad->selected) pads.push_back(pad);
  }
  return pads;
}

void setVisible(ui::Window* window, const wchar_t* name, bool visible) {
  if (ui::Control* control = window->FindControl(name)) control->SetAttribute(L"visible", visible ? L"true" : L"false");
}

}  // namespace

ReplacementForm::ReplacementForm(bool showChoice, bool showLists) : showChoice_(showChoice), showLists_(showLists) {}

int ReplacementForm::selectedCount(bool recoverable) {
  int count = 0;
  // The comparison adds 1 or 0. Supplier type "1" is the recoverable kind and everything else the
  // other, so types "1", "2", "1" count 2 recoverable and 1 not.
  for (const auto& pad : selectedPads()) count += (pad->supplierType == "1") == recoverable;
  return count;
}

std::wstring ReplacementForm::selectedIds(bool recoverable) {
  std::wstring text;
  for (const auto& pad : selectedPads()) {
    if ((pad->supplierType == "1") == recoverable) text += utils::normalizePhone(std::to_wstring(pad->equipmentId)) + L"\n";
  }
  return text;
}

void ReplacementForm::InitWindow() {
  if (auto* no = FindControl(L"btn_no")) {
    no->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      answer(false);
      return true;
    }));
  }
  if (auto* yes = FindControl(L"btn_yes")) {
    yes->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      answer(true);
      return true;
    }));
  }
  for (const bool recoverable : {false, true}) {
    ui::Control* button = FindControl(recoverable ? L"btn_recoverable" : L"btn_unrecoverable");
    if (!button) continue;
    button->AttachMouseEnter(ToWeakCallback([button, recoverable](ui::EventArgs*) {
      const std::wstring ids = selectedIds(recoverable);
      // With nothing selected of this kind the tooltip is left as it stands.
      if (!ids.empty()) button->SetToolTipText(ids);
      return true;
    }));
  }
  setVisible(this, L"vbox_is", showChoice_);
  // Keeping data has to be picked by the user: option_no starts selected when the choice is
  // offered. When it is hidden, option_yes is cleared, so answer() reports false for it.
  if (showChoice_) {
    if (auto* no = dynamic_cast<ui::Option*>(FindControl(L"option_no"))) no->Selected(true, false);
  } else if (auto* yes = dynamic_cast<ui::Option*>(FindControl(L"option_yes"))) {
    yes->Selected(false, false);
  }
  setVisible(this, L"vbox_unrecoverable", showLists_);
  setVisible(this, L"vbox_recoverable", showLists_);
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"content_recoverable"))) {
    label->SetText(FormatWString(L"可恢复数据云机：   (%d台)", selectedCount(true)));
  }
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"content_unrecoverable"))) {
    label->SetText(FormatWString(L"不可恢复数据云机：(%d台)", selectedCount(false)));
  }
}

// Needs the skin's controls to exist; without the content label neither the text nor the window
// size changes.
void ReplacementForm::setContentText(const std::wstring& text) {
  auto* content = dynamic_cast<ui::Label*>(FindControl(L"content"));
  if (!content) return;
  content->SetText(text);
  const int labelWidth = content->GetFixedWidth();
  // The height the text needs at the label's width, whatever height the skin gave it.
  content->SetFixedHeight(ui::DUI_LENGTH_AUTO, false);
  const int labelHeight = content->EstimateSize({labelWidth, 100000}).cy;
  content->SetFixedHeight(labelHeight, false);
  // The base height grows with each section shown: 166 alone, 220 with the choice, 314 with the
  // lists as well. These figures are scaled by DPI before the measured label size is added.
  const int height = ui::ScaleByDpi(166 + (showChoice_ ? 54 : 0) + (showLists_ ? 94 : 0));
  const int width = ui::ScaleByDpi(48);
  Resize(width + labelWidth, height + labelHeight, false);
}

void ReplacementForm::answer(bool confirmed) {
  auto* yes = dynamic_cast<ui::Option*>(FindControl(L"option_yes"));
  // Declining reports false for keepData whatever option is selected.
  const bool keepData = confirmed && yes && yes->IsSelected();
  // Runs before Close, so the window is still open while the caller handles the answer.
  if (callback_) callback_(confirmed, keepData);
  Close(1);
}
