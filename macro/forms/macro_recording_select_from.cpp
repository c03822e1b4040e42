/*
 * Offers the devices a macro can be recorded on and hands the chosen one to a phone window in
 * recording mode. The first fill and each changed search text go through filterPadList, which
 * turns the device table into ids, and then fillPadList, which applies a stricter test and builds
 * the rows. Ticking a row closes the device's phone window and this dialog; delayed tasks that
 * hold only the device record then wait for the old window to leave the registry. The flags on a
 * device record change under the lock from GlobalData::devices(), which is let go before a window
 * is opened.
 */
#include "macro/forms/macro_recording_select_from.h"

#include <algorithm>
#include <chrono>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "devices/phone_windows.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/windows_manager.h"

namespace {

// A closing window leaves the registry within a few passes of the loop; this bounds the wait.
constexpr int kGoneCheckMs = 50;
// 100 checks 50 ms apart make about 5 seconds; after that the open goes ahead without a further
// wait.
constexpr int kGoneChecks = 100;

// Only looks a window up and opens none. The key is the supplier's window class plus the equipment
// id as text, so the result is null for a supplier without a class.
ui::Window* openPhoneWindow(const PadInfo& pad) {
  const std::wstring className = phoneWindowClassFor(pad.supplierType);
  if (className.empty()) return nullptr;
  return nim_comp::WindowsManager::GetInstance()->GetWindow(className, std::to_wstring(pad.equipmentId));
}

// Opens the device's window once its old window has gone.
void reopenWhenGone(std::shared_ptr<PadInfo> pad, int checksLeft) {
  // The wait is a chain of posted tasks and not a loop, because the old window can only finish
  // closing while the UI thread's message loop runs.
  if (openPhoneWindow(*pad) && checksLeft > 0) {
    nbase::PostDelayedTask(0, [pad, checksLeft] { reopenWhenGone(pad, checksLeft - 1); },
                           std::chrono::milliseconds(kGoneCheckMs));
    return;
  }
  MacroRecordingSelectFrom::openPadWindow(pad);
}

// An expiry stamp of 0 counts as no expiry, and a stamp equal to the server time still passes: at
// 5000, the stamps 0 and 5000 pass and 4999 fails.
bool listable(const PadInfo& pad, std::int64_t serverTimeMs) {
  return pad.equipmentId != 0 && pad.status != 2 && (pad.cvmStatus == 100 || pad.cvmStatus == 101) &&
         (pad.signExpirationTimeTamp == 0 || pad.signExpirationTimeTamp >= serverTimeMs);
}

}  // namespace

std::wstring MacroRecordingSelectFrom::deviceNumberText(std::int64_t equipmentId) {
  return L"设备 ID：" + utils::normalizePhone(std::to_wstring(equipmentId));
}

void MacroRecordingSelectFrom::InitWindow() {
  list_ = dynamic_cast<ui::ListBox*>(FindControl(L"macro_recording_tree"));
  search_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_macro_recording_select"));
  if (search_) {
    search_->SetStateTextColor(ui::kControlStateNormal, L"black");
    search_->SetSelfDrawText(true);
    search_->AttachTextChange(ToWeakCallback([this](ui::EventArgs*) {
      onSearchChanged();
      return true;
    }));
  }
  if (auto* close = FindControl(L"closebtn")) {
    close->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      Close(0);
      return true;
    }));
  }
  // The search text is still empty here, so the first pass takes over every known id and leaves
  // the choice to fillPadList.
  filterPadList();
}

LRESULT MacroRecordingSelectFrom::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The owner comes back only when no other modal window still holds it.
  ReleaseModalOwner(true);
  return ui::WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void MacroRecordingSelectFrom::onSearchChanged() {
  if (writingSearch_ || !search_) return;
  std::wstring text = search_->GetText();
  // Spaces and line feeds go, so a number pasted as "138 0013" is searched as "1380013".
  std::erase_if(text, [](wchar_t c) { return c == L' ' || c == L'\n'; });
  if (text != search_->GetText()) {
    // Writing the cleaned text back fires this handler again; that pass is skipped.
    writingSearch_ = true;
    search_->SetText(text);
    writingSearch_ = false;
  }
  const std::string utf8 = utils::wideToUtf8(text);
  // An edit that only added a space gives the same cleaned text and does not rebuild the rows.
  if (utf8 == searchText_) return;
  searchText_ = utf8;
  filterPadList();
}

void MacroRecordingSelectFrom::filterPadList() {
  listedIds_.clear();
  {
    // This block ends before fillPadList is called, since that takes the device lock itself.
    auto tables = GlobalData::instance().devices();
    for (int id : tables->allPadIds) {
      if (searchText_.empty()) {
        listedIds_.push_back(id);
        continue;
      }
      auto pad = tables->findPad(id);
      if (!pad || (pad->equipmentId != 0 && pad->status == 2)) continue;
      // The number is put in the same form as in the row's label, so that what the user reads
      // there can be typed as a search.
      const std::string number = utils::wideToUtf8(utils::normalizePhone(std::to_wstring(pad->equipmentId)));
      if (pad->padName.find(searchText_) != std::string::npos || number.find(searchText_) != std::string::npos) {
        listedIds_.push_back(id);
      }
    }
  }
  fillPadList();
}

void MacroRecordingSelectFrom::fillPadList() {
  if (!list_) return;
  list_->RemoveAll();
  // Without a view state the time is 0, and no expiry stamp from 0 upwards hides a device.
  const std::int64_t serverTimeMs = GlobalData::instance().viewState() ? GlobalData::instance().viewState()->serverTimeMs : 0;
  // Records are collected under the lock and the rows built after it; the shared pointers keep
  // them alive if the table changes in between.
  std::vector<std::shared_ptr<PadInfo>> shown;
  {
    auto tables = GlobalData::instance().devices();
    for (int id : listedIds_) {
      auto pad = tables->findPad(id);
      if (id != 0 && pad && listable(*pad, serverTimeMs)) shown.push_back(pad);
    }
  }
  for (const auto& pad : shown) {
    auto* row = new ui::ListContainerElement();
    // The layout must be filled in first, because the labels and the tick box looked up below come
    // from it.
    ui::GlobalManager::FillBox(row, L"kavo/macro_recording_select_list_item.xml");
    list_->Add(row);
    if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_macro_recording_name"))) {
      label->SetText(utils::utf8ToWide(pad->padName));
    }
    if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_macro_recording_id"))) {
      label->SetText(deviceNumberText(pad->equipmentId));
    }
    if (auto* tick = dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"chkbox_show"))) {
      tick->AttachSelect(ToWeakCallback([this, pad](ui::EventArgs*) {
        onRecordClick(pad);
        return true;
      }));
    }
  }
}

void MacroRecordingSelectFrom::onRecordClick(const std::shared_ptr<PadInfo>& pad) {
  bool running = false;
  {
    // The variable is not read; holding it keeps the lock while the flag is read.
    auto tables = GlobalData::instance().devices();
    running = pad->macroRunning;
  }
  // The phone window closes whether or not a macro is running; with one running, the message
  // follows and this dialog stays open for another choice.
  closePadWindow(pad);
  if (running) {
    nim_comp::ShowMsgBox(GetHWND(), {}, L"宏功能正在运行，无法进行录制", false, L"系统提示", false, L"STRING_OK", true,
                         L"", false);
    return;
  }
  Close(1);
  // The task captures the record and not the dialog, which is already closing.
  nbase::PostDelayedTask(0, [pad] { reopenWhenGone(pad, kGoneChecks); },
                         std::chrono::milliseconds(kReopenDelayMs));
}

bool MacroRecordingSelectFrom::closePadWindow(const std::shared_ptr<PadInfo>& pad) {
  ui::Window* window = openPhoneWindow(*pad);
  if (window) window->Close(1);
  auto tables = GlobalData::instance().devices();
  // Cleared even when no window was found, since replaySessionsToPrepare passes over devices that
  // carry this mark.
  pad->largeWindowOpen = false;
  return window != nullptr;
}

void MacroRecordingSelectFrom::openPadWindow(const std::shared_ptr<PadInfo>& pad) {
  // Only a window that opens clears the mark again; without one it would block every recording.
  if (phoneWindowClassFor(pad->supplierType).empty()) return;
  {
    auto tables = GlobalData::instance().devices();
    pad->macroRecording = true;
  }
  openPhoneWindowBySupplier(pad);
}
