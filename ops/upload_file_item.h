#pragma once
// One tile of the send-files dialog: the file's icon, name and size, ticked by a click anywhere
// on the tile. The tile keeps its file record; its tick is the record's `selected`. UI thread.
#include <functional>
#include <memory>

#include "net/upload_info.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"

namespace ui {

class UploadFileItem : public CheckBoxTemplate<Box> {
 public:
  // What the tile asks of its dialog.
  struct Hooks {
    std::function<bool()> isSelectionFull;   // the dialog's limit of ticked files is reached
    std::function<void()> selectionChanged;  // the count shown must follow
    std::function<void()> selectionRefused;  // a tick past the limit was taken back
  };

  explicit UploadFileItem(Hooks hooks);
  std::wstring GetType() const override { return L"UploadFileItem"; }

  // Fills the tile (already built from "kavo/upload_file_item.xml") from the record and attaches
  // its handlers.
  void InitControls(const std::shared_ptr<UploadInfo>& file);
  const std::shared_ptr<UploadInfo>& file() const { return file_; }

  // The built-in icon of a file type.
  static std::wstring defaultIcon(int fileType);

 private:
  bool onSelect(EventArgs* args);
  bool onUnselect(EventArgs* args);
  void showTicked(bool ticked);

  Hooks hooks_;
  std::shared_ptr<UploadInfo> file_;
};

}  // namespace ui
