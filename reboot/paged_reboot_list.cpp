/*
 * Keeps the page number, search text and loading flag behind a scrolling list, and drives the rows
 * through hooks. A load sends one request, which comes back through onPage or onEnded; both first
 * let a waiting search take over. While loading_ is set, load sends nothing more.
 */
#include "reboot/paged_reboot_list.h"

#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window.h"

namespace {

// How close to its end the list's scroll position asks for the next page.
constexpr int kNextPageDistance = 100;

}  // namespace

template <typename Record>
void PagedRebootList<Record>::load() {
  if (loading_) return;
  loading_ = true;
  changed();
  hooks_.request(pageNo_, searchText_);
}

template <typename Record>
void PagedRebootList<Record>::search(const std::wstring& text) {
  searchText_ = text;
  // The text is stored already, so when several searches arrive during one request only the last
  // is sent.
  if (loading_) {
    searchWaiting_ = true;
    return;
  }
  pageNo_ = 1;
  total_ = 0;
  morePages_ = true;
  records_.clear();
  hooks_.removeRows();
  load();
}

template <typename Record>
void PagedRebootList<Record>::onScrolled(ui::ListBox& list) {
  const int range = list.GetScrollRange().cy;
  if (range <= 0 || range - list.GetScrollPos().cy > kNextPageDistance) return;
  if (!morePages_ || loading_) return;
  ++pageNo_;
  load();
}

template <typename Record>
void PagedRebootList<Record>::attachControls(ui::Window& window, ui::ListBox* list, ui::RichEdit* edit) {
  // The callbacks hold this, edit and list as plain pointers and are tied only to the window, so
  // this object must not be destroyed before it.
  if (auto* button = window.FindControl(L"btn_search")) {
    button->AttachEvent(ui::kEventClick, window.ToWeakCallback([this, edit](ui::EventArgs*) {
      search(edit ? edit->GetText() : std::wstring());
      return true;
    }));
  }
  if (auto* button = window.FindControl(L"btn_reset")) {
    button->AttachEvent(ui::kEventClick, window.ToWeakCallback([this, edit](ui::EventArgs*) {
      if (edit) edit->SetText(L"");
      search(L"");
      return true;
    }));
  }
  if (list) {
    list->AttachEvent(ui::kEventScrollChange, window.ToWeakCallback([this, list](ui::EventArgs*) {
      onScrolled(*list);
      return true;
    }));
  }
}

template <typename Record>
void PagedRebootList<Record>::onPage(int pageNo, const ScheduledRebootPage<Record>& page) {
  if (runWaitingSearch()) return;
  if (!page.usable) {
    onEnded(pageNo);
    return;
  }
  if (page.total) total_ = *page.total;
  if (pageNo == 1) {
    records_.clear();
    hooks_.removeRows();
  }
  for (const Record& record : page.records) {
    records_.push_back(record);
    hooks_.addRow(record);
  }
  morePages_ = static_cast<int>(records_.size()) < total_;
  loading_ = false;
  changed();
}

template <typename Record>
void PagedRebootList<Record>::onEnded(int pageNo) {
  if (runWaitingSearch()) return;
  // onScrolled raised the number before asking, so it is taken back: a failed page 3 leaves 2, and
  // the next scroll asks 3 again.
  if (pageNo > 1 && pageNo_ == pageNo) --pageNo_;
  loading_ = false;
  changed();
}

template <typename Record>
bool PagedRebootList<Record>::runWaitingSearch() {
  if (!searchWaiting_) return false;
  searchWaiting_ = false;
  // Must be cleared before search, which would otherwise see a request still running and only wait
  // again.
  loading_ = false;
  search(searchText_);
  return true;
}

template <typename Record>
void PagedRebootList<Record>::showNothing() {
  records_.clear();
  pageNo_ = 1;
  total_ = 0;
  morePages_ = false;
  loading_ = false;
  hooks_.removeRows();
  changed();
}

// The member bodies are defined in this source and not in the header, so each record type used
// elsewhere needs its instantiation here.
template class PagedRebootList<ScheduledRebootTask>;
template class PagedRebootList<ScheduledRebootTarget>;
