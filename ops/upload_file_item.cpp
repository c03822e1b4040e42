/*
 * Fills one tile from its file record and keeps the tile's own tick, its inner check box, its
 * border and the record's `selected` in step. InitControls stores the record and attaches the
 * handlers. Later clicks reach onSelect or onUnselect, which write the record, redraw through
 * showTicked and tell the dialog through the hooks.
 */
#include "ops/upload_file_item.h"

#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "devices/http_image.h"

namespace ui {

UploadFileItem::UploadFileItem(Hooks hooks) : CheckBoxTemplate<Box>(new VLayout()), hooks_(std::move(hooks)) {}

std::wstring UploadFileItem::defaultIcon(int fileType) {
  if (fileType == 1 || fileType == 2) return L"qv_icons/install_file_package.svg";
  if (fileType == 3) return L"qv_icons/install_file_image.svg";
  return L"qv_icons/install_file_generic.svg";
}

void UploadFileItem::InitControls(const std::shared_ptr<UploadInfo>& file) {
  file_ = file;
  const std::wstring icon = file->iconUrl.empty() ? defaultIcon(file->fileType) : utils::utf8ToWide(file->iconUrl);
  // A skin may use a plain control here instead of an HttpImage; it then gets the same icon string
  // as its background.
  if (auto* image = dynamic_cast<HttpImage*>(FindSubControl(L"image_file_type"))) {
    image->SetImageUrl(icon);
  } else if (Control* plain = FindSubControl(L"image_file_type")) {
    plain->SetBkImage(icon);
  }
  if (auto* name = dynamic_cast<Label*>(FindSubControl(L"label_file_name"))) name->SetText(utils::utf8ToWide(file->fileName));
  if (auto* size = dynamic_cast<Label*>(FindSubControl(L"label_file_size"))) {
    size->SetText(utils::formatByteSize(file->fileLength));
  }
  // Done before the handlers are attached, so filling an already ticked tile cannot reach onSelect
  // and its limit check.
  Selected(file->selected, false);
  showTicked(file->selected);
  AttachSelect([this](EventArgs* args) { return onSelect(args); });
  AttachUnSelect([this](EventArgs* args) { return onUnselect(args); });
}

void UploadFileItem::showTicked(bool ticked) {
  if (auto* option = dynamic_cast<CheckBox*>(FindSubControl(L"option_select"))) option->Selected(ticked, false);
  SetBorderColor(ticked ? L"qv_main_primary" : L"qv_main_border");
}

bool UploadFileItem::onSelect(EventArgs*) {
  if (!file_) return true;
  // Asked before this record is marked, so the tile is not yet among the ticked ones: with 20
  // ticked, the 21st is undone here and its record stays false.
  if (hooks_.isSelectionFull && hooks_.isSelectionFull()) {
    Selected(false, false);
    showTicked(false);
    if (hooks_.selectionChanged) hooks_.selectionChanged();
    if (hooks_.selectionRefused) hooks_.selectionRefused();
    return true;
  }
  file_->selected = true;
  showTicked(true);
  if (hooks_.selectionChanged) hooks_.selectionChanged();
  return true;
}

bool UploadFileItem::onUnselect(EventArgs*) {
  if (!file_) return true;
  file_->selected = false;
  showTicked(false);
  if (hooks_.selectionChanged) hooks_.selectionChanged();
  return true;
}

}  // namespace ui
