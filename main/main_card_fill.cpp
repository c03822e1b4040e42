// The cards near the view: the grid holds a hollow card per device (its device record only)
// and fills with its skin, its video box and its handlers only the cards of the rows in view
// and of a few rows around them, first those in view, as the list is laid out and scrolled.
// Only a filled card previews: its Volcano pod joins the batch and its Baidu session may ask
// for a token; a card that goes far from the view is emptied and its preview stopped. An
// account of thousands of phones so makes the controls and streams of the few dozen a person
// sees. UI thread.
#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "core/global_data.h"
#include "core/log.h"
#include "devices/my_tile_layout.h"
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
// Filled cards further than this from the view are emptied, their previews stopped: the slack
// keeps a wheel turned back and forth from emptying and filling the same cards.
constexpr int kKeepRows = 6;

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
  struct Wanted {
    PadCardItem* card;
    bool inView;
  };
  std::vector<Wanted> wanted;
  std::unordered_set<PadCardItem*> seen;
  // The rows in view first, then those around them.
  for (int extra : {0, kPrefetchRows}) {
    for (ui::Control* item : grid->cardsNearView(extra)) {
      auto* card = dynamic_cast<PadCardItem*>(item);
      if (card && !card->isFilled() && seen.insert(card).second) wanted.push_back({card, extra == 0});
    }
  }
  // Each card is filled in a step of its own; the steps hold the cards, which only a refresh
  // removes, and a refresh runs the pending steps first. They go before the steps already
  // queued: a first load still making the hollow cards of thousands of devices shows the cards
  // in view first.
  std::vector<std::function<void()>> steps;
  for (const Wanted& w : wanted) steps.emplace_back([this, w] { fillDeviceCard(w.card, w.inView); });
  if (!wanted.empty()) steps.emplace_back([this] { startNearPreviews(); });
  cardSteps_.insert(cardSteps_.begin(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  if (!steps.empty()) scheduleRowSlice();
  emptyCardsFarFromView(*grid);
}

void MainForm::fillDeviceCard(PadCardItem* card, bool inView) {
  const std::shared_ptr<PadInfo> info = card->padInfoHolder();
  if (!info || card->isFilled()) return;
  const int id = info->equipmentId;
  std::string type;
  std::string padCode;
  {
    auto tables = GlobalData::instance().devices();
    type = info->supplierType;
    padCode = info->padCode;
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
  previewIds_.insert(id);
  // The next visibility pass tells the preview where its card is, whatever it told before the
  // card was emptied.
  if (ui::TileBoxList* grid = cardGrid()) grid->forgetDevice(id);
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
  KAVOBatchControl& controller = volcanoPreview_->controller(type == "4");
  // A pod joining for a card beside the view waits, unsubscribed, for the visibility pass.
  if (!inView) controller.pausePod(padCode);
  // A pod that joined while its card was hollow takes the box now.
  controller.registerVideoSink(padCode, sink);
  controller.rebindVideoSink(padCode, sink);
}

// The pods of the cards just filled join their batches, and the visibility pass that follows
// pulls the video of those in view.
void MainForm::startNearPreviews() {
  PreviewDiag& diag = PreviewDiag::instance();
  if (!(diag.enabled() && diag.cardOnly())) {
    for (bool second : {false, true}) volcanoPreview_->startPass(second, &previewIds_);
  }
  if (ui::TileBoxList* grid = cardGrid()) grid->scheduleStatusUpdate();
}

void MainForm::emptyCardsFarFromView(ui::TileBoxList& grid) {
  if (previewIds_.empty()) return;
  // A group sync streams its devices wherever their cards are.
  if (GlobalData::instance().viewState()->syncRunning == 1) return;
  const std::vector<ui::Control*> kept = grid.cardsNearView(kKeepRows);
  // No geometry yet: nothing can be told far.
  if (kept.empty()) return;
  std::unordered_set<int> keep;
  for (ui::Control* card : kept) keep.insert(ui::cardEquipmentId(card));
  std::vector<int> far;
  for (int id : previewIds_) {
    if (!keep.count(id)) far.push_back(id);
  }
  // A filter that hides most cards empties dozens: a few to a step, and only those still far
  // when their step runs.
  constexpr std::size_t kEmptiedPerStep = 8;
  for (std::size_t from = 0; from < far.size(); from += kEmptiedPerStep) {
    std::vector<int> part(far.begin() + static_cast<std::ptrdiff_t>(from),
                          far.begin() + static_cast<std::ptrdiff_t>(std::min(far.size(), from + kEmptiedPerStep)));
    queueCardStep([this, part = std::move(part)] {
      ui::TileBoxList* now = cardGrid();
      if (!now) return;
      std::unordered_set<int> near;
      for (ui::Control* card : now->cardsNearView(kKeepRows)) near.insert(ui::cardEquipmentId(card));
      if (near.empty()) return;
      for (int id : part) {
        if (!near.count(id)) emptyDeviceCard(id);
      }
    });
  }
}

void MainForm::emptyDeviceCard(int equipmentId) {
  std::shared_ptr<PadBase> session;
  {
    auto controls = GlobalData::instance().padControls();
    const auto found = controls->find(equipmentId);
    if (found != controls->end()) session = found->second;
  }
  PadCardItem* card = session ? session->getPadCardItem() : nullptr;
  if (!card || !card->isFilled()) {
    previewIds_.erase(equipmentId);
    return;
  }
  std::string padCode;
  {
    auto tables = GlobalData::instance().devices();
    const std::shared_ptr<PadInfo> info = card->padInfoHolder();
    // The phone's window streams through the session; its card stays as it is.
    if (!info || info->largeWindowOpen) return;
    padCode = info->padCode;
  }
  auto volcano = std::dynamic_pointer_cast<PadControlVe>(session);
  if (volcano && volcano->batchControl()) {
    volcano->batchControl()->removePods({padCode});
  } else {
    session->stop2();
  }
  // The session lets go of the box before it goes, then holds the hollow card again.
  session->setPadCardItem(nullptr);
  card->emptyCard();
  session->setPadCardItem(card);
  previewIds_.erase(equipmentId);
  kavo::debug("card emptied far from the view equipmentId={}", equipmentId);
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
