// The phone window base: aspect arithmetic, centring on a point, the resolution search and the
// opening road against the local service, the stream monitor and the posted callbacks.
#include <json/json.h>

#include <set>

#include "core/json_utils.h"
#include "core/pad_info.h"
#include "phone/pad_form_base.h"
#include "phone_fixture.h"
#include "platform/kit/headless/driver.h"

namespace phone_test {
namespace {

// A bare phone window: what the base does for every window.
class BaseProbeWindow : public PadFormBase {
 public:
  explicit BaseProbeWindow(PhoneWindowServices services) : PadFormBase(std::move(services)) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"pad_view.xml"; }
  std::wstring GetWindowClassName() const override { return L"BaseProbeWindow"; }
  void onErrorCb(int code) override { errors.push_back(code); }
  void onFirstFrame() override { ++firstFrames; }
  std::vector<int> errors;
  int firstFrames = 0;
};

Json::Value jsonOf(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(parseJsonString(text, value)) << text;
  return value;
}

TEST(PadFormBase, AspectArithmeticTruncates) {
  EXPECT_FLOAT_EQ(PadFormBase::aspectRatioOf(true), 0.5625f);
  EXPECT_FLOAT_EQ(PadFormBase::aspectRatioOf(false), 1.7777778f);
  EXPECT_FLOAT_EQ(PadFormBase::inverseAspectRatioOf(true), 1.7777778f);
  EXPECT_EQ(PadFormBase::heightForWidth(160, true), 284);
  EXPECT_EQ(PadFormBase::heightForWidth(320, true), 568);
  EXPECT_EQ(PadFormBase::heightForWidth(480, true), 853);
  EXPECT_EQ(PadFormBase::widthForHeight(568, true), 319);
  EXPECT_EQ(PadFormBase::heightForWidth(568, false), 319);
  EXPECT_EQ(PadFormBase::widthForHeight(160, false), 284);
}

TEST(PadFormBase, ResolutionSearchKeepsItsOrderAndKeys) {
  struct Case {
    const char* reply;
    bool found;
    int width, height;
  };
  const Case cases[] = {
      {R"([{"padCode":"P1","width":1080,"height":1920}])", true, 1080, 1920},
      {R"({"resolution":"720x1280"})", true, 720, 1280},
      {R"({"currentResolution":"720*1280"})", true, 720, 1280},
      {R"({"screenResolution":"1080 x 1920"})", true, 1080, 1920},
      {R"({"screenWidth":"1080px","screenHeight":"1920"})", true, 1080, 1920},
      // A pair that reads as no size lets the search go on to the next keys and children.
      {R"({"width":0,"height":1920,"w":3,"h":4})", true, 3, 4},
      {R"({"b":{"width":1,"height":2},"a":{"w":3,"h":4}})", true, 3, 4},
      {R"({"width":"abc","height":5})", false, 0, 0},
      {R"({"width":-3,"height":5})", false, 0, 0},
      {R"({"width":3000000000,"height":5})", false, 0, 0},
      {R"({"width":"99999999999","height":5})", false, 0, 0},
      {R"({"resolution":"99999999999x5"})", false, 0, 0},
      {R"({"resolution":"1080"})", false, 0, 0},
      {R"({"resolution":1080})", false, 0, 0},
      {R"({"width":1.5,"height":2})", false, 0, 0},
      {R"([1,"x",null])", false, 0, 0},
      {R"("1080x1920")", false, 0, 0},
  };
  for (const Case& c : cases) {
    int width = 0, height = 0;
    EXPECT_EQ(PadFormBase::parseResolution(jsonOf(c.reply), width, height), c.found) << c.reply;
    if (c.found) {
      EXPECT_EQ(width, c.width) << c.reply;
      EXPECT_EQ(height, c.height) << c.reply;
    }
  }
}

class PadFormBaseRoad : public PhoneTest {
 protected:
  // Runs the road for the record and waits for its continuation.
  bool road(const std::shared_ptr<PadInfo>& pad) {
    bool continued = false;
    PadFormBase::queryResolutionAndShow(
        pad, [&](const std::shared_ptr<PadInfo>& shown) { continued = shown == pad; }, "Test", services());
    return runUntil([&] { return continued; });
  }
};

TEST_F(PadFormBaseRoad, StoresTheSizeFromTheServiceOrClearsIt) {
  auto pad = addPad(kQirId);
  ASSERT_TRUE(road(pad));
  EXPECT_TRUE(pad->hasResolution);
  EXPECT_EQ(pad->resolutionWidth, 720);
  EXPECT_EQ(pad->resolutionHeight, 1280);
  ASSERT_EQ(requestBodies("/padResolution/current").size(), 1u);
  EXPECT_EQ(jsonOf(requestBodies("/padResolution/current")[0])["padCodes"][0].asString(), kQirPad);

  // A reply of another shape still gives the size it holds.
  setSwitch("/padResolution/current", 0, R"({"code":200,"msg":"ok","data":{"screen":{"resolution":"1080x2400"}}})");
  ASSERT_TRUE(road(pad));
  EXPECT_EQ(pad->resolutionWidth, 1080);
  EXPECT_EQ(pad->resolutionHeight, 2400);

  // A success without a size clears what was known.
  setSwitch("/padResolution/current", 0, R"({"code":200,"msg":"ok","data":[]})");
  ASSERT_TRUE(road(pad));
  EXPECT_FALSE(pad->hasResolution);
  EXPECT_EQ(pad->resolutionWidth, 0);
}

TEST_F(PadFormBaseRoad, FailuresStillContinueAndKeepTheKnownSize) {
  auto pad = addPad(kQirId);
  pad->resolutionWidth = 720;
  pad->resolutionHeight = 1280;
  pad->hasResolution = true;
  for (const char* body : {R"({"code":500,"msg":"busy"})", "", "not json", R"({"code":200,"data":"x"})"}) {
    setSwitch("/padResolution/current", 0, body);
    ASSERT_TRUE(road(pad)) << body;
    // data "x" is a success without a size: that clears; the failures keep the size.
    if (std::string(body).find("\"x\"") != std::string::npos) {
      EXPECT_FALSE(pad->hasResolution);
      pad->hasResolution = true;
      pad->resolutionWidth = 720;
    } else {
      EXPECT_TRUE(pad->hasResolution) << body;
      EXPECT_EQ(pad->resolutionWidth, 720) << body;
    }
  }
}

TEST_F(PadFormBaseRoad, AnEmptyPadCodeContinuesAtOnceWithoutARequest) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 9;
  bool continued = false;
  PadFormBase::queryResolutionAndShow(pad, [&](const std::shared_ptr<PadInfo>&) { continued = true; }, "Test",
                                      services());
  EXPECT_TRUE(continued);
  EXPECT_TRUE(requestBodies("/padResolution/current").empty());
}

TEST_F(PadFormBaseRoad, MovesCentredOnAPointInsideTheWorkArea) {
  auto* window = new BaseProbeWindow(services());
  ASSERT_TRUE(window->Create(nullptr, L"probe", WS_POPUP, 0, ui::UiRect(0, 0, 400, 300)));
  window->moveCenteredOn(960, 520);
  EXPECT_EQ(window->GetPos(), ui::UiRect(760, 370, 1160, 670));
  // Near the right edge the window stays inside the 1920 x 1040 work area.
  window->moveCenteredOn(1900, 1030);
  EXPECT_EQ(window->GetPos(), ui::UiRect(1520, 740, 1920, 1040));
  // Larger than the work area: its left and top edges sit on the work area's.
  window->Resize(2400, 1200, false);
  window->moveCenteredOn(1900, 1000);
  EXPECT_EQ(window->GetPos().left, 0);
  EXPECT_EQ(window->GetPos().top, 0);
  window->DestroyWindow();
}

TEST_F(PadFormBaseRoad, PostedCallbacksReachOnlyALiveWindow) {
  auto* window = new BaseProbeWindow(services());
  ASSERT_TRUE(window->Create(nullptr, L"probe", WS_POPUP, 0, ui::UiRect(0, 0, 400, 300)));
  PadFormBase::postErrorCb(window, -2);
  PadFormBase::postFirstFrame(window);
  runUntil([&] { return !window->errors.empty() && window->firstFrames == 1; });
  EXPECT_EQ(window->errors, std::vector<int>{-2});

  // Posted, then the window goes before the task runs: nothing is called.
  PadFormBase::postErrorCb(window, -3);
  window->DestroyWindow();
  EXPECT_FALSE(runUntil([] { return false; }, std::chrono::milliseconds(50)));
}

TEST_F(PadFormBaseRoad, StreamMonitorRequestsNameThePadCode) {
  auto* window = new BaseProbeWindow(services());
  ASSERT_TRUE(window->Create(nullptr, L"probe", WS_POPUP, 0, ui::UiRect(0, 0, 400, 300)));
  window->reqMonitorStart(kQirPad);
  window->reqMonitorStop(kQirPad);
  window->reqAntiFraudScreenshot(kQirPad);
  ASSERT_TRUE(runUntil([&] { return getService("/_test/padStreams")["data"].size() >= 2; }));
  // Two requests on the pool: either may arrive first.
  std::set<std::string> lines;
  const Json::Value reply = getService("/_test/padStreams");
  for (const auto& line : reply["data"]) lines.insert(line.asString());
  EXPECT_TRUE(lines.count(std::string("start ") + kQirPad));
  EXPECT_TRUE(lines.count(std::string("stop ") + kQirPad));
  EXPECT_EQ(jsonOf(requestBodies("/cloud/padStream/start")[0])["padCode"].asString(), kQirPad);
  window->DestroyWindow();
}

}  // namespace
}  // namespace phone_test
