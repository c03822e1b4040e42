// The rows near the view: the flat device lists and the group tree hold a hollow row per device
// (its device record and a filled row's height) and fill with their skin only the rows in view
// and those within a view's height of it, first those in view, as the list is laid out and
// scrolled (a folded group's rows are hidden, so none is near). A search among thousands of
// phones, or a first load of them into their groups, so makes the controls of the few dozen
// rows a person sees; a filled row stays filled. UI thread.
#include <iterator>
#include <unordered_set>

#include "devices/pad_list_item.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"

namespace {

constexpr const wchar_t* kFlatRowSkin = L"kavo/pad_list_item_new2.xml";
constexpr const wchar_t* kTreeRowSkin = L"kavo/pad_list_item_new.xml";
constexpr const wchar_t* kDeviceLists[] = {L"listbox_all", L"listbox_authorize", L"listbox_search_result",
                                           L"padcode_tree"};

// The skin gives a row its height; a row filled once and thrown away reads it as the kit scales
// it.
int rowHeightOf(const wchar_t* skin) {
  ui::ListContainerElement probe;
  ui::GlobalManager::FillBox(&probe, skin);
  return probe.GetFixedHeight();
}

// A hollow row's fill, which does nothing once the row is gone (a refresh removed it) or filled.
template <typename Row>
std::function<void()> fillStep(Row* row, const wchar_t* skin) {
  return row->ToWeakCallback([row, skin] {
    if (row->isFilled()) return;
    const std::shared_ptr<PadInfo> pad = row->padInfoHolder();
    ui::GlobalManager::FillBox(row, skin);
    row->initControls(pad);
  });
}

template <typename Row>
Row* hollow(Row* row, const std::shared_ptr<PadInfo>& pad, int height, bool locked) {
  row->bindDevice(pad, height);
  row->setControlsLocked(locked);
  return row;
}

}  // namespace

void MainForm::bindRowFill() {
  for (const wchar_t* name : kDeviceLists) {
    if (auto* list = ui::findControl<ui::ListBox>(this, name)) {
      list->SetViewChangedHandler(ToWeakCallback([this, list] { scheduleRowFill(list); }));
    }
  }
}

PadListItemNew* MainForm::makeHollowRow(const std::shared_ptr<PadInfo>& pad) {
  if (flatRowHeight_ == 0) flatRowHeight_ = rowHeightOf(kFlatRowSkin);
  return hollow(new PadListItemNew(*context_.http, context_.apiBase), pad, flatRowHeight_, controlsLocked_);
}

PadListItem* MainForm::makeHollowTreeRow(const std::shared_ptr<PadInfo>& pad) {
  if (treeRowHeight_ == 0) treeRowHeight_ = rowHeightOf(kTreeRowSkin);
  return hollow(new PadListItem(*context_.http, context_.apiBase), pad, treeRowHeight_, controlsLocked_);
}

void MainForm::scheduleRowFill(ui::ListBox* list) {
  if (!rowFillPending_.insert(list).second) return;
  nbase::PostTask(0, rowFillFlag_.ToWeakCallback([this, list] {
                    rowFillPending_.erase(list);
                    fillRowsNearView(list);
                  }));
}

void MainForm::fillRowsNearView(ui::ListBox* list) {
  std::vector<RowStep> steps;
  std::unordered_set<ui::Control*> seen;
  // The rows in view first, then those around them.
  for (const int margin : {0, list->GetContentRect().GetHeight()}) {
    for (ui::Control* item : list->ItemsNearView(margin)) {
      if (!seen.insert(item).second) continue;
      if (auto* row = dynamic_cast<PadListItemNew*>(item); row && !row->isFilled()) {
        steps.push_back({list, fillStep(row, kFlatRowSkin)});
      } else if (auto* node = dynamic_cast<PadListItem*>(item); node && !node->isFilled()) {
        steps.push_back({list, fillStep(node, kTreeRowSkin)});
      }
    }
  }
  if (steps.empty()) return;
  // They go before the steps already queued: a long list still being made shows the rows in
  // view first.
  rowSteps_.insert(rowSteps_.begin(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  scheduleRowSlice();
}
