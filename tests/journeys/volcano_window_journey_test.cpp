// A Volcano phone opened from its card: its picture shows, a click lands where it was made,
// typed and pasted text reach the phone, and closing the window ends the stream.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

// Running type "4" devices of the demo account: equipment id and pad code.
const std::vector<std::pair<std::string, std::string>> kRunningVolcano4 = {
    {"231", "VF0000231"}, {"103", "VE0000103"}, {"211", "VF0000211"}, {"251", "VF0000251"}};

bool touchNear(const std::string& line, int action, double x, double y) {
  int gotAction = -1, id = -1, gotX = -1, gotY = -1;
  if (std::sscanf(line.c_str(), "touch %d %d:%d,%d", &gotAction, &id, &gotX, &gotY) != 4) return false;
  return gotAction == action && std::abs(gotX - x) <= 0.02 * kPhoneWidth && std::abs(gotY - y) <= 0.02 * kPhoneHeight;
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST_F(Journey, VolcanoPhoneOpensFromItsCardTakesInputAndStopsOnClose) {
  openMainWindow();
  std::vector<std::string> ids;
  for (const auto& [id, pad] : kRunningVolcano4) ids.push_back(id);
  const auto card = waitCardOf(ids);
  ASSERT_TRUE(card) << "no running Volcano card in view";
  const std::string padCode = std::find_if(kRunningVolcano4.begin(), kRunningVolcano4.end(),
                                           [&](const auto& entry) { return entry.first == card->dataId; })->second;

  screen_.click(card->shownRect.centre());
  ASSERT_TRUE(waitWindow("PadFormVE", 30s)) << "no phone window after a click on the card";
  const auto video = waitControl("PadFormVE", "videobox");
  ASSERT_TRUE(video);
  EXPECT_TRUE(waitFor([&] { return strongColourShare(video->shownRect) > 0.15; }, 20s))
      << "the phone's picture never showed; share " << strongColourShare(video->shownRect);

  const double fx = 0.5, fy = 0.3;
  screen_.click(video->rect.at(fx, fy));
  const auto afterClick = waitPhoneInput(padCode, [&](const auto& lines) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return touchNear(l, 1, fx * kPhoneWidth, fy * kPhoneHeight); });
  });
  EXPECT_TRUE(std::any_of(afterClick.begin(), afterClick.end(),
                          [&](const auto& l) { return touchNear(l, 0, fx * kPhoneWidth, fy * kPhoneHeight); }))
      << "no touch down near (" << fx * kPhoneWidth << ", " << fy * kPhoneHeight << ")";

  screen_.type("kavo");
  const auto afterTyping = waitPhoneInput(padCode, [](const auto& lines) { return contains(lines, "text o"); });
  for (const char* letter : {"text k", "text a", "text v", "text o"}) EXPECT_TRUE(contains(afterTyping, letter)) << letter;

  setClipboard("pasted-from-pc");
  screen_.keys("ctrl+v");
  const auto afterPaste = waitPhoneInput(padCode, [](const auto& lines) { return contains(lines, "text pasted-from-pc"); });
  EXPECT_TRUE(contains(afterPaste, "text pasted-from-pc"));

  clickControl("PadFormVE", "btn_close");
  EXPECT_TRUE(waitWindowGone("PadFormVE"));
  EXPECT_TRUE(waitFor([&] { return !service_.requestsTo("/quenvar/api/cloud/padStream/stop").empty(); }, 15s))
      << "no stream stop request";
  EXPECT_TRUE(waitFor([&] { return contains(service_.phoneStreams(padCode), "close control"); }, 15s))
      << "the phone's control stream stayed open";
}

}  // namespace
}  // namespace journey
