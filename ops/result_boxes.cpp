/*
 * Wires the close and details buttons of two result boxes. Details closes the box and posts
 * "EVENT_TASK_DETAILS" with the tab number of the operation; the region box also closes the window
 * it came from, if that still exists.
 */
#include "ops/result_boxes.h"

#include "core/event_bus.h"
#include "platform/kit/control.h"

namespace {

// Tab numbers of the main window's batch task page.
constexpr int kRegionChangeTab = 1;
constexpr int kExchangeTab = 2;

void attachClick(ui::Window* window, const wchar_t* name, std::function<bool(ui::EventArgs*)> handler) {
  if (ui::Control* button = window->FindControl(name)) button->AttachClick(std::move(handler));
}

}  // namespace

// The owner may be destroyed while the box is open, so its weak flag is taken now, while the
// pointer is valid. A null owner leaves an empty flag, which reads as expired.
BatchChangeRegionMsgFrom::BatchChangeRegionMsgFrom(batch_tasks::BatchZoneChangeResult result, ui::Window* owner)
    : result_(std::move(result)), owner_(owner), ownerAlive_(owner ? owner->GetWeakFlag() : std::weak_ptr<void>()) {}

void BatchChangeRegionMsgFrom::InitWindow() {
  attachClick(this, L"btn_close", ToWeakCallback([this](ui::EventArgs*) {
                Close(1);
                return true;
              }));
  attachClick(this, L"btn_details", ToWeakCallback([this](ui::EventArgs*) {
                onDetailsClick();
                return true;
              }));
}

void BatchChangeRegionMsgFrom::onDetailsClick() {
  Close(1);
  // The flag must be tested before owner_ is used, since the raw pointer does not tell that the
  // window has gone.
  if (owner_ && !ownerAlive_.expired()) owner_->Close(1);
  EventBus<int>::instance().post("EVENT_TASK_DETAILS", kRegionChangeTab);
}

void ChangeMachineResultFrom::InitWindow() {
  attachClick(this, L"btn_close", ToWeakCallback([this](ui::EventArgs*) {
                Close(1);
                return true;
              }));
  attachClick(this, L"btn_details", ToWeakCallback([this](ui::EventArgs*) {
                onDetailsClick();
                return true;
              }));
}

void ChangeMachineResultFrom::onDetailsClick() {
  Close(1);
  EventBus<int>::instance().post("EVENT_TASK_DETAILS", kExchangeTab);
}
