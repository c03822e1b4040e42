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

// The service restarts under an open Volcano window and the grid: the window shows the link's
// box above it and the main window stays below; OK closes the window, and the card shows the
// phone again, never "正在播放" for the stream that ended.
TEST_F(RecoveryJourney, TheServiceRestartsUnderAnOpenWindowAndTheGrid) {
  const PhoneKind volcano = volcanoPhones("2");
  Phone phone;
  const auto card = openStreaming(volcano, &phone);
  ASSERT_TRUE(card);

  // Down long enough for the main window to put up its network notice; the person goes on in
  // the phone window. The notice goes by itself once the service answers again, and that must
  // not bring the main window over the phone window.
  service_.stop();
  const auto networkNotice = [&] {
    for (const auto& c : controls("MsgBox", "content")) {
      if (c.text == "网络好像出问题了，请重试") return true;
    }
    return false;
  };
  EXPECT_TRUE(waitFor(networkNotice, 60s)) << "no network notice while the service was down";
  const auto phoneWindow = window("PadFormVE");
  ASSERT_TRUE(phoneWindow);
  screen_.click({phoneWindow->rect.x + 120, phoneWindow->rect.y + 15});
  EXPECT_TRUE(waitFor([&] { return above("PadFormVE", "MainForm"); }, 10s));
  ASSERT_TRUE(service_.restart(folder_));
  EXPECT_TRUE(waitFor([&] { return !networkNotice(); }, 60s)) << "the network notice stayed";
  EXPECT_TRUE(above("PadFormVE", "MainForm")) << "the notice that went by itself raised the main window";

  // The window either streams from the new service (with a set that service issued) or says
  // why in its box.
  bool boxShown = false;
  EXPECT_TRUE(waitFor([&] {
    boxShown = window("MsgBox").has_value();
    return boxShown || (stsRequests() > 0 && !service_.phoneStreams(phone.padCode).empty() && pictureShows(volcano));
  }, 40s)) << "the window neither came back nor showed a box";
  saveScreen("restarted");
  if (boxShown) {
    EXPECT_TRUE(above("MsgBox", "PadFormVE")) << "the box is under its window";
    EXPECT_TRUE(above("PadFormVE", "MainForm")) << "the main window came up over the phone window";
    clickControl("MsgBox", "btn_yes");
    EXPECT_TRUE(waitWindowGone("PadFormVE"));
  } else {
    clickControl("PadFormVE", "btn_close");
    EXPECT_TRUE(waitWindowGone("PadFormVE"));
  }
  std::string status;
  EXPECT_TRUE(waitFor([&] {
    status = cardStatus(card->dataId);
    return status.empty() && cardPictureShows(card->dataId);
  }, 45s)) << "the card did not show its phone again after the restart; it says \"" << status << "\"";
}

// The account may hold no session: the refused start's box comes up over the Baidu window, a
// second double click on the card (a second open request) leaves it on top, and the window
// can be closed once the box is answered.
TEST_F(RecoveryJourney, ARefusedStartKeepsItsBoxOnTopThroughASecondOpen) {
  Json::Value limit;
  limit["limit"] = 0;
  service_.send("POST", "/_test/phoneLink/controlLimit", limit);
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  const PhoneKind baidu = baiduPhones();
  Phone phone;
  const auto card = scrollToCard(baidu, &phone, 0.75);
  ASSERT_TRUE(card);
  screen_.doubleClick(card->shownRect.centre());
  ASSERT_TRUE(waitWindow(baidu.window, 30s));
  ASSERT_TRUE(waitFor([&] { return above("MsgBox", baidu.window); }, 10s)) << "no box over the refused window";

  // The main window comes forward for the second double click; the phone window it raises keeps
  // its box on top.
  screen_.doubleClick(card->shownRect.centre());
  EXPECT_TRUE(waitFor([&] { return above(baidu.window, "MainForm"); }, 10s));
  EXPECT_TRUE(above("MsgBox", baidu.window)) << "the second open put the window over its box";
  saveScreen("second-open");

  // Closing the box gives the window its clicks back: its close button ends it.
  clickControl("MsgBox", "closebtn");
  EXPECT_TRUE(waitFor([&] { return !window("MsgBox"); }, 10s));
  clickControl(baidu.window, "btn_close");
  EXPECT_TRUE(waitWindowGone(baidu.window));
  EXPECT_TRUE(waitFor([&] { return cardStatus(card->dataId).empty(); }, 15s))
      << "the card says \"" << cardStatus(card->dataId) << "\" for a window that never streamed";
}

}  // namespace
}  // namespace journey
