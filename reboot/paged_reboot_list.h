#pragma once
// The paging of the scheduled-reboot lists (the tasks, and the devices of one task): pages of
// reboot::kPageSize asked one at a time as the list nears its end, a search that starts again
// from page 1 with the rows emptied at once, and the same page asked again by the next scroll
// after a request that brought none. A search asked for while a page loads waits for that
// request to end; the request then neither shows its page nor reports its failure, since it
// belongs to the search the user replaced. UI thread.
#include <functional>
#include <string>
#include <vector>

#include "reboot/scheduled_reboot_records.h"

namespace ui {
class ListBox;
class RichEdit;
class Window;
}  // namespace ui

template <typename Record>
class PagedRebootList {
 public:
  struct Hooks {
    // Sends the request of a page; it ends in onPage, or in onEnded after a failure or a cut.
    std::function<void(int pageNo, const std::wstring& searchText)> request;
    std::function<void()> removeRows;
    std::function<void(const Record&)> addRow;
    // Loading began or ended, or the rows were emptied; may be empty.
    std::function<void()> changed;
  };
  explicit PagedRebootList(Hooks hooks) : hooks_(std::move(hooks)) {}

  // Asks the current page; nothing while one loads.
  void load();
  // Page 1 of a search text (the current one for a reload).
  void search(const std::wstring& text);
  // The list's scroll moved: near its end, with more pages and nothing loading, the next page.
  void onScrolled(ui::ListBox& list);
  // Binds the window's "btn_search" (a search for the edit's text), "btn_reset" (the edit
  // emptied, then a search for all) and the list's scrolling, for as long as the window lives.
  void attachControls(ui::Window& window, ui::ListBox* list, ui::RichEdit* edit);

  void onPage(int pageNo, const ScheduledRebootPage<Record>& page);
  void onEnded(int pageNo);
  // When a search waits it goes out now, and true tells the caller that the request which just
  // ended is not to be reported.
  bool runWaitingSearch();
  // No rows and no more pages: what a search the server answers with "no visible tasks" shows.
  void showNothing();

  // The records of the pages shown, in row order; callers keep them in step with the rows.
  std::vector<Record>& records() { return records_; }
  const std::vector<Record>& records() const { return records_; }
  const std::wstring& searchText() const { return searchText_; }
  bool loading() const { return loading_; }
  int pageNo() const { return pageNo_; }

 private:
  void changed() {
    if (hooks_.changed) hooks_.changed();
  }

  Hooks hooks_;
  std::vector<Record> records_;
  std::wstring searchText_;
  int pageNo_ = 1;
  int total_ = 0;
  bool loading_ = false;
  bool morePages_ = true;
  bool searchWaiting_ = false;
};
