// The picture control against the local service over HTTPS: downloads into the temporary folder
// under the address's MD5, the cache switch, retries after a failure, skin-folder pictures and
// the turn.
#include <cairo.h>

#include <filesystem>
#include <fstream>

#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/win/gdiplus.h"
#include "service/request_log.h"
#include "service/service.h"
#include "tests/support/id_thread.h"
#include "video/video_image.h"
#include "video_test_support.h"

namespace video_test {
namespace {

using test_support::IdThread;

std::string pngOf(int width, int height) {
  auto pixels = quadrantPicture(width, height);
  // Cairo works on the caller's pixels without copying them, so the vector must outlive the
  // surface. RGB24 takes four bytes a pixel and ignores the fourth, hence the stride of width * 4.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, width, height, width * 4);
  std::string png;
  // Cairo may hand over the PNG in several pieces, so each call appends.
  cairo_surface_write_to_png_stream(surface, [](void* out, const unsigned char* data, unsigned int size) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), size);
    return CAIRO_STATUS_SUCCESS;
  }, &png);
  cairo_surface_destroy(surface);
  return png;
}

// Runs the local service and two id threads around each test. TearDown ends the threads before it
// stops the service, and the base fixture goes last.
class VideoImageTest : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    for (int id : {13, 14}) {
      threads_.push_back(std::make_unique<IdThread>(id));
      threads_.back()->Start();
    }
    ASSERT_TRUE(service_.start());
    service_.context().files().put("card.png", pngOf(80, 160));
    // The service's port may come round again: no picture of an earlier test is in the way.
    std::filesystem::remove_all(AppEnvironment::instance().tmpDir());
    // The removal above takes the folder itself too, so it is made again, empty; one test counts
    // the files in it.
    std::filesystem::create_directories(AppEnvironment::instance().tmpDir());
  }
  void TearDown() override {
    threads_.clear();
    service_.stop();
    VideoTest::TearDown();
  }
  std::string address(const std::string& name) const { return service_.origin() + "/files/" + name; }
  // Counts logged requests for the path, whether or not they were answered with a file: a failed
  // try followed by a good one gives 2.
  int downloadsOf(const std::string& name) {
    int n = 0;
    for (const auto& r : service_.context().store<service::RequestLog>().all()) n += r.path == "/files/" + name;
    return n;
  }
  // Runs the UI loop before each look at the condition, so that work posted to the UI thread gets
  // done while the test waits.
  bool pumpUntil(const std::function<bool()>& done) {
    return waitUntil([&] {
      ui_->RunUntilIdle();
      return done();
    });
  }
  // A GDI+ bitmap object can exist although its data failed to load, so the status is asked as
  // well as the pointer.
  bool loaded(const ui::VideoImage& image) {
    return !image.downloading() && image.picture() && image.picture()->GetLastStatus() == Gdiplus::Ok;
  }

  service::Service service_;
  std::vector<std::unique_ptr<IdThread>> threads_;
};

TEST_F(VideoImageTest, CachedAddressIsDownloadedOnceAndServedFromTheTemporaryFolder) {
  const std::string url = address("card.png");
  ui::VideoImage image;
  image.SetPos({0, 0, 100, 200});
  image.SetAttribute(L"url", ui::Utf8ToWide(url));
  EXPECT_TRUE(image.downloading());
  ASSERT_TRUE(pumpUntil([&] { return loaded(image); }));
  EXPECT_TRUE(std::filesystem::exists(AppEnvironment::instance().tmpDir() / Md5HexOfString(url)));
  image.SetAttribute(L"url", ui::Utf8ToWide(url));
  EXPECT_FALSE(image.downloading());

  // A second control has no picture of its own yet. It is loaded at once, without pumping, so the
  // picture comes from the file.
  ui::VideoImage again;
  again.SetAttribute(L"url", ui::Utf8ToWide(url));
  EXPECT_FALSE(again.downloading());
  EXPECT_TRUE(loaded(again));
  EXPECT_EQ(downloadsOf("card.png"), 1);
}

TEST_F(VideoImageTest, WithoutCacheEveryRequestDownloadsIntoANewFile) {
  const std::string url = address("card.png");
  ui::VideoImage image;
  image.SetAttribute(L"cache", L"TRUE");  // only "true" keeps the cache
  for (int i = 0; i < 2; ++i) {
    // The held clock moves on by 1000 microseconds, so the two requests are not made at the same
    // instant.
    at(i * 1000);
    image.SetAttribute(L"url", ui::Utf8ToWide(url));
    ASSERT_TRUE(pumpUntil([&] { return loaded(image); }));
  }
  EXPECT_EQ(downloadsOf("card.png"), 2);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(AppEnvironment::instance().tmpDir())) {
    const std::string name = entry.path().filename().string();
    // An MD5 is 32 hex digits. A longer name starting with it is an uncached download; the plain
    // cache name, exactly 32 long, is not counted.
    files += name.rfind(Md5HexOfString(url), 0) == 0 && name.size() > 32;
  }
  EXPECT_EQ(files, 2);
}

TEST_F(VideoImageTest, FailedDownloadIsTriedAgainWhenAskedAgain) {
  const std::string url = address("late.png");
  ui::VideoImage image;
  image.SetAttribute(L"url", ui::Utf8ToWide(url));
  ASSERT_TRUE(pumpUntil([&] { return !image.downloading(); }));
  // The service has no such file yet, so the download ends without a picture.
  EXPECT_EQ(image.picture(), nullptr);
  service_.context().files().put("late.png", pngOf(40, 40));
  // The same address as before: it is skipped only when its picture was loaded, so the failure
  // must not count as done.
  image.SetAttribute(L"url", ui::Utf8ToWide(url));
  EXPECT_TRUE(image.downloading());
  ASSERT_TRUE(pumpUntil([&] { return loaded(image); }));
  EXPECT_EQ(downloadsOf("late.png"), 2);
}

TEST_F(VideoImageTest, SkinFileWithHttpInItsNameIsReadFromTheSkinFolder) {
  const auto folder = AppEnvironment::instance().programDir() / "resources" / "themes" / "default" / "kavo";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // control reads it.
  std::ofstream(folder / "http_card.png", std::ios::binary) << pngOf(20, 40);
  ui::VideoImage image;
  image.SetAttribute(L"url", L"http_card.png");
  EXPECT_FALSE(image.downloading());
  EXPECT_TRUE(loaded(image));
  // SetUp empties only the temporary folder, so the test removes its file from the program folder
  // itself.
  std::filesystem::remove(folder / "http_card.png");
}

TEST_F(VideoImageTest, RotateTurnsThePictureAndBackWithoutReloading) {
  ui::VideoImage image;
  image.SetPos({0, 0, 120, 120});
  image.SetAttribute(L"url", ui::Utf8ToWide(address("card.png")));
  ASSERT_TRUE(pumpUntil([&] { return loaded(image); }));
  // Kept to compare at the end: the same pointer after the turns shows that the picture was not
  // loaded again.
  const Gdiplus::Bitmap* picture = image.picture();
  EXPECT_TRUE(quadrantsNear(paint(image).quadrantsIn({0, 0, 120, 120}), kUpright));

  // The leading space is accepted. The applied turn is not the attribute's number: 90 gives 270
  // here, and 180 below gives 0, the upright picture.
  image.SetAttribute(L"rotate", L" 90");
  EXPECT_TRUE(quadrantsNear(paint(image).quadrantsIn({0, 0, 120, 120}), kTurned270));
  EXPECT_EQ(image.appliedRotation(), 270);
  image.SetAttribute(L"rotate", L"abc");  // no number: unchanged
  EXPECT_TRUE(quadrantsNear(paint(image).quadrantsIn({0, 0, 120, 120}), kTurned270));
  image.SetAttribute(L"rotate", L"180");
  EXPECT_TRUE(quadrantsNear(paint(image).quadrantsIn({0, 0, 120, 120}), kUpright));
  EXPECT_EQ(image.appliedRotation(), 0);
  EXPECT_EQ(image.picture(), picture);
  EXPECT_EQ(downloadsOf("card.png"), 1);
}

}  // namespace
}  // namespace video_test
