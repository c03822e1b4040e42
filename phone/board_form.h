#pragma once
// The clipboard board a phone window opens from its "clipboard" tool: the history of texts
// copied on this computer (shared by every board), locking and deleting entries, and pasting
// into phones: a history entry or the edit text into the owner's phone, or the edit text line
// by line into the ticked phones in list order. UI thread.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/windows_manager.h"

class PadFormBase;
struct RecordInfo;

namespace ui {
class RichEdit;
}  // namespace ui

class BoardItem : public ui::ListContainerElement {
 public:
  void initControls(const std::shared_ptr<RecordInfo>& entry);
  void setSelected(bool selected);
  std::wstring text() const;
  bool onDelete();
  const std::shared_ptr<RecordInfo>& entry() const { return entry_; }

 private:
  std::shared_ptr<RecordInfo> entry_;
};

class BoardForm : public nim_comp::WindowEx {
 public:
  explicit BoardForm(PadFormBase* owner);
  ~BoardForm() override;

  // Opens a new board over `owner`, centred on it. Every board files itself under the same
  // registry pair; an open one gives the pair up to the newest, and stays open.
  static BoardForm* open(PadFormBase* owner);

  std::wstring GetWindowClassName() const override { return L"BoardForm"; }
  void InitWindow() override;
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"board_form.xml"; }
  std::wstring GetWindowId() const override { return L"BoardForm"; }

  bool pasteToCurrent();
  bool pasteBatch();
  bool pasteInOrder();
  bool clearHistory();
  bool selectHistoryItem(int index);
  void rebuildHistory();

  const std::wstring& currentText() const { return currentText_; }
  void clearCurrentTextIf(const std::wstring& text);
  const std::vector<std::string>& padCodeList() const { return padCodeList_; }

  // The edit text's lines: split at paragraph breaks, empty pieces dropped.
  static std::vector<std::string> lines(const std::string& text);

 private:
  ui::RichEdit* richeditPaste_ = nullptr;
  PadFormBase* owner_;
  std::wstring currentText_;
  std::vector<std::string> padCodeList_;
  std::vector<std::pair<std::string, int>> subscriptions_;
  ui::Button* btnPadShow_ = nullptr;
  ui::Button* btnPadHide_ = nullptr;
};
