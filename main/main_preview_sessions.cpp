// The preview session list: after every device-list refresh (and a new sort order) each device
// the grid can show gets one session of its vendor and one card bound to it; devices that left
// the list or got a new instance lose theirs (a device that left keeps its record). The pass
// reads and changes the store under its locks (the tables first, then the sessions), copies out
// what it needs, and only then calls into sessions, controllers and cards: the vendors' threads
// look the store up meanwhile. UI thread.
#include <unordered_set>

#include "core/global_data.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "main/main_form.h"
#include "main/pad_order.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/windows_manager.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "session/kavo_batch_control.h"
#include "session/pad_control_bd.h"
#include "session/pad_control_ve.h"
#include "session/volcano_preview.h"
#include "video/preview_diag.h"

namespace {

// A device whose old session and card go.
struct Removal {
  int id = 0;
  std::shared_ptr<PadBase> session;
  std::string podId;  // the pod the old session streamed
  bool left = false;  // the device left the list (not only its pad code changed)
};

// A device of the list that keeps or gets a session and card.
struct Keeper {
  int id = 0;
  std::shared_ptr<PadInfo> info;
  std::string type;
  std::shared_ptr<PadBase> session;  // null: made in this pass
};

const wchar_t* skinOf(const std::string& type) {
  if (type == "1") return L"kavo/pad_card_item_bd.xml";
  if (type == "2" || type == "4") return L"kavo/pad_card_item_ve.xml";
  return nullptr;
}

std::unordered_set<int> openWindowIds(const wchar_t* className) {
  std::unordered_set<int> ids;
  for (nim_comp::WindowEx* window : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(className)) {
    if (!window) continue;
    try {
      ids.insert(std::stoi(window->GetWindowId()));
    } catch (...) {
    }
  }
  return ids;
}

// Stops a session by the backend it is, whatever type its record now carries: a Volcano pod
// leaves its own controller, anything else stops its stream.
void stopByBackend(const std::shared_ptr<PadBase>& session, const std::string& podId) {
  if (auto volcano = std::dynamic_pointer_cast<PadControlVe>(session)) {
    if (KAVOBatchControl* controller = volcano->batchControl()) {
      controller->removePods({podId});
      return;
    }
  }
  session->stop2();
}

}  // namespace

ui::TileBoxList* MainForm::cardGrid() {
  ui::Control* control = FindControl(L"tilebox_main");
  auto* grid = dynamic_cast<ui::TileBoxList*>(control);
  if (!grid) {
    kavo::error("MainForm: tilebox_main is {}, not a TileBoxList",
                control ? utils::wideToUtf8(control->GetType()) : std::string("missing"));
  }
  return grid;
}

// Hollow: the card is filled with its skin when it comes near the view (main_card_fill.cpp).
PadCardItem* MainForm::makeDeviceCard(const std::shared_ptr<PadInfo>& info) {
  auto* card = new PadCardItem(*context_.http, context_.apiBase);
  card->bindDevice(info);
  card->SetVisible(false);
  const std::wstring name = std::to_wstring(info->equipmentId);
  card->SetName(name);
  card->SetDataID(name);
  return card;
}

void MainForm::initPadControlList() {
  GlobalData& data = GlobalData::instance();
  PreviewDiag& diag = PreviewDiag::instance();
  const bool cardOnly = diag.enabled() && diag.cardOnly();
  const MemorySample before = cardOnly ? diag.sampleMemory() : MemorySample();
  int created = 0;
  int excluded = 0;
  // Pending card steps point at cards this pass may remove, and a first load still making its
  // cards ends before the next pass reads the list.
  flushCardSteps();
  ui::TileBoxList* grid = cardGrid();
  {
    const std::uint64_t listRevision = data.devices()->listRevision;
    if (listRevision == viewsListRevision_ && sortType_ == viewsSortType_ && !cardOnly) {
      refreshFilledCards();
      endPadListRefresh();
      return;
    }
    viewsListRevision_ = listRevision;
    viewsSortType_ = sortType_;
  }
  const std::unordered_set<int> baiduWindows = openWindowIds(L"PadFormBD");

  std::vector<Removal> removals;
  std::vector<Keeper> keepers;
  std::shared_ptr<PadBase> placeholderSession;
  // The device list in the order of the sort type: the grid follows it without reading the
  // records again.
  auto listOrder = std::make_shared<std::vector<int>>();
  bool placeholderListed = false;
  bool placeholderLeft = false;
  {
    auto tables = data.devices();
    auto controls = data.padControls();
    const std::unordered_set<int> listed(tables->allPadIds.begin(), tables->allPadIds.end());
    for (auto it = tables->padInfos.begin(); it != tables->padInfos.end();) {
      const int id = it->first;
      const std::shared_ptr<PadInfo> info = it->second;
      const bool changed = info && info->padCodeChanged;
      if (listed.count(id) && !changed) {
        ++it;
        continue;
      }
      auto found = controls->find(id);
      // A device that left keeps its record (its tick and prompt are there when it comes back);
      // only its session and card go, once.
      if (!changed && found == controls->end() && (id != 0 || !createCard_)) {
        ++it;
        continue;
      }
      if (id == 0) placeholderLeft = true;
      if (changed && info->supplierType == "1" && baiduWindows.count(id)) {
        kavo::debug("initPadControlList keep baidu exchange control equipmentId={} padCode={}", id, info->padCode);
        info->padCodeChanged = false;
        info->previousPadCode.clear();
        ++it;
        continue;
      }
      const std::string previous = info ? info->previousPadCode : std::string();
      const std::string current = info ? info->padCode : std::string();
      kavo::debug("delete padCode {} add padCode {}", previous, current);
      const bool controlPresent = found != controls->end() && found->second;
      if (changed) {
        kavo::info("RegionChange old control stop equipmentId={} supplierType={} controlPresent={}", id,
                   info->supplierType, controlPresent);
      }
      Removal removal;
      removal.id = id;
      removal.podId = previous.empty() ? current : previous;
      if (found != controls->end()) {
        removal.session = found->second;
        controls->erase(found);
      }
      if (changed) {
        info->padCodeChanged = false;
        info->previousPadCode.clear();
      } else {
        removal.left = true;
      }
      ++it;
      removals.push_back(std::move(removal));
    }

    sortPadIds(*tables, sortType_);
    *listOrder = tables->allPadIds;
    // The first load unfolds the first default group until the user folds or unfolds one.
    std::int32_t unfoldedGroup = 0;
    bool unfold = false;
    if (data.viewState()->currentGroupId == -10000) {
      for (int groupId : tables->groupIds) {
        const auto group = tables->findGroup(groupId);
        if (!group || !group->defaultFlag) continue;
        group->shown = true;
        unfold = true;
        unfoldedGroup = groupId;
        break;
      }
    }
    // One look-up of each record, which the unfolding and the sessions share.
    keepers.reserve(tables->allPadIds.size());
    for (int id : tables->allPadIds) {
      const auto record = tables->padInfos.find(id);
      const std::shared_ptr<PadInfo>* info = record == tables->padInfos.end() || !record->second ? nullptr : &record->second;
      if (unfold && info && (*info)->groupId == unfoldedGroup) (*info)->shown = true;
      if (id == 0) {
        placeholderListed = true;
        if (cardOnly) {
          ++excluded;
          continue;
        }
        auto found = controls->find(0);
        if (found != controls->end()) {
          placeholderSession = found->second;
          controls->erase(found);
        }
        continue;
      }
      if (!info) continue;
      const std::string& type = (*info)->supplierType;
      if (type == "5" || type == "6") {
        kavo::debug("initPadControlList: removed supplier integration, skip equipmentId={} supplierType={}", id, type);
        continue;
      }
      if (type == "7") {
        kavo::debug("initPadControlList: Qiracore is disabled, skip equipmentId={}", id);
        continue;
      }
      auto found = controls->find(id);
      std::shared_ptr<PadBase> session = found == controls->end() ? nullptr : found->second;
      if (!session && !skinOf(type)) {
        kavo::debug("updatePadCardItemList2: unknown supplierType={} equipmentId={}, skip", type, id);
        continue;
      }
      // A session another part of the program put under a device of another type stays its own.
      if (!skinOf(type)) continue;
      keepers.push_back({id, *info, type, std::move(session)});
    }
  }

  for (const Removal& removal : removals) {
    previewIds_.erase(removal.id);
    if (removal.session) {
      kavo::debug("delete control {}", static_cast<const void*>(removal.session.get()));
      stopByBackend(removal.session, removal.podId);
      if (PadCardItem* card = removal.session->getPadCardItem()) {
        kavo::debug("delete Display {}", static_cast<const void*>(card->getDisplayBox()));
        removal.session->setPadCardItem(nullptr);
        if (grid) grid->Remove(card);
      }
    }
    if (removal.left) cancelBaiduReplacementRecovery(removal.id, "device-removed-from-list");
  }
  if (placeholderLeft && !placeholderListed && createCard_) {
    if (grid) grid->Remove(createCard_);
    createCard_ = nullptr;
  }
  if (placeholderListed && !cardOnly) {
    if (placeholderSession) {
      if (PadCardItem* card = placeholderSession->getPadCardItem()) {
        placeholderSession->setPadCardItem(nullptr);
        if (grid) grid->Remove(card);
      }
      placeholderSession.reset();
    }
    ensureCreateMachineCard();
  }

  // A first load makes thousands of sessions and cards: the first ones (the first screen, in
  // list order) come in this task, the rest in card steps of their own.
  std::vector<std::shared_ptr<PadInfo>> fresh;
  for (Keeper& keeper : keepers) {
    PadCardItem* card = keeper.session ? keeper.session->getPadCardItem() : nullptr;
    if (!card) {
      fresh.push_back(keeper.info);
      continue;
    }
    if (keeper.type == "1" && card->isFilled()) bindBaiduExchangePreview(keeper.id, card);
  }
  constexpr std::size_t kFirstCards = 120;
  // A step of this many hollow cards and their sessions stays within a frame on a busy machine.
  constexpr std::size_t kCardsPerStep = 50;
  const std::size_t first = std::min(fresh.size(), kFirstCards);
  makeSessionsAndCards(fresh, 0, first);
  created += static_cast<int>(first);
  if (first == fresh.size()) {
    finishPadControlList(listOrder, cardOnly, created, excluded, before);
    return;
  }
  // The first cards are shown, with the counts, by the first step: sorting thousands of
  // records and showing them do not fit one task.
  queueCardStep([this, listOrder] {
    if (ui::TileBoxList* grid = cardGrid()) grid->sortCards(*listOrder);
    applyPadListFilter(true);
  });
  auto rest = std::make_shared<std::vector<std::shared_ptr<PadInfo>>>(std::move(fresh));
  for (std::size_t from = first; from < rest->size(); from += kCardsPerStep) {
    const std::size_t to = std::min(rest->size(), from + kCardsPerStep);
    queueCardStep([this, rest, from, to] { makeSessionsAndCards(*rest, from, to, true); });
  }
  queueCardStep([this, listOrder, cardOnly, excluded, before, total = static_cast<int>(rest->size())] {
    finishPadControlList(listOrder, cardOnly, total, excluded, before);
  });
}

void MainForm::makeSessionsAndCards(const std::vector<std::shared_ptr<PadInfo>>& keepers, std::size_t from,
                                    std::size_t to, bool shownAsFiltered) {
  GlobalData& data = GlobalData::instance();
  ui::TileBoxList* grid = cardGrid();
  std::weak_ptr<void> alive = GetWeakFlag();
  for (std::size_t i = from; i < to; ++i) {
    const std::shared_ptr<PadInfo>& info = keepers[i];
    const int id = info->equipmentId;
    const std::string type = info->supplierType;
    std::shared_ptr<PadBase> session;
    {
      auto controls = data.padControls();
      const auto found = controls->find(id);
      if (found != controls->end()) session = found->second;
      if (!session) {
        if (type == "1") {
          session = std::make_shared<PadControlBD>(info, *context_.http, context_.apiBase);
        } else {
          session = std::make_shared<PadControlVe>(info, volcanoPreview_->sharedController(type == "4"));
        }
        controls->insert_or_assign(id, session);
      }
    }
    if (auto baidu = std::dynamic_pointer_cast<PadControlBD>(session)) {
      baidu->setFrameCallback([alive, this](int equipmentId) {
        nbase::PostTask(0, nbase::WeakCallback(alive, [this, equipmentId] { queueBaiduPreviewToken(equipmentId); }));
      });
    }
    if (session->getPadCardItem()) continue;
    PadCardItem* card = makeDeviceCard(info);
    session->setPadCardItem(card);
    // A new card starts hidden: the next filter run shows it. One the last run showed already
    // is shown here as that run shows a hollow card, so that the next run, over thousands of
    // such cards after a first load, has none left to show.
    if (shownAsFiltered && cardsShown_.count(id)) {
      card->layoutCard(cardLook_.width, cardLook_.height);
      card->SetVisible(true);
    } else {
      cardsShown_.erase(id);
    }
    if (grid) {
      // The placeholder stays last, where sorting puts it: cards made in list order then need no
      // new layout of the whole grid when it is sorted.
      const auto& items = grid->items();
      if (createCard_ && !items.empty() && items.back() == createCard_) grid->AddAt(card, items.size() - 1);
      else grid->Add(card);
    }
    if (type == "1") baiduPreview_.m_baiduInitialPreviewBatch = true;
  }
}

// The cards near the view show what a refresh brought, and what the server's clock changed
// (an expiry) even when the list did not change. A card that shows all that already is left
// alone: touching it lays the whole window out again.
void MainForm::refreshFilledCards() {
  ui::TileBoxList* grid = cardGrid();
  if (!grid) return;
  for (ui::Control* item : grid->items()) {
    auto* card = dynamic_cast<PadCardItem*>(item);
    if (card && card->isFilled()) card->refreshIfChanged();
  }
}

void MainForm::refreshChangedCards() {
  // Only the filled cards draw a record (a hollow one reads its record when it is filled): a
  // keystroke runs this beside thousands of hollow cards.
  std::vector<PadCardItem*> filled;
  {
    auto controls = GlobalData::instance().padControls();
    for (int id : previewIds_) {
      const auto found = controls->find(id);
      if (found == controls->end() || !found->second) continue;
      if (PadCardItem* card = found->second->getPadCardItem()) filled.push_back(card);
    }
  }
  for (PadCardItem* card : filled) card->refreshIfChanged();
}

// The views follow in steps of their own (the order, the tree, the filter with the lists and
// the cards, then the Volcano batches), each a short UI task on an account of thousands.
void MainForm::finishPadControlList(const std::shared_ptr<const std::vector<int>>& listOrder, bool cardOnly, int created,
                                    int excluded, const MemorySample& before) {
  queueCardStep([this, listOrder] {
    if (ui::TileBoxList* grid = cardGrid()) grid->sortCards(*listOrder);
    refreshFilledCards();
  });
  queueCardStep([this] { syncGroupTree(); });
  queueCardStep([this, cardOnly, created, excluded, before] {
    applyPadListFilter(true);
    PreviewDiag& diag = PreviewDiag::instance();
    if (cardOnly && created > 0) diag.reportCardCreation(created, before, diag.sampleMemory());
    endPadListRefresh();
    if (cardOnly) {
      kavo::info(
          "[PreviewDiag] D2 card-only mode ready createdDeviceCards={} excludedNonDeviceCards={} skipSinkRegistration=true "
          "skipBatchStart=true",
          created, excluded);
      showLoadingTips(false);
    }
  });
  if (!cardOnly) queueCardStep([this] { startVolcanoPreview2(); });
}
