// Session errors as a person meets them away from the walked path: credentials that expire
// under running streams, a service that restarts under open windows, a start the account's
// session limit refuses. Each ends with the picture back or with the error box on top of the
// window it belongs to, and a way out.
#include <algorithm>
#include <string>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

class RecoveryJourney : public Journey {
 protected:
  bool cardPictureShows(const std::string& equipmentId) {
    const auto card = controls("MainForm", equipmentId);
    return !card.empty() && strongColourShare(card.front().shownRect) > 0.1;
  }

  std::string cardStatus(const std::string& equipmentId) {
    const auto labels = controls("MainForm", "label_status", equipmentId);
    return labels.empty() ? std::string() : labels.front().text;
  }

  // Position in the screen's stack, topmost 0; -1 when the window is not shown.
  int depth(const std::string& titleOrClass) {
    const auto all = windows();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].visible && (all[i].title == titleOrClass || all[i].cls == titleOrClass)) return static_cast<int>(i);
    }
    return -1;
  }
  bool above(const std::string& upper, const std::string& lower) {
    const int u = depth(upper);
    const int l = depth(lower);
    return u >= 0 && l >= 0 && u < l;
  }

  std::size_t stsRequests() {
    return service_.requestsTo("/quenvar/api/volcano/getStsToken").size();
  }
};

// The service hands out Volcano credentials that live 40 s: they run out under the open window
// and the grid's previews, and both get their picture back with a set fetched again, without a
// box and without a click.
TEST_F(RecoveryJourney, VolcanoCredentialsExpireUnderAStreamingWindowAndThePicturesComeBack) {
  Json::Value life;
  life["seconds"] = 40;
  ASSERT_EQ(service_.send("POST", "/_test/volcano/setLife", life)["code"].asInt(), 200);
  const PhoneKind volcano = volcanoPhones("2");
  Phone phone;
  const auto card = openStreaming(volcano, &phone);
  ASSERT_TRUE(card);
  const std::size_t fetched = stsRequests();
  // The sets fetched from now on outlive the journey: one renewal brings everything back.
  life["seconds"] = 3600;
  service_.send("POST", "/_test/volcano/setLife", life);

  EXPECT_TRUE(waitFor([&] { return stsRequests() > fetched; }, 60s)) << "the credentials were never fetched again";
  const auto streamsAfterExpiry = service_.phoneStreams(phone.padCode).size();
  EXPECT_TRUE(waitFor([&] { return pictureShows(volcano); }, 20s)) << "the window's picture did not come back";
  EXPECT_FALSE(window("MsgBox")) << "a box although the credentials were renewed";
  EXPECT_LE(stsRequests(), fetched + 2) << "one renewal per type for the whole wave";
  saveScreen("renewed");

  clickControl("PadFormVE", "btn_close");
  EXPECT_TRUE(waitWindowGone("PadFormVE"));
  std::string status;
  EXPECT_TRUE(waitFor([&] {
    status = cardStatus(card->dataId);
    return status.empty() && cardPictureShows(card->dataId);
  }, 30s)) << "the card's preview did not come back after the renewal; it says \"" << status << "\"";
  EXPECT_GE(service_.phoneStreams(phone.padCode).size(), streamsAfterExpiry);
}

// The service restarts under an open Volcano window and the grid. It stays down longer than the
// stream's own reconnecting lasts: the window says the stream is lost in its box, above it, the
// main window stays below, and the card names the phone's state instead of "正在播放". Once the
// service is back, OK closes the window and the card shows the phone again.
TEST_F(RecoveryJourney, TheServiceRestartsUnderAnOpenWindowAndTheGrid) {
  const PhoneKind volcano = volcanoPhones("2");
  Phone phone;
  const auto card = openStreaming(volcano, &phone);
  ASSERT_TRUE(card);

  // The person goes on in the phone window while the main window puts up its network notice.
  service_.stop();
  const auto boxSays = [&](const std::string& part) {
    for (const auto& c : controls("MsgBox", "content")) {
      if (c.text.find(part) != std::string::npos) return true;
    }
    return false;
  };
  const auto networkNotice = [&] { return boxSays("网络好像出问题了，请重试"); };
  EXPECT_TRUE(waitFor(networkNotice, 60s)) << "no network notice while the service was down";
  const auto phoneWindow = window("PadFormVE");
  ASSERT_TRUE(phoneWindow);
  screen_.click({phoneWindow->rect.x + 120, phoneWindow->rect.y + 15});
  EXPECT_TRUE(waitFor([&] { return above("PadFormVE", "MainForm"); }, 10s));

  // The engine's reconnecting gives up on a service that stays away: the stream is lost.
  ASSERT_TRUE(waitFor([&] { return boxSays("30008010"); }, 60s)) << "the lost stream put up no box";
  EXPECT_TRUE(above("PadFormVE", "MainForm"));
  std::string status = cardStatus(card->dataId);
  EXPECT_NE(status, "正在播放") << "the card claims the lost stream plays";
  EXPECT_FALSE(status.empty()) << "the card shows a picture of a stream that ended";
  saveScreen("lost");

  ASSERT_TRUE(service_.restart(folder_));
  EXPECT_TRUE(waitFor([&] { return !networkNotice(); }, 60s)) << "the network notice stayed";
  EXPECT_TRUE(above("PadFormVE", "MainForm")) << "the notice that went by itself raised the main window";
  EXPECT_TRUE(above("MsgBox", "PadFormVE")) << "the box is under its window";
  EXPECT_NE(cardStatus(card->dataId), "正在播放");
  clickControl("MsgBox", "btn_yes");
  EXPECT_TRUE(waitWindowGone("PadFormVE"));
  EXPECT_TRUE(waitFor([&] {
    status = cardStatus(card->dataId);
    return status.empty() && cardPictureShows(card->dataId);
  }, 45s)) << "the card did not show its phone again after the restart; it says \"" << status << "\"";
}

// The account may hold no session. A refused Baidu start puts its box over the window at once, a
// second double click on the card (a second open request) leaves it on top, and the window can be
// closed once the box is answered; the Volcano window meets the same refusal the same way. No card
// says "正在播放" for a window whose start was refused.
TEST_F(RecoveryJourney, ARefusedStartKeepsItsBoxOnTopThroughASecondOpen) {
  Json::Value limit;
  limit["limit"] = 0;
  service_.send("POST", "/_test/phoneLink/controlLimit", limit);
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  const PhoneKind kinds[] = {baiduPhones(), volcanoPhones("2")};
  bool first = true;
  for (const PhoneKind& kind : kinds) {
    SCOPED_TRACE(kind.window);
    Phone phone;
    const auto card = scrollToCard(kind, &phone, 0.75);
    ASSERT_TRUE(card);
    screen_.doubleClick(card->shownRect.centre());
    ASSERT_TRUE(waitWindow(kind.window, 30s));
    // The refusal is the link's first answer: the box comes with it, not after the loading's wait.
    ASSERT_TRUE(waitFor([&] { return above("MsgBox", kind.window); }, 10s)) << "no box over the refused window";
    EXPECT_NE(cardStatus(card->dataId), "正在播放") << "the card claims the refused stream plays";

    if (first) {
      // The main window comes forward for the second double click; the phone window it raises
      // keeps its box on top.
      screen_.doubleClick(card->shownRect.centre());
      EXPECT_TRUE(waitFor([&] { return above(kind.window, "MainForm"); }, 10s));
      EXPECT_TRUE(above("MsgBox", kind.window)) << "the second open put the window over its box";
      saveScreen("second-open");
      first = false;
    }

    // Closing the box gives the window its clicks back: its close button ends it.
    clickControl("MsgBox", "closebtn");
    EXPECT_TRUE(waitFor([&] { return !window("MsgBox"); }, 10s));
    clickControl(kind.window, "btn_close");
    EXPECT_TRUE(waitWindowGone(kind.window));
    EXPECT_TRUE(waitFor([&] { return cardStatus(card->dataId).empty(); }, 15s))
        << "the card says \"" << cardStatus(card->dataId) << "\" for a window that never streamed";
  }
}

}  // namespace
}  // namespace journey
