// QR-code login: the picture decodes to the code's text, the code is watched until the app
// confirms it or it times out, and a replaced code never acts on its successor.
#include <cairo.h>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "login/login_form.h"
#include "login_fixture.h"
#include "main/main_form.h"
#include "platform/base/clock.h"
#include "platform/kit/image.h"
#include "platform/win/process.h"

namespace login_test {
namespace {

class QrLogin : public LoginTest {
 protected:
  void SetUp() override {
    nbase::SetClockForTesting(&clock_);
    LoginTest::SetUp();
  }
  void TearDown() override {
    if (!alive_.expired()) login_->DestroyWindow();
    LoginTest::TearDown();
    nbase::SetClockForTesting(nullptr);
  }
  LoginForm* open() {
    login_ = new LoginForm(context());
    login_->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
    login_->ShowWindow();
    alive_ = login_->GetWeakFlag();
    return login_;
  }
  void setStatus(const std::string& loginId, const std::string& status) {
    std::lock_guard<std::mutex> guard(records().lock);
    records().qrLogins[loginId].status = status;
    records().qrLogins[loginId].userId = 10001;
  }
  // Lets the watch of the code run for a while of manual time.
  bool pollUntil(const std::function<bool()>& done) {
    return runUntil([&] {
      clock_.Advance(std::chrono::milliseconds(LoginForm::kQrPollMs));
      return done();
    });
  }

  nbase::ManualClock clock_;
  LoginForm* login_ = nullptr;
  std::weak_ptr<void> alive_;
};

// zbar wants a quiet zone around the symbol; the file has none, so the test adds one.
std::string decodeQr(const std::filesystem::path& bmp) {
  auto image = ui::LoadImageFile(bmp.string());
  if (!image) return "";
  const int margin = 32;
  cairo_surface_t* framed = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->GetWidth() + 2 * margin,
                                                       image->GetHeight() + 2 * margin);
  cairo_t* cr = cairo_create(framed);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_surface(cr, image->surface(), margin, margin);
  cairo_paint(cr);
  cairo_destroy(cr);
  const std::string png = (dataHome() / "qr_framed.png").string();
  cairo_surface_write_to_png(framed, png.c_str());
  cairo_surface_destroy(framed);
  // The decoder's own diagnostics (it looks for D-Bus) stay out of the text.
  auto result = win::RunProcess({"sh", "-c", "zbarimg --raw -q \"$0\" 2>/dev/null", png}, std::chrono::seconds(20));
  std::string text = result.output;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(QrLogin, PictureDecodesToTheStyledDataAndAConfirmedCodeLogsIn) {
  open();
  ASSERT_TRUE(waitForQr(login_));
  const std::string id = login_->qrLoginId();
  const auto bmp = AppEnvironment::instance().cacheDir() / "qrcode.bmp";
  const std::string decoded = decodeQr(bmp);
  Json::Value data(Json::objectValue);
  data["loginId"] = id;
  data["type"] = "pcLogin";
  data["expireSeconds"] = 120;
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  EXPECT_EQ(decoded, Json::writeString(builder, data));
  EXPECT_EQ(decoded, "{\n\t\"expireSeconds\" : 120,\n\t\"loginId\" : \"" + id + "\",\n\t\"type\" : \"pcLogin\"\n}");
  // The first code of a run replaces nothing.
  EXPECT_EQ(records().bodiesFor("/quenvar/api/common/userLogin/createQrCode").front(), "{\"oldLoginId\":\"\"}\n");

  setStatus(id, "confirmed");
  ASSERT_TRUE(pollUntil([&] { return findWindow(MainForm::kClassName) != nullptr; }));
  Json::Value body;
  ASSERT_TRUE(parseJsonString(records().bodiesFor("/quenvar/api/user/login").back(), body));
  EXPECT_EQ(body["loginType"].asInt(), 7);
  EXPECT_EQ(body["loginId"].asString(), id);
  EXPECT_EQ(body["mobilePhone"].asString(), "");
}

TEST_F(QrLogin, AnExpiredCodeIsMaskedUntilRefreshed) {
  open();
  ASSERT_TRUE(waitForQr(login_));
  const std::string first = login_->qrLoginId();
  setStatus(first, "timeout");
  ASSERT_TRUE(pollUntil([&] { return login_->FindControl(L"box_qr_mask")->IsVisible(); }));
  ASSERT_TRUE(ui::headless::Click(login_->FindControl(L"btn_qr_refresh")));
  ASSERT_TRUE(waitForQr(login_, first));
  EXPECT_FALSE(login_->FindControl(L"box_qr_mask")->IsVisible());
  EXPECT_EQ(records().bodiesFor("/quenvar/api/common/userLogin/createQrCode").back(),
            "{\"oldLoginId\":\"" + first + "\"}\n");
}

TEST_F(QrLogin, AReplacedCodeNeverActsOnItsSuccessor) {
  open();
  ASSERT_TRUE(waitForQr(login_));
  const std::string first = login_->qrLoginId();
  // Whatever the service says about the old code from now on, it is confirmed.
  service::Switch confirmed;
  confirmed.body = R"({"code":200,"msg":"success","data":{"status":"confirmed"}})";
  service_->context().switches().set("/quenvar/api/common/userLogin/status/" + first, confirmed);
  ASSERT_TRUE(ui::headless::Click(login_->FindControl(L"ctrl_login_qr")));
  ASSERT_TRUE(waitForQr(login_, first));
  const std::string second = login_->qrLoginId();
  for (int i = 0; i < 5; ++i) {
    clock_.Advance(std::chrono::milliseconds(LoginForm::kQrPollMs));
    runUntil([] { return false; }, std::chrono::milliseconds(60));
  }
  EXPECT_TRUE(records().bodiesFor("/quenvar/api/user/login").empty());
  EXPECT_EQ(findWindow(MainForm::kClassName), nullptr);

  setStatus(second, "confirmed");
  ASSERT_TRUE(pollUntil([&] { return findWindow(MainForm::kClassName) != nullptr; }));
  Json::Value body;
  ASSERT_TRUE(parseJsonString(records().bodiesFor("/quenvar/api/user/login").back(), body));
  EXPECT_EQ(body["loginId"].asString(), second);
}

// A state the window cannot read (of another type, or no reply it can parse) is asked again: the
// code is watched until the app confirms it.
TEST_F(QrLogin, AnUnreadableStateIsAskedAgain) {
  open();
  ASSERT_TRUE(waitForQr(login_));
  const std::string id = login_->qrLoginId();
  const std::string path = "/quenvar/api/common/userLogin/status/" + id;
  for (const char* body : {R"({"code":200,"msg":"success","data":{"status":["confirmed"]}})",
                           R"({"code":200,"msg":"success","data":{"status":1}})", R"({"code":200,"data":"x"})",
                           "not json"}) {
    service::Switch odd;
    odd.body = body;
    service_->context().switches().set(path, odd);
    const std::size_t before = service_->context().switches().hits(path);
    ASSERT_TRUE(pollUntil([&] { return service_->context().switches().hits(path) >= before + 2; })) << body;
  }
  service_->context().switches().clear(path);
  setStatus(id, "confirmed");
  ASSERT_TRUE(pollUntil([&] { return findWindow(MainForm::kClassName) != nullptr; }));
}

}  // namespace
}  // namespace login_test
