// Cloud screenshots: rotation, the word mark's tone and the written file's name.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "net_test_support.h"
#include "test_images.h"

namespace {

using namespace net_test;
namespace fs = std::filesystem;

class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dataHome() / "screenshot" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A repeated run finds the files of the run before.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    logo_ = folder_.parent_path() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-logo.png");
    std::ofstream(logo_, std::ios::binary) << pngOf(40, 10, 0.5);
  }

  fs::path compose(const std::string& body, const fs::path& target, int orientation) {
    fs::path written;
    bool ok = HttpManager::composeScreenshotWithLogo(body, logo_, target, written, orientation);
    EXPECT_EQ(ok, !written.empty());
    return written;
  }

  fs::path folder_;
  fs::path logo_;
};

TEST_F(Screenshot, TurnsThePictureToTheWantedOrientation) {
  struct Case {
    int w, h, orientation, outW, outH;
  } cases[] = {
      {60, 100, 1, 100, 60},   // portrait asked as landscape: turned
      {60, 100, 0, 60, 100},   // portrait stays portrait
      {100, 60, 0, 60, 100},   // landscape asked as portrait: turned
      {100, 60, -1, 100, 60},  // any other value keeps it
  };
  for (const auto& c : cases) {
    fs::path written = compose(pngOf(c.w, c.h, 0.5), folder_ / "shot.jpg", c.orientation);
    ASSERT_FALSE(written.empty());
    int w = 0, h = 0;
    redAt(written.string(), 0, 0, &w, &h);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " orientation " << c.orientation;
    EXPECT_EQ(h, c.outH);
  }
}

TEST_F(Screenshot, WordMarkContrastsWithTheCornerBeneathIt) {
  // 400 x 300: shorter side 300, margin 6, mark 48 x 12 with its centre at (30, 288).
  fs::path onWhite = compose(pngOf(400, 300, 1.0), folder_ / "white.png", -1);
  fs::path onBlack = compose(pngOf(400, 300, 0.0), folder_ / "black.png", -1);
  ASSERT_FALSE(onWhite.empty());
  ASSERT_FALSE(onBlack.empty());
  // A black mark at half opacity darkens white; a white one lightens black.
  EXPECT_NEAR(redAt(onWhite.string(), 30, 288), 128, 3);
  EXPECT_NEAR(redAt(onBlack.string(), 30, 288), 127, 3);
  // Away from the mark the picture is untouched.
  EXPECT_EQ(redAt(onWhite.string(), 300, 100), 255);
  EXPECT_EQ(redAt(onBlack.string(), 300, 100), 0);
}

TEST_F(Screenshot, WrittenNameCarriesTheTemporaryStem) {
  fs::path written = compose(pngOf(50, 50, 0.3), folder_ / "shot.jpg", -1);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.parent_path(), folder_);
  EXPECT_TRUE(std::regex_match(written.filename().string(), std::regex("shot_qvs[0-9A-F]{4}\\.png")))
      << written;
  // The temporary file is gone; only the written file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(Screenshot, RefusedInputs) {
  const std::string png = pngOf(50, 50, 0.3);
  EXPECT_TRUE(compose(png, "shot.jpg", -1).empty());            // no folder in the target
  EXPECT_TRUE(compose("", folder_ / "e.png", -1).empty());
  EXPECT_TRUE(compose("not a picture", folder_ / "n.png", -1).empty());
  fs::path written;
  EXPECT_FALSE(HttpManager::composeScreenshotWithLogo(png, folder_ / "no-logo.png", folder_ / "x.png", written, -1));
}

TEST_F(Screenshot, DownloadedScreenshotIsSavedWithTheMark) {
  signIn();
  LocalService svc;
  HttpManagerOptions options = optionsFor(*svc);
  options.logoPath = logo_;
  // Two managers, so both downloads take thread 13: GLib's allocator, which the pictures are
  // decoded with, locks in ways the thread sanitizer cannot follow across threads.
  HttpManager first(options), second(options);
  WorkerThreads threads;
  svc->context().files().put("shot.png", pngOf(90, 160, 0.8));
  svc->context().files().put("bad.png", "garbage");

  Outcome good, bad;
  first.http_download_image(svc->origin() + "/files/shot.png", folder_ / "cloud.png", good.fileDone(),
                            good.failure(), true, 1);
  ASSERT_TRUE(good.done.waitFor(1));
  second.http_download_image(svc->origin() + "/files/bad.png", folder_ / "bad.png", bad.fileDone(),
                             bad.failure(), true, 1);
  ASSERT_TRUE(bad.done.waitFor(1));
  ASSERT_TRUE(good.succeeded);
  EXPECT_EQ(good.threadId, 13);
  int w = 0, h = 0;
  redAt(good.file.string(), 0, 0, &w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 90);
  EXPECT_EQ(bad.failureCode, -5);
  EXPECT_EQ(bad.failureMessage, L"截图保存失败，请检查图片、Logo资源及截图目录权限");
}

}  // namespace

namespace {

// The program's own word mark, as shipped beside the executable: a cloud screenshot downloaded
// and composed with it, end to end.
TEST(ShippedWordMark, ACloudScreenshotIsSavedWithIt) {
  signIn();
  LocalService svc;
  WorkerThreads threads;
  svc->context().files().put("shot.png", pngOf(320, 200, 0.2));
  HttpManagerOptions options = optionsFor(*svc);
  options.logoPath.clear();  // the program's own
  HttpManager manager(options);
  Outcome outcome;
  manager.http_download_image(svc->origin() + "/files/shot.png", options.screenshotDir / "cloud.png",
                              outcome.fileDone(), outcome.failure(), true, -1);
  ASSERT_TRUE(outcome.done.waitFor(1));
  ASSERT_FALSE(outcome.file.empty()) << "failure " << outcome.failureCode;
  // The mark is drawn light over the dark corner (lower left); the opposite corner is untouched.
  cairo_surface_t* shot = cairo_image_surface_create_from_png(outcome.file.c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(shot), 320);
  EXPECT_EQ(cairo_image_surface_get_height(shot), 200);
  auto red = [shot](int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot);
    return static_cast<int>((reinterpret_cast<const uint32_t*>(row)[x] >> 16) & 0xFF);
  };
  int brightest = 0;
  for (int x = 0; x < 100; ++x) {
    for (int y = 150; y < 200; ++y) brightest = std::max(brightest, red(x, y));
  }
  EXPECT_GT(brightest, red(319, 0) + 50);
  cairo_surface_destroy(shot);
}

}  // namespace
