// The cards near the view: the grid holds a hollow card per device (its device record only)
// and fills with its skin, its video box and its handlers only the cards of the rows in view
// and of a few rows around them, first those in view, as the list is laid out and scrolled.
// An account of thousands of phones so makes the controls of the few dozen a person sees.
// UI thread.
#include <unordered_set>

#include "core/global_data.h"
#include "core/log.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "session/kavo_batch_control.h"
#include "session/pad_control_ve.h"
#include "session/volcano_preview.h"
#include "video/preview_diag.h"

namespace {

// Rows filled beyond those in view, above and below: a wheel turn shows filled cards.
constexpr int kPrefetchRows = 2;

const wchar_t* cardSkinOf(const std::string& type) {
  if (type == "1") return L"kavo/pad_card_item_bd.xml";
  if (type == "2" || type == "4") return L"kavo/pad_card_item_ve.xml";
  return nullptr;
}

}  // namespace

void MainForm::scheduleCardFill() {
  if (cardFillScheduled_) return;
  cardFillScheduled_ = true;
  nbase::PostTask(0, cardFillFlag_.ToWeakCallback([this] {
                    cardFillScheduled_ = false;
                    fillCardsNearView();
                  }));
}

void MainForm::fillCardsNearView() {
  ui::TileBoxList* grid = cardGrid();
  if (!grid) return;
  std::vector<PadCardItem*> wanted;
  std::unordered_set<PadCardItem*> seen;
  // The rows in view first, then those around them.
  for (int extra : {0, kPrefetchRows}) {
    for (ui::Control* item : grid->cardsNearView(extra)) {
      auto* card = dynamic_cast<PadCardItem*>(item);
      if (card && !card->isFilled() && seen.insert(card).second) wanted.push_back(card);
    }
  }
  // Each card is filled in a step of its own; the steps hold the cards, which only a refresh
  // removes, and a refresh runs the pending steps first.
  for (PadCardItem* card : wanted) queueCardStep([this, card] { fillDeviceCard(card); });
}

void MainForm::fillDeviceCard(PadCardItem* card) {
  const std::shared_ptr<PadInfo> info = card->padInfoHolder();
  if (!info || card->isFilled()) return;
  const int id = info->equipmentId;
  std::string type;
  {
    auto tables = GlobalData::instance().devices();
    type = info->supplierType;
  }
  const wchar_t* skin = cardSkinOf(type);
  if (!skin) return;
  std::shared_ptr<PadBase> session;
  {
    auto controls = GlobalData::instance().padControls();
    const auto found = controls->find(id);
    if (found != controls->end()) session = found->second;
  }
  if (!session || session->getPadCardItem() != card) return;
  ui::GlobalManager::FillBox(card, skin);
  card->initsubControls(info, type);
  card->setControlsLocked(controlsLocked_);
  card->layoutCard(cardLook_.width, cardLook_.height);
  card->updateControls();
  session->setCardPortrait(cardLook_.direction == 0 ? 1 : 0);
  if (type == "1") {
    bindBaiduExchangePreview(id, card);
    return;
  }
  PreviewDiag& diag = PreviewDiag::instance();
  if (diag.enabled() && diag.cardOnly()) return;
  auto* sink = dynamic_cast<vecommon::VeExternalVideoSink*>(card->getDisplayBox());
  if (!sink) {
    kavo::error("fillDeviceCard: the display box of equipmentId={} is no video sink", id);
    return;
  }
  // A pod that joined while its card was hollow takes the box now.
  KAVOBatchControl& controller = volcanoPreview_->controller(type == "4");
  controller.registerVideoSink(info->padCode, sink);
  controller.rebindVideoSink(info->padCode, sink);
}

void MainForm::queueCardStep(std::function<void()> step) {
  cardSteps_.push_back(std::move(step));
  scheduleRowSlice();
}

void MainForm::flushCardSteps() {
  while (!cardSteps_.empty()) {
    std::function<void()> step = std::move(cardSteps_.front());
    cardSteps_.pop_front();
    step();
  }
}
