/*
 * Shows the shared clipboard history as rows and sends texts from it, or from the edit box, to
 * phones through the owner window. InitWindow fixes the list of target phones, binds the controls
 * and subscribes to new clipboard entries; after that, each change made here or announced on the
 * bus ends in rebuildHistory, which recreates the rows. Rows hold the same RecordInfo objects as
 * the history, so a lock set on a row is a lock in the history. currentText_ carries the selected
 * row's text to pasteToCurrent and is emptied by a rebuild.
 */
#include "phone/board_form.h"

#include <algorithm>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "phone/pad_form_base.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/rich_edit.h"

namespace {

constexpr int kRowHeight = 30;

// Null when the control is null or sits in a window that is not a BoardForm; callers must check.
BoardForm* boardOf(ui::Control* control) {
  return control ? dynamic_cast<BoardForm*>(control->GetWindow()) : nullptr;
}

}  // namespace

void BoardItem::initControls(const std::shared_ptr<RecordInfo>& entry) {
  entry_ = entry;
  if (auto* option = dynamic_cast<ui::Option*>(FindSubControl(L"option_flag"))) {
    option->SetText(ui::Utf8ToWide(entry ? entry->text : std::string()));
  }
  if (auto* remove = dynamic_cast<ui::Button*>(FindSubControl(L"btn_delete"))) {
    remove->AttachClick([this](ui::EventArgs*) { return onDelete(); });
  }
  if (auto* lock = dynamic_cast<ui::CheckBox*>(FindSubControl(L"chk_lock"))) {
    // Set before the two handlers below are attached, so showing the stored lock does not write it
    // back.
    lock->Selected(entry && entry->locked, false);
    lock->AttachSelect([this](ui::EventArgs*) {
      if (entry_) entry_->locked = true;
      return true;
    });
    lock->AttachUnSelect([this](ui::EventArgs*) {
      if (entry_) entry_->locked = false;
      return true;
    });
  }
}

// The delete button is visible on the selected row alone, so selectHistoryItem calls this for the
// rows that lose the selection too.
void BoardItem::setSelected(bool selected) {
  if (auto* option = dynamic_cast<ui::Option*>(FindSubControl(L"option_flag"))) option->Selected(selected, false);
  if (auto* remove = FindSubControl(L"btn_delete")) remove->SetVisible(selected);
}

std::wstring BoardItem::text() const {
  auto* option = dynamic_cast<ui::Option*>(FindSubControl(L"option_flag"));
  return option ? option->GetText() : std::wstring();
}

bool BoardItem::onDelete() {
  if (!entry_) return true;
  BoardForm* board = boardOf(this);
  // A locked entry is refused before the history is touched; the user must unlock it first.
  if (entry_->locked) {
    if (board) {
      nim_comp::ShowMsgBox(board->GetHWND(), nullptr, L"请取消锁定后再试", false, L"系统提示", false, L"STRING_OK", true, L"",
                 false);
    }
    return true;
  }
  auto& history = GlobalData::instance().clipboardHistory();
  // Compares pointers, not texts: of two entries with the same text only this row's own goes. An
  // entry no longer in the history is not an error, and the rebuild below then just drops its row.
  auto found = std::find(history.begin(), history.end(), entry_);
  if (found != history.end()) history.erase(found);
  if (board) {
    // The rebuild deletes this row: keep what is needed before it.
    const std::wstring deleted = ui::Utf8ToWide(entry_->text);
    board->clearCurrentTextIf(deleted);
    board->rebuildHistory();
  }
  return true;
}

BoardForm::BoardForm(PadFormBase* owner) : owner_(owner) {}

BoardForm::~BoardForm() {
  // The bus outlives the board, so each subscription is taken back with the name and id kept by
  // InitWindow.
  for (const auto& [name, id] : subscriptions_) EventBus<std::wstring>::instance().unsubscribe(name, id);
}

BoardForm* BoardForm::open(PadFormBase* owner) {
  auto* manager = nim_comp::WindowsManager::GetInstance();
  if (nim_comp::WindowEx* open = manager->GetWindow(L"BoardForm", L"BoardForm")) {
    // Frees the registry pair before the new board is created under the same names. The earlier
    // window is only unregistered here, not closed.
    manager->UnRegisterWindow(L"BoardForm", L"BoardForm", open);
  }
  auto* board = new BoardForm(owner);
  if (!board->Create(owner ? owner->GetHWND() : nullptr, L"BoardForm", 0xCE0000, 0)) {
    delete board;
    return nullptr;
  }
  board->CenterWindow();
  board->ShowWindow(true, true);
  return board;
}

void BoardForm::InitWindow() {
  GlobalData& data = GlobalData::instance();
  padCodeList_.clear();
  // While sync runs, the targets are the ticked phones that have a pad code, in the order of
  // shownPadIds; otherwise the owner's phone is the only one. The list is taken once, so phones
  // ticked later are not added while the board is open.
  if (data.viewState() && data.viewState()->syncRunning == 1) {
    auto devices = data.devices();
    for (int id : data.shownPadIds()) {
      std::shared_ptr<PadInfo> pad = devices->findPad(id);
      if (pad && pad->selected && !pad->padCode.empty()) padCodeList_.push_back(pad->padCode);
    }
  } else {
    padCodeList_.push_back(owner_ ? owner_->getPadCode() : std::string());
  }
  if (auto* count = findControl<ui::Label>(this, L"label_device_count")) {
    count->SetText(std::to_wstring(padCodeList_.size()));
  }
  auto* pasteCount = findControl<ui::Label>(this, L"label_paste_count");
  if (pasteCount) pasteCount->SetText(L"0");

  richeditPaste_ = findControl<ui::RichEdit>(this, L"richedit_paste");
  if (richeditPaste_) {
    richeditPaste_->AttachTextChange([this, pasteCount](ui::EventArgs*) {
      // Counts with the same split that pasteInOrder uses, so the label shows how many phones the
      // text can serve: "a\r\rb" shows 2, as the blank line is dropped.
      if (pasteCount) pasteCount->SetText(std::to_wstring(lines(ui::WideToUtf8(richeditPaste_->GetText())).size()));
      return true;
    });
  }

  btnPadShow_ = findControl<ui::Button>(this, L"btn_pad_show");
  btnPadHide_ = findControl<ui::Button>(this, L"btn_pad_hide");
  // Bound only if both buttons exist, since each handler hides one and shows the other. The window
  // keeps its height of 458 and switches between widths 673 and 320.
  if (btnPadShow_ && btnPadHide_) {
    btnPadShow_->AttachClick([this](ui::EventArgs*) {
      btnPadShow_->SetVisible(false);
      btnPadHide_->SetVisible(true);
      Resize(673, 458, true);
      return true;
    });
    btnPadHide_->AttachClick([this](ui::EventArgs*) {
      btnPadShow_->SetVisible(true);
      btnPadHide_->SetVisible(false);
      Resize(320, 458, true);
      return true;
    });
  }

  auto* boxDesc = FindControl(L"box_desc");
  // Shown until the user hides it; the choice is stored, so later boards open with the box hidden.
  if (boxDesc) boxDesc->SetVisible(StorageManager::instance().getBool("board_desc_show", true));
  if (auto* hide = findControl<ui::Button>(this, L"btn_hide")) {
    hide->AttachClick([boxDesc](ui::EventArgs*) {
      if (boxDesc) boxDesc->SetVisible(false);
      StorageManager::instance().setBool("board_desc_show", false);
      return true;
    });
  }

  auto bindClick = [this](const std::wstring& name, bool (BoardForm::*action)()) {
    if (auto* control = FindControl(name)) {
      control->AttachEvent(ui::kEventClick, [this, action](ui::EventArgs*) { return (this->*action)(); });
    }
  };
  bindClick(L"btn_clear", &BoardForm::clearHistory);
  bindClick(L"btn_paste", &BoardForm::pasteToCurrent);
  bindClick(L"btn_paste_batch", &BoardForm::pasteBatch);
  bindClick(L"btn_paste_batch_order", &BoardForm::pasteInOrder);
  if (auto* close = findControl<ui::Button>(this, L"btn_close")) {
    close->AttachClick([this](ui::EventArgs*) {
      Close(1);
      return true;
    });
  }
  if (auto* list = findControl<ui::ListBox>(this, L"history_list")) {
    list->AttachEvent(ui::kEventSelect, [this](ui::EventArgs* args) {
      return selectHistoryItem(static_cast<int>(args->wParam));
    });
  }

  // The bus calls on the posting thread under its lock: only hand the rebuild to the UI thread.
  const int id = EventBus<std::wstring>::instance().subscribe(
      "EVENT_CLIPBOARD_ADD", ToWeakCallback([this](std::wstring) {
        // Weak a second time because the board may be destroyed between the bus call and the run
        // of the posted task.
        nbase::PostTask(0, ToWeakCallback([this] { rebuildHistory(); }));
      }));
  subscriptions_.emplace_back("EVENT_CLIPBOARD_ADD", id);

  rebuildHistory();
}

void BoardForm::rebuildHistory() {
  auto* list = findControl<ui::ListBox>(this, L"history_list");
  if (!list) return;
  list->RemoveAll();
  // Removing the rows also removes the selection, so a text kept here would be pasted with no row
  // showing it.
  currentText_.clear();
  const auto& history = GlobalData::instance().clipboardHistory();
  // Walks the history backwards, so row numbers are not history indexes: with three entries, row 0
  // shows history[2].
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    auto* row = new BoardItem();
    ui::GlobalManager::FillBoxWithCache(row, L"kavo/board_item.xml");
    row->initControls(*it);
    row->SetFixedHeight(kRowHeight);
    list->Add(row);
  }
}

void BoardForm::clearCurrentTextIf(const std::wstring& text) {
  // Matches by text, so it also clears a selection made on another entry with equal text.
  if (currentText_ == text) currentText_.clear();
}

bool BoardForm::selectHistoryItem(int index) {
  auto* list = findControl<ui::ListBox>(this, L"history_list");
  if (!list) return true;
  // Visits every row rather than only the new one, as the earlier selection has to be cleared as
  // well. An index outside the list deselects all rows and leaves currentText_ unchanged.
  for (int i = 0; i < list->GetCount(); ++i) {
    if (auto* row = dynamic_cast<BoardItem*>(list->GetItemAt(static_cast<std::size_t>(i)))) {
      row->setSelected(i == index);
      if (i == index) currentText_ = row->text();
    }
  }
  return true;
}

std::vector<std::string> BoardForm::lines(const std::string& text) {
  // The edit box breaks paragraphs with "\r"; ours may also hold "\n", and neither is text.
  std::vector<std::string> result;
  std::string piece;
  // Going byte by byte cannot cut a character in two: in UTF-8 the bytes of a multibyte character
  // are all above 0x7F. "a\r\n\rb" gives "a" and "b", since the empty pieces between the breaks
  // are not stored.
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!piece.empty()) result.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  // The last line usually has no break after it, so it is stored here.
  if (!piece.empty()) result.push_back(piece);
  return result;
}

bool BoardForm::pasteToCurrent() {
  std::string text = ui::WideToUtf8(currentText_);
  // With nothing selected, the top row, which is the last entry of the history, is used and then
  // selected to show what was pasted. An empty list or an empty top row sends nothing.
  if (text.empty()) {
    auto* list = findControl<ui::ListBox>(this, L"history_list");
    if (!list || list->GetCount() == 0) return true;
    auto* first = dynamic_cast<BoardItem*>(list->GetItemAt(0));
    if (!first || first->text().empty()) return true;
    text = ui::WideToUtf8(first->text());
    list->SelectItem(0, false, true);
  }
  if (owner_) owner_->sendInputText(text);
  return true;
}

bool BoardForm::pasteBatch() {
  if (!richeditPaste_) return true;
  const std::string text = ui::WideToUtf8(richeditPaste_->GetText());
  if (text.empty()) return true;
  // Sends the whole text in one piece, line breaks included, to the owner's phone; the split by
  // line belongs to pasteInOrder.
  if (owner_) owner_->sendInputText(text);
  richeditPaste_->ReplaceSel(L"");
  return true;
}

bool BoardForm::pasteInOrder() {
  if (!richeditPaste_) return true;
  const std::string text = ui::WideToUtf8(richeditPaste_->GetText());
  if (text.empty()) return true;
  const std::vector<std::string> parts = lines(text);
  kavo::debug("BoardForm paste_order: padCodeList.size={} vec.size={}", padCodeList_.size(), parts.size());
  // Advances only when a line is sent, so a skipped phone uses none up. With lines "a", "b" and
  // phones P1, P2 (no longer ticked), P3, P1 gets "a" and P3 gets "b". Lines left over are not
  // sent, and phones left over get nothing.
  std::size_t next = 0;
  GlobalData& data = GlobalData::instance();
  for (const std::string& padCode : padCodeList_) {
    std::shared_ptr<PadInfo> pad;
    {
      // The device handle lives only in this block and is released before sendInputText is called;
      // the shared pointer keeps the phone's record alive beyond it.
      auto devices = data.devices();
      auto id = devices->padCodeToId.find(padCode);
      // An unknown pad code gives -1, which skips the lookup and leaves pad null, so the phone is
      // passed over below.
      const int equipmentId = id == devices->padCodeToId.end() ? -1 : id->second;
      if (equipmentId >= 1) pad = devices->findPad(equipmentId);
    }
    if (!pad || !pad->selected) continue;
    if (next < parts.size() && owner_) {
      owner_->sendInputText(parts[next], pad->padCode);
      ++next;
    }
  }
  richeditPaste_->ReplaceSel(L"");
  return true;
}

bool BoardForm::clearHistory() {
  auto& history = GlobalData::instance().clipboardHistory();
  // Keeps the locked entries in their order and drops the rest, null entries among them.
  history.erase(std::remove_if(history.begin(), history.end(),
                               [](const std::shared_ptr<RecordInfo>& entry) { return !entry || !entry->locked; }),
                history.end());
  rebuildHistory();
  return true;
}
