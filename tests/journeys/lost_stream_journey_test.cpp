// A phone window whose phone drops off the network while it streams, opened by a double click on
// its card: within seconds the window shows that the stream is down (no live delay badge over a
// frozen picture); a Volcano window gets its picture back by itself once the phone is reachable
// again, a Baidu window explains in its error box that reconnecting gave up. Closed, the window
// gives the card its preview back.
#include <algorithm>
#include <string>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

// The time the window has to show a stream that went down.
constexpr auto kShowsDownWithin = 5s;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class LostStreamJourney : public Journey {
 protected:
  Rect videoArea(const PhoneKind& kind) {
    const auto video = controls(kind.window, kind.video);
    return video.empty() ? Rect{} : video.front().rect;
  }

  // The delay badge's text: "23ms" while the stream is live.
  std::string delayBadge(const PhoneKind& kind) {
    for (const auto& c : controls(kind.window, "label_pad_delay")) {
      if (c.shown) return c.text;
    }
    return {};
  }

  bool badgeLive(const PhoneKind& kind) { return endsWith(delayBadge(kind), "ms"); }

  void setReachable(const std::string& padCode, bool reachable) {
    Json::Value body;
    body["on"] = !reachable;
    service_.send("POST", "/_test/phone/" + padCode + "/unreachable", body);
  }

  // Opens the phone's window from its card and waits for its live picture and delay badge.
  std::optional<ControlInfo> openLive(const PhoneKind& kind, Phone* phone) {
    auto card = openStreaming(kind, phone);
    if (card) EXPECT_TRUE(waitFor([&] { return badgeLive(kind); }, 15s)) << "no delay badge on the live stream";
    return card;
  }

  // Closed, the window hands the stream back: the card shows the phone's picture, not "正在播放".
  void expectCardPreviewBack(const std::string& equipmentId) {
    std::string status;
    EXPECT_TRUE(waitFor([&] {
      const auto labels = controls("MainForm", "label_status", equipmentId);
      status = labels.empty() ? std::string() : labels.front().text;
      return status.empty();
    }, 15s)) << "the card still says \"" << status << "\" after its window closed";
    EXPECT_TRUE(waitFor([&] {
      const auto now = controls("MainForm", equipmentId);
      return !now.empty() && strongColourShare(now.front().shownRect) > 0.1;
    }, 30s)) << "the card's preview did not come back";
  }
};

TEST_F(LostStreamJourney, VolcanoWindowShowsItsLostStreamAndGetsThePictureBackByItself) {
  const PhoneKind volcano = volcanoPhones();
  Phone phone;
  const auto card = openLive(volcano, &phone);
  ASSERT_TRUE(card);

  setReachable(phone.padCode, false);
  EXPECT_TRUE(waitFor([&] {
    const auto labels = controls("PadFormVE", "label_loading");
    return !labels.empty() && labels.front().shown && labels.front().text == "云手机已断流，正在尝试恢复画面" &&
           !pictureShows(volcano);
  }, kShowsDownWithin)) << "the window did not show its stream as down; picture share "
                        << strongColourShare(videoArea(volcano));
  EXPECT_FALSE(badgeLive(volcano)) << "a dead stream shows the delay badge \"" << delayBadge(volcano) << "\"";
  saveScreen("link-down");

  setReachable(phone.padCode, true);
  EXPECT_TRUE(waitFor([&] { return pictureShows(volcano); }, 15s))
      << "the picture did not come back once the phone was reachable";
  EXPECT_TRUE(waitFor([&] { return badgeLive(volcano); }, 15s)) << "no delay badge after the stream came back";
  EXPECT_FALSE(window("MsgBox")) << "an error box although the stream came back";

  clickControl("PadFormVE", "btn_close");
  EXPECT_TRUE(waitWindowGone("PadFormVE"));
  expectCardPreviewBack(card->dataId);
}

TEST_F(LostStreamJourney, BaiduWindowShowsItsLostStreamAndItsBoxExplainsWhy) {
  const PhoneKind baidu = baiduPhones();
  Phone phone;
  const auto card = openLive(baidu, &phone);
  ASSERT_TRUE(card);

  setReachable(phone.padCode, false);
  EXPECT_TRUE(waitFor([&] {
    const auto content = controls("MsgBox", "content");
    return !content.empty() && content.front().text == "您的网络状况不太好，重连超时";
  }, kShowsDownWithin)) << "no box explaining the lost stream";
  EXPECT_FALSE(badgeLive(baidu)) << "a dead stream shows the delay badge \"" << delayBadge(baidu) << "\"";
  saveScreen("link-down");

  setReachable(phone.padCode, true);
  clickControl("MsgBox", "btn_yes");
  EXPECT_TRUE(waitWindowGone("PadFormBD"));
  expectCardPreviewBack(card->dataId);
}

}  // namespace
}  // namespace journey
