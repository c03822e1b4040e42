/*
 * Builds numbered names for the ticked devices, shows them while the user types and stores them on
 * confirmation. Text changes feed prefix_, serialStart_ and suffix_, and each change rebuilds the
 * whole list. Preview and confirmation both go through forEachTaken and nameFor, which is what
 * makes the stored names match those shown as long as the selection stays the same.
 */
#include "ops/batch_rename_form.h"

#include <algorithm>
#include <cwchar>
#include <limits>

#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"

BatchRenameForm::BatchRenameForm(ConfirmCallback confirmCallback, std::wstring title)
    : confirmCallback_(std::move(confirmCallback)), title_(std::move(title)) {}

// Parsing stops at the first character that is no digit, so "12a" gives 12. The value is read as
// 64 bits and then clamped, so "3000000000" gives 2147483647 instead of wrapping to a negative
// number.
std::int32_t BatchRenameForm::readSerialStart(const std::wstring& text) {
  if (text.empty()) return 1;
  const long long value = std::wcstoll(text.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
}

void BatchRenameForm::InitWindow() {
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_title"))) label->SetText(title_);
  if (auto* cancel = FindControl(L"btn_cancel")) {
    cancel->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  if (auto* yes = FindControl(L"btn_yes")) {
    yes->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onConfirm();
      return true;
    }));
  }
  // Has to precede the first fill, which does nothing while list_ is null.
  list_ = dynamic_cast<ui::ListBox*>(FindControl(L"batch_rename_list"));
  fillPreviewList();
  auto bindEdit = [this](const wchar_t* name, int limit, std::function<void(const std::wstring&)> changed) {
    auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(name));
    if (!edit) return edit;
    edit->SetMultiLine(false);
    edit->SetSelfDrawText(true);
    edit->SetLimitText(limit);
    // The field is updated before the list is rebuilt; the other way round the preview would lag
    // one keystroke behind.
    edit->AttachTextChange(ToWeakCallback([this, edit, changed](ui::EventArgs*) {
      changed(edit->GetText());
      fillPreviewList();
      return true;
    }));
    return edit;
  };
  prefixEdit_ = bindEdit(L"edit_prefix", 8, [this](const std::wstring& text) { prefix_ = text; });
  serialEdit_ = bindEdit(L"edit_serial_number", 3, [this](const std::wstring& text) { serialStart_ = readSerialStart(text); });
  if (serialEdit_) serialEdit_->SetText(std::to_wstring(serialStart_));
  suffixEdit_ = bindEdit(L"edit_suffix", 8, [this](const std::wstring& text) { suffix_ = text; });
  if (auto* add = FindControl(L"btn_add_sorting")) {
    add->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      stepSerial(1);
      return true;
    }));
  }
  if (auto* reduce = FindControl(L"btn_reduce_sorting")) {
    reduce->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      stepSerial(-1);
      return true;
    }));
  }
}

// The number written back is re-read from the edit's text, so the edit stays the one truth.
void BatchRenameForm::stepSerial(int delta) {
  const std::int32_t next = serialStart_ + delta;
  if (serialEdit_) {
    serialEdit_->SetText(std::to_wstring(next));
    serialStart_ = readSerialStart(serialEdit_->GetText());
  } else {
    // Without the edit in the skin, the number is kept in the field alone and stepping still
    // works.
    serialStart_ = next;
  }
  fillPreviewList();
}

template <typename Visit>
void BatchRenameForm::forEachTaken(Visit visit) const {
  // The pads are gathered first and visited after the tables handle is gone, so a visitor can
  // build controls without holding it. The shared pointers keep the pads alive until then.
  std::vector<std::shared_ptr<PadInfo>> taken;
  {
    auto tables = GlobalData::instance().devices();
    for (const int id : GlobalData::instance().shownPadIds()) {
      auto pad = tables->findPad(id);
      if (pad && pad->equipmentId != 0 && pad->selected) taken.push_back(pad);
    }
  }
  // k counts the taken devices, not the shown ones: with the second of four unticked, the others
  // get 0, 1 and 2, so the numbering has no gap.
  for (std::size_t k = 0; k < taken.size(); ++k) visit(*taken[k], static_cast<int>(k));
}

std::wstring BatchRenameForm::nameFor(int k) const {
  // Added in 64 bits, so a start of 2147483647 is followed by 2147483648. Prefix "A", start 5 and
  // suffix "x" give "A7x" for k = 2.
  return prefix_ + std::to_wstring(static_cast<std::int64_t>(serialStart_) + k) + suffix_;
}

void BatchRenameForm::fillPreviewList() {
  if (!list_) return;
  list_->RemoveAll();
  const auto& config = GlobalData::instance().commonConfig();
  forEachTaken([&](const PadInfo& pad, int k) {
    auto* row = new ui::ListContainerElement();
    // The row is filled from its layout first, as the labels looked up below come from it.
    ui::GlobalManager::FillBox(row, L"kavo/batch_rename_list_item.xml");
    list_->Add(row);
    // Supplier "7" has a display form of its code; without a loaded config the raw code is shown.
    const std::string code = pad.supplierType == "7" && config ? config->displayPadCode("7", pad.padCode) : pad.padCode;
    if (auto* id = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_id"))) id->SetText(utils::utf8ToWide(code));
    if (auto* current = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_current_name"))) {
      current->SetText(utils::utf8ToWide(pad.padName));
    }
    if (auto* preview = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_name_preview"))) {
      preview->SetText(nameFor(k));
      preview->SetStateTextColor(ui::kControlStateNormal, L"qv_main_primary_dark");
    }
  });
}

void BatchRenameForm::onConfirm() {
  auto& pending = GlobalData::instance().pendingRenames();
  // Drops names left from an earlier confirmation, which would otherwise be sent along with these.
  pending.clear();
  forEachTaken([&](const PadInfo& pad, int k) {
    const std::string name = utils::wideToUtf8(nameFor(k));
    kavo::debug("previewStr={}", name);
    pending[pad.equipmentId] = name;
  });
  // Called after the map is complete, because the names travel through it and the argument is
  // empty.
  if (confirmCallback_) confirmCallback_(L"");
  Close(1);
}
