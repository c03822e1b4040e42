// The rows near the view: the flat device lists hold a hollow row per device (its device
// record and a filled row's height) and fill with their skin only the rows in view and those
// within a view's height of it, first those in view, as the list is laid out and scrolled. A
// search among thousands of phones so makes the controls of the few dozen rows a person sees;
// a filled row stays filled. UI thread.
#include <iterator>
#include <unordered_set>

#include "devices/pad_list_item.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"

namespace {

constexpr const wchar_t* kFlatRowSkin = L"kavo/pad_list_item_new2.xml";
constexpr const wchar_t* kFlatLists[] = {L"listbox_all", L"listbox_authorize", L"listbox_search_result"};

}  // namespace

void MainForm::bindRowFill() {
  for (const wchar_t* name : kFlatLists) {
    if (auto* list = ui::findControl<ui::ListBox>(this, name)) {
      list->SetViewChangedHandler(ToWeakCallback([this, list] { scheduleRowFill(list); }));
    }
  }
}

PadListItemNew* MainForm::makeHollowRow(const std::shared_ptr<PadInfo>& pad) {
  if (flatRowHeight_ == 0) {
    // The skin gives the row its height; a row filled once and thrown away reads it as the kit
    // scales it.
    ui::ListContainerElement probe;
    ui::GlobalManager::FillBox(&probe, kFlatRowSkin);
    flatRowHeight_ = probe.GetFixedHeight();
  }
  auto* row = new PadListItemNew(*context_.http, context_.apiBase);
  row->bindDevice(pad, flatRowHeight_);
  row->setControlsLocked(controlsLocked_);
  return row;
}

void MainForm::scheduleRowFill(ui::ListBox* list) {
  if (!rowFillPending_.insert(list).second) return;
  nbase::PostTask(0, rowFillFlag_.ToWeakCallback([this, list] {
                    rowFillPending_.erase(list);
                    fillRowsNearView(list);
                  }));
}

void MainForm::fillRowsNearView(ui::ListBox* list) {
  std::vector<PadListItemNew*> wanted;
  std::unordered_set<PadListItemNew*> seen;
  // The rows in view first, then those around them.
  for (const int margin : {0, list->GetContentRect().GetHeight()}) {
    for (ui::Control* item : list->ItemsNearView(margin)) {
      auto* row = dynamic_cast<PadListItemNew*>(item);
      if (row && !row->isFilled() && seen.insert(row).second) wanted.push_back(row);
    }
  }
  if (wanted.empty()) return;
  // They go before the steps already queued: a long list still being made shows the rows in
  // view first. A step that outlives its row (a refresh removed it) does nothing.
  std::vector<RowStep> steps;
  for (PadListItemNew* row : wanted) {
    steps.push_back({list, row->ToWeakCallback([row] {
                       if (row->isFilled()) return;
                       const std::shared_ptr<PadInfo> pad = row->padInfoHolder();
                       ui::GlobalManager::FillBox(row, kFlatRowSkin);
                       row->initControls(pad);
                     })});
  }
  rowSteps_.insert(rowSteps_.begin(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  scheduleRowSlice();
}
