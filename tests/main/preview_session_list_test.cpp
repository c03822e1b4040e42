// The preview session list over real refreshes of the local service's device list: what an
// unchanged list keeps, what a device that leaves or gets a new instance loses, how an old
// session is stopped by its own backend, the Baidu phone window that keeps its session, the
// placeholder and the first-load expansion.
#include <malloc.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/global_data.h"
#include "devices/my_tile_layout.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"
#include "session/pad_control_bd.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "session/volcano_preview.h"
#include "session_list_fixture.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

using PreviewSessionList = SessionListTest;

constexpr int kListedBaidu = 201;     // "BD0000201", type "1"
constexpr int kListedVolcano2 = 206;  // "VE0000206", type "2", running

std::map<int, std::pair<PadBase*, PadCardItem*>> snapshotSessions() {
  std::map<int, std::pair<PadBase*, PadCardItem*>> out;
  auto controls = GlobalData::instance().padControls();
  for (const auto& [id, session] : *controls) {
    if (session) out[id] = {session.get(), session->getPadCardItem()};
  }
  return out;
}

TEST_F(PreviewSessionList, EveryShowableDeviceGetsOneSessionOfItsVendorAndOneCard) {
  openMain();
  std::vector<int> ids;
  {
    auto tables = GlobalData::instance().devices();
    ids = tables->allPadIds;
  }
  int expected = 0;
  for (int id : ids) {
    auto pad = record(id);
    ASSERT_TRUE(pad) << id;
    const std::string type = pad->supplierType;
    auto session = sessionOf(id);
    if (id == 0 || (type != "1" && type != "2" && type != "4")) {
      EXPECT_FALSE(session) << id << " type " << type;
      continue;
    }
    ++expected;
    ASSERT_TRUE(session) << id;
    if (type == "1") {
      EXPECT_TRUE(std::dynamic_pointer_cast<PadControlBD>(session)) << id;
    } else {
      auto volcano = std::dynamic_pointer_cast<PadControlVe>(session);
      ASSERT_TRUE(volcano) << id;
      EXPECT_EQ(volcano->batchControl(), &main_->volcanoPreview().controller(type == "4")) << id;
    }
    PadCardItem* card = session->getPadCardItem();
    ASSERT_NE(card, nullptr) << id;
    EXPECT_EQ(card->GetName(), std::to_wstring(id));
  }
  EXPECT_EQ(gridCardCount(), expected);
  EXPECT_NE(main_->createMachineCard(), nullptr);
  // The first pass made Baidu cards: the next preview batch goes to the token thread.
  EXPECT_TRUE(main_->baiduPreviewBook().m_baiduInitialPreviewBatch);
}

// A card gets its controls (skin, video box, handlers) when it comes near the view: the cards
// in view first, those a scroll brings into view then; the others stay hollow.
TEST_F(PreviewSessionList, OnlyCardsNearTheViewAreFilledAndAScrollFillsThoseItBrings) {
  openMain();
  auto* grid = dynamic_cast<ui::TileBoxList*>(main_->FindControl(L"tilebox_main"));
  ASSERT_NE(grid, nullptr);
  const auto filled = [](ui::Control* c) {
    auto* card = dynamic_cast<PadCardItem*>(c);
    return !card || card->isFilled();
  };
  const auto inViewFilled = [&] {
    const std::vector<ui::Control*> cards = grid->cardsNearView(0);
    return !cards.empty() && std::all_of(cards.begin(), cards.end(), filled);
  };
  ASSERT_TRUE(runUntil(inViewFilled));
  PadCardItem* last = nullptr;
  int hollow = 0;
  for (ui::Control* c : grid->items()) {
    auto* card = dynamic_cast<PadCardItem*>(c);
    if (!card || !card->IsVisible()) continue;
    last = card;
    hollow += !card->isFilled();
  }
  ASSERT_NE(last, nullptr);
  ASSERT_GT(hollow, 0) << "every card is near the view: nothing to scroll to";
  EXPECT_FALSE(last->isFilled());
  // The window lays its controls out as it paints.
  main_->ArrangeAll();
  grid->SetScrollPosY(grid->GetScrollRange().cy);
  ASSERT_GT(grid->GetScrollPos().cy, 0);
  EXPECT_TRUE(runUntil([&] { return last->isFilled() && inViewFilled(); }));
  EXPECT_NE(last->getDisplayBox(), nullptr);
}

// Only a filled card previews: the Volcano pods of hollow cards stay out of the batch. A card
// scrolled far away is emptied and its pod leaves; scrolled back, it is filled and joins again.
TEST_F(PreviewSessionList, OnlyCardsNearTheViewPreviewAndACardFarFromItIsEmptied) {
  openMain();
  // A narrow, low window: more rows than those near the view.
  main_->Resize(700, 500, false);
  main_->ArrangeAll();
  auto* grid = dynamic_cast<ui::TileBoxList*>(main_->FindControl(L"tilebox_main"));
  ASSERT_NE(grid, nullptr);
  std::vector<std::pair<int, std::string>> running;  // running Volcano devices and their pods
  {
    auto tables = GlobalData::instance().devices();
    for (int id : tables->allPadIds) {
      auto pad = tables->findPad(id);
      const bool volcano = pad && (pad->supplierType == "2" || pad->supplierType == "4");
      if (volcano && pad->status != 2 && (pad->cvmStatus == 100 || pad->cvmStatus == 101)) {
        running.emplace_back(id, pad->padCode);
      }
    }
  }
  ASSERT_FALSE(running.empty());
  const auto inBatch = [&](int id, const std::string& pod) {
    return main_->volcanoPreview().controller(record(id)->supplierType == "4").hasPod(pod);
  };
  const auto filled = [&](int id) {
    PadCardItem* card = cardOf(id);
    return card && card->isFilled();
  };
  // Every filled running card's pod joins; no hollow one's does.
  const auto previewsFollowFill = [&] {
    return std::all_of(running.begin(), running.end(),
                       [&](const auto& d) { return inBatch(d.first, d.second) == filled(d.first); });
  };
  const std::vector<ui::Control*> firstView = grid->cardsNearView(0);
  ASSERT_FALSE(firstView.empty());
  const auto inView = std::find_if(running.begin(), running.end(), [&](const auto& d) {
    return std::any_of(firstView.begin(), firstView.end(), [&](ui::Control* c) { return ui::cardEquipmentId(c) == d.first; });
  });
  ASSERT_NE(inView, running.end()) << "no running Volcano card in view";
  const int first = inView->first;
  const std::string firstPod = inView->second;
  ASSERT_TRUE(runUntil([&] { return filled(first) && inBatch(first, firstPod) && previewsFollowFill(); }));
  ASSERT_TRUE(std::any_of(running.begin(), running.end(), [&](const auto& d) { return !filled(d.first); }))
      << "every running Volcano card is near the view";

  grid->SetScrollPosY(grid->GetScrollRange().cy);
  const std::vector<ui::Control*> kept = grid->cardsNearView(6);
  ASSERT_TRUE(std::none_of(kept.begin(), kept.end(), [&](ui::Control* c) { return ui::cardEquipmentId(c) == first; }))
      << "the first row stays near the view at the bottom: the grid is too short";
  EXPECT_TRUE(runUntil([&] { return !filled(first) && !inBatch(first, firstPod) && previewsFollowFill(); }));
  EXPECT_EQ(cardOf(first)->getDisplayBox(), nullptr);
  EXPECT_EQ(sessionOf(first)->getPadCardItem(), cardOf(first));

  grid->SetScrollPosY(0);
  EXPECT_TRUE(runUntil([&] { return filled(first) && inBatch(first, firstPod) && previewsFollowFill(); }));
}

TEST_F(PreviewSessionList, AnUnchangedListCreatesAndStopsNothing) {
  openMain();
  const auto before = snapshotSessions();
  ui::Box* createCard = main_->createMachineCard();
  const int cards = gridCardCount();
  clearLogLines();
  refreshAndWait();
  EXPECT_EQ(snapshotSessions(), before);
  EXPECT_EQ(gridCardCount(), cards);
  EXPECT_EQ(main_->createMachineCard(), createCard);
  EXPECT_EQ(logCount("delete control"), 0);
  EXPECT_EQ(logCount("RegionChange old control stop"), 0);
}

TEST_F(PreviewSessionList, ADeviceThatLeavesLosesSessionAndCardOnceButKeepsItsRecord) {
  openMain();
  auto baidu = sessionOf(kListedBaidu);
  ASSERT_TRUE(baidu);
  ASSERT_TRUE(sessionOf(kListedVolcano2));
  const int cards = gridCardCount();
  removePhone(kListedBaidu);
  removePhone(kListedVolcano2);
  refreshAndWait();
  for (int id : {kListedBaidu, kListedVolcano2}) {
    EXPECT_FALSE(sessionOf(id)) << id;
    EXPECT_TRUE(record(id)) << id;
    EXPECT_EQ(main_->FindControl(std::to_wstring(id)), nullptr) << id;
  }
  EXPECT_EQ(baidu->getPadCardItem(), nullptr);
  EXPECT_EQ(gridCardCount(), cards - 2);
  EXPECT_EQ(logCount("delete Display"), 2);
  EXPECT_FALSE(main_->volcanoPreview().controller(false).hasPod("VE0000206"));

  // The kept records are not stopped again by the next refresh.
  clearLogLines();
  refreshAndWait();
  EXPECT_EQ(logCount("delete padCode"), 0);
  EXPECT_EQ(gridCardCount(), cards - 2);
}

TEST_F(PreviewSessionList, ADeviceThatComesBackKeepsItsTickAndPrompt) {
  openMain();
  const auto pad = record(kListedBaidu);
  ASSERT_TRUE(pad);
  const int groupId = pad->groupId;
  const std::string code = pad->padCode;
  PadCardItem* card = cardOf(kListedBaidu);
  ASSERT_NE(card, nullptr);
  auto* tick = dynamic_cast<ui::CheckBox*>(card->FindSubControl(L"chk_select"));
  ASSERT_NE(tick, nullptr);
  tick->Selected(true, true);
  pad->setOperationPrompt(2, code);

  changePhone(kListedBaidu, R"({"groupId":987654})");
  refreshAndWait();
  ASSERT_FALSE(sessionOf(kListedBaidu));
  changePhone(kListedBaidu, "{\"groupId\":" + std::to_string(groupId) + "}");
  refreshAndWait();

  EXPECT_EQ(record(kListedBaidu), pad);
  EXPECT_TRUE(pad->selected);
  EXPECT_EQ(pad->operationPrompt(), 2);
  ASSERT_TRUE(sessionOf(kListedBaidu));
  PadCardItem* again = cardOf(kListedBaidu);
  ASSERT_NE(again, nullptr);
  auto* tickAgain = dynamic_cast<ui::CheckBox*>(again->FindSubControl(L"chk_select"));
  ASSERT_NE(tickAgain, nullptr);
  EXPECT_TRUE(tickAgain->IsSelected());
}

bool hasLine(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST_F(PreviewSessionList, AnInputMethodChangeReachesTheRunningBaiduAndVolcanoSessions) {
  openMain();
  auto baidu = std::dynamic_pointer_cast<PadControlBD>(sessionOf(kListedBaidu));
  auto volcano = std::dynamic_pointer_cast<PadControlVe>(sessionOf(kListedVolcano2));
  ASSERT_TRUE(baidu && volcano);
  // Started as their phone windows start them: the Baidu control stream, the Volcano session.
  giveControlToken(*record(kListedBaidu));
  baidu->setLargeFlow(true);
  baidu->start2();
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1", linkPort());
  ASSERT_TRUE(runUntil([] { return VolcanoPreview::isCredentialReady(false); }));
  volcano->start2();
  ASSERT_TRUE(runUntil([&] { return baidu->isControlConnected() && volcano->isConnected(); }));
  ASSERT_FALSE(hasLine(phoneInputs(padCodeOf(kListedBaidu)), "command 13 1 "));
  ASSERT_FALSE(hasLine(phoneInputs(padCodeOf(kListedVolcano2)), "command 13 1 "));

  auto* local = dynamic_cast<ui::Option*>(main_->FindControl(L"option_local_input_method"));
  ASSERT_NE(local, nullptr);
  local->Selected(true, true);
  EXPECT_TRUE(runUntil([&] { return hasLine(phoneInputs(padCodeOf(kListedBaidu)), "command 13 1 "); }));
  EXPECT_TRUE(runUntil([&] { return hasLine(phoneInputs(padCodeOf(kListedVolcano2)), "command 13 1 "); }));
  EXPECT_EQ(logCount("Global input method applied mode=local"), 1);
}

TEST_F(PreviewSessionList, AVolcanoExchangeRemovesTheOldPodAndRegistersTheNewOne) {
  openMain();
  ASSERT_TRUE(showCardInView(kListedVolcano2));
  ASSERT_TRUE(runUntil([&] { return main_->volcanoPreview().controller(false).hasPod("VE0000206"); }));
  auto old = sessionOf(kListedVolcano2);
  exchange(kListedVolcano2, 226);  // "VE0000226"
  refreshAndWait();
  auto fresh = sessionOf(kListedVolcano2);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(old->getPadCardItem(), nullptr);
  EXPECT_NE(fresh->getPadCardItem(), nullptr);
  EXPECT_FALSE(record(kListedVolcano2)->padCodeChanged);
  EXPECT_TRUE(record(kListedVolcano2)->previousPadCode.empty());
  EXPECT_EQ(logCount("RegionChange old control stop equipmentId=206 supplierType=2 controlPresent=true"), 1);
  KAVOBatchControl& controller = main_->volcanoPreview().controller(false);
  EXPECT_FALSE(controller.hasPod("VE0000206"));
  EXPECT_TRUE(runUntil([&] { return controller.hasPod("VE0000226"); }));
}

// A main window destroyed without its close leaves its sessions in the process, and a switch the
// grid handed to a video thread before runs after it: its pause reaches the Volcano session's
// controller, which must outlive the window that made it.
TEST_F(PreviewSessionList, AGridSwitchRunAfterTheWindowEndedWithoutItsCloseReachesALiveController) {
  openMain();
  ASSERT_TRUE(showCardInView(kListedVolcano2));
  ASSERT_TRUE(runUntil([&] { return main_->volcanoPreview().controller(false).hasPod("VE0000206"); }));
  auto volcano = std::dynamic_pointer_cast<PadControlVe>(sessionOf(kListedVolcano2));
  ASSERT_TRUE(volcano);
  // Freed memory is overwritten from here on: a call on the ended window's memory fails at once
  // instead of passing by luck.
  mallopt(M_PERTURB, 0xa5);
  main_->DestroyWindow();
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  ASSERT_EQ(sessionOf(kListedVolcano2), volcano);
  clearLogLines();
  ui::VideoSwitchTask task;
  task.items = {{kListedVolcano2, false}};
  task.bucket = kListedVolcano2 % 4;
  task.count = 1;
  nbase::PostTask(ui::MyTileLayout::kFirstVideoThread + task.bucket, [task] { ui::MyTileLayout::runVideoSwitchTask(task); });
  ASSERT_TRUE(runUntil([&] { return logCount("dispatchToVideoThreads: thread3 complete 1 task") == 1; }));
  mallopt(M_PERTURB, 0);
  ASSERT_NE(volcano->batchControl(), nullptr);
  EXPECT_FALSE(volcano->batchControl()->hasPod("VE0000206"));
}

// A Baidu device that turns into a type "4" one is stopped as the Baidu session it is: its
// preview stream ends before its card goes, instead of drawing on into the removed card.
TEST_F(PreviewSessionList, ABaiduDeviceTurnedVolcanoStopsItsBaiduStream) {
  openMain();
  auto old = std::dynamic_pointer_cast<PadControlBD>(sessionOf(kListedBaidu));
  ASSERT_TRUE(old);
  givePreviewToken(*record(kListedBaidu));
  nbase::PostTask(15 + kListedBaidu % 4, [old] { old->setMuteState(false, true); });
  ASSERT_TRUE(runUntil([&] { return old->isConnected(); }));

  exchange(kListedBaidu, 231, "4");  // "VF0000231"
  refreshAndWait();
  EXPECT_TRUE(runUntil([&] { return !old->isConnected() && !old->isStarting(); }));
  EXPECT_EQ(old->getPadCardItem(), nullptr);
  auto fresh = std::dynamic_pointer_cast<PadControlVe>(sessionOf(kListedBaidu));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->batchControl(), &main_->volcanoPreview().controller(true));
  EXPECT_EQ(logCount("RegionChange old control stop equipmentId=201 supplierType=4 controlPresent=true"), 1);
}

// And a Volcano pod whose device turns Baidu leaves the controller it joined, not another.
TEST_F(PreviewSessionList, AVolcanoDeviceTurnedBaiduLeavesItsOwnController) {
  openMain();
  ASSERT_TRUE(showCardInView(kListedVolcano2));
  KAVOBatchControl& controller = main_->volcanoPreview().controller(false);
  ASSERT_TRUE(runUntil([&] { return controller.hasPod("VE0000206"); }));
  exchange(kListedVolcano2, 221, "1");  // "BD0000221"
  refreshAndWait();
  EXPECT_FALSE(controller.hasPod("VE0000206"));
  EXPECT_TRUE(std::dynamic_pointer_cast<PadControlBD>(sessionOf(kListedVolcano2)));
}

TEST_F(PreviewSessionList, ABaiduExchangeWithItsPhoneWindowOpenKeepsSessionAndCard) {
  openMain();
  auto session = sessionOf(kListedBaidu);
  PadCardItem* card = cardOf(kListedBaidu);
  openPhoneWindow(L"PadFormBD", kListedBaidu);
  exchange(kListedBaidu, 221);  // "BD0000221"
  refreshAndWait();
  EXPECT_EQ(sessionOf(kListedBaidu), session);
  EXPECT_EQ(cardOf(kListedBaidu), card);
  EXPECT_FALSE(record(kListedBaidu)->padCodeChanged);
  EXPECT_EQ(logCount("initPadControlList keep baidu exchange control equipmentId=201 padCode=BD0000221"), 1);
}

TEST_F(PreviewSessionList, ABaiduExchangeWithoutAWindowMakesANewSessionBoundToItsRecovery) {
  openMain();
  auto old = sessionOf(kListedBaidu);
  exchange(kListedBaidu, 221);
  refreshAndWait();
  auto fresh = std::dynamic_pointer_cast<PadControlBD>(sessionOf(kListedBaidu));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(logCount("RegionChange old control stop equipmentId=201 supplierType=1 controlPresent=true"), 1);
  const ::BaiduReplacementRecovery* recovery = main_->baiduReplacementRecoveries().find(kListedBaidu);
  ASSERT_NE(recovery, nullptr);
  EXPECT_EQ(recovery->padCode, "BD0000221");
}

TEST_F(PreviewSessionList, ThePlaceholderNeverGetsASession) {
  openMain();
  // A session someone left under the placeholder is dropped with its card.
  auto stray = baiduSession(0);
  auto* card = new PadCardItem(*http_, service_->apiBaseUrl());
  stray->setPadCardItem(card);
  dynamic_cast<ui::Box*>(main_->FindControl(L"tilebox_main"))->Add(card);
  refreshAndWait();
  EXPECT_FALSE(sessionOf(0));
  EXPECT_EQ(stray->getPadCardItem(), nullptr);
  ASSERT_NE(main_->createMachineCard(), nullptr);
  std::vector<int> ids = GlobalData::instance().devices()->allPadIds;
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), 0);
}

TEST_F(PreviewSessionList, TheFirstLoadUnfoldsTheDefaultGroupUntilTheUserPicksOne) {
  openMain();
  EXPECT_TRUE(GlobalData::instance().devices()->findGroup(1)->shown);
  EXPECT_TRUE(record(kListedBaidu)->shown);  // group 1
  record(kListedBaidu)->shown = false;
  GlobalData::instance().viewState()->currentGroupId = 2;
  refreshAndWait();
  EXPECT_FALSE(record(kListedBaidu)->shown);
}

// A list of more devices than the first screen's cards gets the rest of its cards in later
// steps, after a filter run has counted their devices: each card the filter shows is shown at
// the size of the others, each it hides stays hidden, and clearing the filter shows them all.
TEST_F(PreviewSessionList, CardsMadeAfterTheFilterRunShowTheDevicesItShowsAndNoOthers) {
  openMain();
  main_->onQuickFilterApplied({0, 1, true});  // Baidu devices only
  auto res = client_->Put("/_test/main/large", R"({"count":600})", "application/json");
  ASSERT_TRUE(res && res->status == 200);
  refreshAndWait();
  ASSERT_TRUE(runUntil([&] { return !main_->hasPendingRows(); }));
  const auto expectCardsAsShown = [&](const char* when) {
    const std::vector<int>& ids = GlobalData::instance().shownPadIds();
    const std::set<int> shown(ids.begin(), ids.end());
    std::vector<std::pair<int, PadCardItem*>> cards;
    {
      auto controls = GlobalData::instance().padControls();
      for (const auto& [id, session] : *controls) {
        if (session && session->getPadCardItem()) cards.emplace_back(id, session->getPadCardItem());
      }
    }
    ASSERT_GE(cards.size(), 600u) << when;
    int visible = 0;
    int width = -1;
    int height = -1;
    for (const auto& [id, card] : cards) {
      EXPECT_EQ(card->IsVisible(), shown.count(id) > 0) << when << " " << id;
      if (!card->IsVisible()) continue;
      ++visible;
      if (width < 0) {
        width = card->GetFixedWidth();
        height = card->GetFixedHeight();
      }
      EXPECT_EQ(card->GetFixedWidth(), width) << when << " " << id;
      EXPECT_EQ(card->GetFixedHeight(), height) << when << " " << id;
    }
    EXPECT_EQ(visible + (shown.count(0) ? 1 : 0), static_cast<int>(shown.size())) << when;
  };
  const std::size_t baidu = GlobalData::instance().shownPadIds().size();
  ASSERT_GT(baidu, 150u);
  expectCardsAsShown("Baidu only");
  main_->onQuickFilterApplied({0, 0, true});
  ASSERT_TRUE(runUntil([&] { return !main_->hasPendingRows(); }));
  EXPECT_GT(GlobalData::instance().shownPadIds().size(), baidu);
  expectCardsAsShown("no filter");
}

}  // namespace
}  // namespace main_test
