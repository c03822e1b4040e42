// The slider captcha: geometry of a scaled challenge, the point text and its encryption, the
// service's check of a right and a wrong drag, and the pictures gone when it closes.
#include <cairo.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "core/crypto_utils.h"
#include "core/json_utils.h"
#include "login/human_verify_form.h"
#include "login_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/progress.h"

namespace login_test {
namespace {

// Tests of the captcha form that run against a local service, apart from one that calls its static
// helpers without a window. A form test first sets any special reply, then opens the form through
// the fixture, which waits for loading to end, and drags, clicks or closes it. What the form did
// is then compared with what the service recorded, and results that need a reply are waited for
// with runUntil. The fixture keeps a weak flag beside its raw form pointer; once that flag has
// expired, the form must not be touched.
constexpr const char* kKey = "0123456789abcdef";

std::string pngBase64(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.3, 0.5, 0.8);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  // Cairo may hand over the PNG in several pieces, so the callback appends each one to the string
  // passed as closure.
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return base64Encode(bytes);
}

class Captcha : public LoginTest {
 protected:
  void TearDown() override {
    // The flag is also expired when no form was opened, so the null pointer is not followed. A
    // form still alive goes before the base fixture, whose context it was given.
    if (!alive_.expired()) form_->DestroyWindow();
    LoginTest::TearDown();
  }
  HumanVerifyForm* open() {
    form_ = new HumanVerifyForm(
        L"请完成安全验证", [this](const std::string& token) { verified_ = token; }, [this] { ++cancelled_; },
        {520, 420}, context());
    form_->Create(nullptr, HumanVerifyForm::kClassName, 0x00CE0000, 0);
    form_->ShowWindow();
    alive_ = form_->GetWeakFlag();
    // Loading also ends when the challenge fails, so a return from here does not mean that a
    // challenge is shown.
    EXPECT_TRUE(runUntil([&] { return !form_->isLoading(); }));
    return form_;
  }
  ui::Slider* slider() { return dynamic_cast<ui::Slider*>(form_->FindControl(L"slider_verify")); }
  // A drag that ends with the slider at value.
  void dragTo(double value) {
    form_->onSliderPressed(nullptr);
    slider()->SetValue(value);
    // The handlers are called directly, without mouse input. The change must be reported between
    // press and release, since a release without it sends no check.
    form_->onSliderValueChanged(nullptr);
    form_->onSliderReleased(nullptr);
  }
  std::string onlyToken() {
    std::lock_guard<std::mutex> guard(records().lock);
    // Gives an empty string for no challenge and also for several, so callers can wait for the
    // moment when exactly one is left.
    return records().challenges.size() == 1 ? records().challenges.begin()->first : "";
  }

  HumanVerifyForm* form_ = nullptr;
  std::weak_ptr<void> alive_;
  std::string verified_;
  int cancelled_ = 0;
};

TEST_F(Captcha, ScaledChallengeGeometryAndThePointSent) {
  Json::Value reply(Json::objectValue);
  reply["code"] = 200;
  reply["data"]["repCode"] = "0000";
  // The background carries a data URI prefix and the piece below does not, so both forms of image
  // text go through the form.
  reply["data"]["repData"]["originalImageBase64"] = "data:image/png;base64," + pngBase64(310, 155);
  reply["data"]["repData"]["jigsawImageBase64"] = pngBase64(47, 47);
  reply["data"]["repData"]["secretKey"] = kKey;
  reply["data"]["repData"]["token"] = "challenge-1";
  reply["data"]["repData"]["pointY"] = 40;
  service::Switch fixed;
  fixed.body = jsonToString(reply);
  // Must be set before open(), which already fetches the challenge.
  service_->context().switches().set("/quenvar/api/captcha/get", fixed);
  std::ostringstream logged;
  auto previous = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
  // A new spdlog logger starts at info level and would drop debug lines.
  capture->set_level(spdlog::level::debug);
  spdlog::set_default_logger(capture);
  open();

  // The 310 pixel wide background is shown 320 wide, so the height becomes 155 * 320 / 310 = 160
  // and pointY 40 becomes 41.29, which is 41 in whole pixels.
  EXPECT_DOUBLE_EQ(form_->scale(), 320.0 / 310.0);
  auto* box = form_->FindControl(L"box_captcha");
  EXPECT_EQ(box->GetFixedWidth(), 320);
  EXPECT_EQ(box->GetFixedHeight(), 160);
  EXPECT_EQ(form_->scaledPointY(), 41);
  ui_->RunUntilIdle();
  ui::headless::RenderToPng(form_, (dataHome() / "captcha.png").string());
  // Measured from the top of the box, so the place of the box in the window does not matter.
  EXPECT_EQ(form_->FindControl(L"img_piece")->GetPos().top - box->GetPos().top, 41);
  // The piece scales from 47 to 48.5 pixels, taken as 49, and the slider stops where its right
  // edge meets that of the picture.
  EXPECT_EQ(slider()->GetMaxValue(), 320 - 49);

  // A press and release without a move sends nothing.
  form_->onSliderPressed(nullptr);
  form_->onSliderReleased(nullptr);
  EXPECT_TRUE(records().bodiesFor("/quenvar/api/captcha/check").empty());

  dragTo(100);
  ASSERT_TRUE(runUntil([&] { return !records().bodiesFor("/quenvar/api/captcha/check").empty(); }));
  Json::Value check;
  ASSERT_TRUE(parseJsonString(records().bodiesFor("/quenvar/api/captcha/check").front(), check));
  EXPECT_EQ(check["captchaType"].asString(), "blockPuzzle");
  EXPECT_EQ(check["token"].asString(), "challenge-1");
  EXPECT_EQ(check["clientUid"].asString(), form_->clientUid());
  // The slider value is turned back into pixels of the unscaled picture: 100 / (320 / 310) =
  // 96.875, sent as 97.0. The y stays 5.0 although pointY is 40, and the text is encrypted with
  // the key that came with the challenge.
  EXPECT_EQ(check["pointJson"].asString(), aesEcbEncryptBase64("{\"x\":97.0,\"y\":5.0}", kKey));
  // The sink writes to a local stream, so the old logger has to be back before that stream goes.
  spdlog::set_default_logger(previous);
  // The challenge is logged, but neither its key nor its token.
  EXPECT_NE(logged.str().find("repData.pointY=40"), std::string::npos);
  EXPECT_NE(logged.str().find("captcha_point_json={\"x\":97.0,\"y\":5.0}"), std::string::npos);
  EXPECT_EQ(logged.str().find(kKey), std::string::npos);
  EXPECT_EQ(logged.str().find("challenge-1"), std::string::npos);
}

TEST_F(Captcha, PointTextAndItsEncryption) {
  EXPECT_EQ(HumanVerifyForm::buildPointJson(123), "{\"x\":123.0,\"y\":5.0}");
  EXPECT_EQ(HumanVerifyForm::buildPointJson(0), "{\"x\":0.0,\"y\":5.0}");
  struct Case {
    const char* text;
    bool ok;
  } images[] = {{"", false}, {"data:image/png;base64,iVBORw0KGgo=", true}, {"iVBORw0KGgo=", true}, {"not base64!", false}};
  for (const auto& c : images) {
    // The data URI prefix is optional, while empty text and characters outside the base64 alphabet
    // must be refused.
    EXPECT_EQ(HumanVerifyForm::writeBase64Image(c.text, dataHome() / "piece.png"), c.ok) << c.text;
  }
}

TEST_F(Captcha, RightDragPassesWrongDragLoadsANewChallenge) {
  open();
  const std::string uid = form_->clientUid();
  std::string token = onlyToken();
  ASSERT_FALSE(token.empty());
  int answer = 0;
  {
    // The lock is held just for this read: onlyToken() takes the same non-recursive mutex again
    // during the wait below.
    std::lock_guard<std::mutex> guard(records().lock);
    answer = records().challenges[token].x;
  }
  // The service keeps x in unscaled pixels, so it is multiplied by the scale to get a slider
  // value. This drag ends 40 unscaled pixels too far.
  dragTo((answer + 40) * form_->scale());
  // The old challenge may be gone before the new one is recorded, hence the test for an empty
  // token. Loading must have ended too, so that the next drag meets the new challenge.
  ASSERT_TRUE(runUntil([&] { return !onlyToken().empty() && onlyToken() != token && !form_->isLoading(); }));
  EXPECT_TRUE(verified_.empty());
  EXPECT_EQ(form_->clientUid(), uid);

  token = onlyToken();
  {
    std::lock_guard<std::mutex> guard(records().lock);
    answer = records().challenges[token].x;
  }
  // The path is taken now because the right drag destroys the form.
  const auto background = form_->backgroundFile();
  ASSERT_TRUE(std::filesystem::exists(background));
  dragTo(answer * form_->scale());
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  EXPECT_FALSE(verified_.empty());
  {
    std::lock_guard<std::mutex> guard(records().lock);
    // The token handed to the caller must be one that the service itself recorded.
    EXPECT_EQ(records().captchaTokens.count(verified_), 1u);
  }
  EXPECT_EQ(cancelled_, 0);
  EXPECT_FALSE(std::filesystem::exists(background));
}

TEST_F(Captcha, ClosingInAnyWayGivesTheCallerItsButtonBackAndRemovesThePictures) {
  open();
  const auto background = form_->backgroundFile();
  const auto piece = form_->pieceFile();
  ASSERT_TRUE(std::filesystem::exists(background));
  ASSERT_TRUE(std::filesystem::exists(piece));
  form_->Close(0);  // the system menu or Alt+F4, not the close button
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  // The cancel callback runs exactly once for a close without a passed check.
  EXPECT_EQ(cancelled_, 1);
  EXPECT_FALSE(std::filesystem::exists(background));
  EXPECT_FALSE(std::filesystem::exists(piece));
}

TEST_F(Captcha, AChallengeWithoutReplyEndsItsLoadingState) {
  service::Switch cut;
  cut.cutConnection = true;
  service_->context().switches().set("/quenvar/api/captcha/get", cut);
  open();
  EXPECT_FALSE(form_->isLoading());
  EXPECT_EQ(dynamic_cast<ui::Label*>(form_->FindControl(L"label_status"))->GetText(), L"验证码加载失败，请重试");
  // The switch would cut the next request as well, so it is cleared before the refresh.
  service_->context().switches().clear("/quenvar/api/captcha/get");
  ASSERT_TRUE(ui::headless::Click(form_->FindControl(L"btn_refresh")));
  // The end of loading alone would also fit a second failure; the enabled slider tells that a
  // challenge has arrived.
  ASSERT_TRUE(runUntil([&] { return !form_->isLoading() && slider()->IsEnabled(); }));
}

}  // namespace
}  // namespace login_test
