// The remote image control: pictures from the local service through the cache folder, local
// paths, the aspect-fit geometry and auto width, and the high-quality bitmap's reuse.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/app_environment.h"
#include "core/text_encoding.h"
#include "devices/http_image.h"
#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/render.h"
#include "platform/kit/window.h"
#include "service/request_log.h"
#include "service/service.h"
#include "tests/support/deadline.h"
#include "tests/support/id_thread.h"
#include "tests/support/process_data_home.h"

namespace {

using namespace std::chrono_literals;

// Follows a picture source through HttpImage until it is painted. A web address is downloaded into
// the cache folder and the cache file then becomes the control's background image, while a local
// path is used directly. Downloads finish away from the test thread, so a test pumps the UI queue
// with runUntil before it looks at the control. The service's request log shows whether a download
// took place, and the painted alpha values show where the picture landed.
const std::filesystem::path kImageHome = test_support::processDataHome("kavo-shell-test");

using test_support::IdThread;

// A solid PNG of that size.
std::string pngBytes(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // The three-value source is fully opaque, so a painted row reads alpha 255 and an untouched one
  // 0.
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        // Cairo may deliver the file in several pieces, so each call appends to the string.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

class HttpImage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id : {13, 14}) {
      downloads_.push_back(std::make_unique<IdThread>(id));
      // The threads run before the first image is given a source.
      downloads_.back()->Start();
    }
    service_ = std::make_unique<service::Service>();
    ASSERT_TRUE(service_->start());
    ui::headless::UseHeadlessBackend();
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    // Without the variable the resources are looked for under the current directory.
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source ? source : ".") + "/resources/"), nullptr, false);
    window_ = std::make_unique<ui::Window>();
    window_->Create(nullptr, L"images", WS_POPUP, 0, {0, 0, 400, 300});
    root_ = new ui::Box();
    window_->AttachDialog(root_);
    // A file left by an earlier test would be taken as a cache hit and upset the counts of fetches
    // and files.
    std::filesystem::remove_all(AppEnvironment::instance().cacheDir());
  }
  void TearDown() override {
    window_->DestroyWindow();
    window_.reset();
    // Work already queued for the UI thread runs after the window is gone but while the toolkit is
    // still up; the service and the download threads follow last.
    ui_.RunUntilIdle();
    ui::GlobalManager::Shutdown();
    service_->stop();
    downloads_.clear();
  }

  ui::HttpImage* addImage(int width, int height) {
    auto* image = new ui::HttpImage();
    image->SetFixedWidth(width);
    image->SetFixedHeight(height);
    // The image joins the tree without a layout; tests that need its position call ArrangeAll.
    root_->Add(image);
    return image;
  }
  std::string serve(const std::string& name, const std::string& bytes) {
    service_->context().files().put(name, bytes);
    return service_->origin() + "/files/" + name;
  }
  int fetches(const std::string& name) const {
    int n = 0;
    // Adds 1 for each logged request whose path matches exactly, so other files do not count.
    for (const auto& r : service_->context().store<service::RequestLog>().all()) n += r.path == "/files/" + name;
    return n;
  }
  std::string writeLocal(const std::string& relative, const std::string& bytes) {
    const auto path = kImageHome / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = test_support::deadlineIn(timeout);
    while (true) {
      ui_.RunUntilIdle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The pause leaves time for the download threads, whose results the next RunUntilIdle picks
      // up.
      std::this_thread::sleep_for(2ms);
    }
  }
  // Paints the control alone into a surface of its size; returns the alpha of each row's middle.
  static std::vector<int> columnAlphas(ui::HttpImage* image, int x) {
    const ui::UiRect rc = image->GetPos();
    // The control paints at its position in the window, so the surface reaches from the origin to
    // its right and bottom edges and is not just its own size.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rc.right, rc.bottom);
    cairo_t* cr = cairo_create(surface);
    auto render = ui::CreateRenderContext(cr);
    image->PaintBkImage(render.get());
    cairo_surface_flush(surface);
    std::vector<int> alphas;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // With four bytes per pixel, alpha is the byte at offset 3 on a little-endian machine. For x =
    // 50 and a left edge of 0 that is byte 203 of the row.
    for (int y = rc.top; y < rc.bottom; ++y) alphas.push_back(data[y * stride + (rc.left + x) * 4 + 3]);
    // The render context was made over cr, so it is released first.
    render.reset();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return alphas;
  }

  // Declared first and so destroyed last, after the window and the threads.
  ui::headless::UiThread ui_;
  std::vector<std::unique_ptr<IdThread>> downloads_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<ui::Window> window_;
  ui::Box* root_ = nullptr;
};

TEST_F(HttpImage, OnlyHttpAndHttpsAddressesAreWebAddresses) {
  EXPECT_TRUE(ui::HttpImage::isHttpUrl(L"http://host/a.png"));
  EXPECT_TRUE(ui::HttpImage::isHttpUrl(L"https://host/a.png"));
  // The scheme has to stand at the start: here "http" is only a folder name, and "httpdocs" below
  // begins with the letters but lacks "://".
  EXPECT_FALSE(ui::HttpImage::isHttpUrl(L"/home/user/http/a.png"));
  EXPECT_FALSE(ui::HttpImage::isHttpUrl(L"httpdocs/a.png"));
  EXPECT_FALSE(ui::HttpImage::isHttpUrl(L"qv_icons/install_file_package.svg"));
}

TEST_F(HttpImage, AWebPictureIsFetchedOnceAndThenReadFromTheCache) {
  const std::string url = serve("a.png", pngBytes(20, 10));
  auto* image = addImage(100, 100);
  image->SetImageUrl(ui::Utf8ToWide(url));
  const std::wstring cache = ui::HttpImage::cacheFileFor(ui::Utf8ToWide(url));
  // The background turns into the cache path only when the download has come through, so this
  // doubles as the wait for it.
  ASSERT_TRUE(runUntil([&] { return image->GetBkImage() == cache; }));
  EXPECT_EQ(fetches("a.png"), 1);
  // No partial file is left beside the cache file.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(AppEnvironment::instance().cacheDir())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);

  // The same source again starts nothing, even with the cache file gone.
  std::filesystem::remove(ui::WideToUtf8(cache));
  image->SetImageUrl(ui::Utf8ToWide(url));
  // Nothing is awaited here; the 200 ms give an unwanted request time to reach the log.
  runUntil([] { return false; }, 200ms);
  EXPECT_EQ(fetches("a.png"), 1);

  // Another control finds the cache file.
  serve("a.png", pngBytes(20, 10));
  // This control is new and the cache file was removed, so it has to download again, which is the
  // second fetch.
  auto* first = addImage(50, 50);
  first->SetImageUrl(ui::Utf8ToWide(url));
  ASSERT_TRUE(runUntil([&] { return first->GetBkImage() == cache; }));
  auto* second = addImage(50, 50);
  second->SetImageUrl(ui::Utf8ToWide(url));
  // Checked without pumping the UI queue: a cache hit is shown within SetImageUrl itself.
  EXPECT_EQ(second->GetBkImage(), cache);
  EXPECT_EQ(fetches("a.png"), 2);
}

TEST_F(HttpImage, ALateDownloadOfAnEarlierSourceLeavesTheNewerPicture) {
  const std::string slow = serve("slow.png", pngBytes(10, 10));
  const std::string fast = serve("fast.png", pngBytes(10, 10));
  service::Switch delay;
  // Holds the first answer back for 600 ms, so the second source is set while the first is still
  // on its way.
  delay.delay = 600ms;
  service_->context().switches().set("/files/slow.png", delay);
  auto* image = addImage(40, 40);
  image->SetImageUrl(ui::Utf8ToWide(slow));
  image->SetImageUrl(ui::Utf8ToWide(fast));
  const std::wstring fastCache = ui::HttpImage::cacheFileFor(ui::Utf8ToWide(fast));
  const std::wstring slowCache = ui::HttpImage::cacheFileFor(ui::Utf8ToWide(slow));
  // The late download must really have finished, or the last check would pass without testing it.
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(ui::WideToUtf8(slowCache)); }));
  // Gives the UI thread time to handle the finished download, which is when it could replace the
  // newer picture.
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(image->GetBkImage(), fastCache);
}

TEST_F(HttpImage, ALocalPathIsShownAsItIsEvenInAFolderNamedHttp) {
  const std::string local = writeLocal("http/pic.png", pngBytes(30, 10));
  auto* image = addImage(30, 10);
  image->SetImageUrl(ui::Utf8ToWide(local));
  // A local path needs no wait, and no cache path takes its place.
  EXPECT_EQ(image->GetBkImage(), ui::Utf8ToWide(local));
}

TEST_F(HttpImage, AspectFitKeepsThePicturesShapeInTheMiddle) {
  const std::string local = writeLocal("wide.png", pngBytes(200, 100));
  auto* image = addImage(100, 100);
  image->SetAttribute(L"aspectfit", L"true");
  image->SetImageUrl(ui::Utf8ToWide(local));
  // The control has no position to paint at until the layout has run.
  window_->ArrangeAll();
  const std::vector<int> alphas = columnAlphas(image, 50);
  ASSERT_EQ(alphas.size(), 100u);
  // 200x100 fitted into 100x100 is scaled by 0.5 to 100x50. The 50 spare rows are split evenly, so
  // the picture covers rows 25 to 74.
  EXPECT_EQ(alphas[24], 0);
  EXPECT_EQ(alphas[25], 255);
  EXPECT_EQ(alphas[74], 255);
  EXPECT_EQ(alphas[75], 0);
  EXPECT_EQ(columnAlphas(image, 0)[50], 255);  // full width: x offset 0
}

TEST_F(HttpImage, AutoWidthFollowsThePictureUpToItsLimit) {
  struct Case {
    int width;
    int height;
    // At height 40 the 300x100 picture would be 120 wide and is held to the control's 100; the
    // 60x100 one becomes 60 * 40 / 100 = 24.
    int expected;
  } cases[] = {{300, 100, 100}, {60, 100, 24}};
  for (const Case& c : cases) {
    // The width in the name gives each case its own file, so no picture of the other case can be
    // reused.
    const std::string local = writeLocal("auto" + std::to_string(c.width) + ".png", pngBytes(c.width, c.height));
    auto* image = addImage(100, 40);
    image->SetAttribute(L"aspectautowidth", L"true");
    image->SetImageUrl(ui::Utf8ToWide(local));
    // The width is already set when SetImageUrl returns, so no layout is needed before this check.
    EXPECT_EQ(image->GetFixedWidth(), c.expected) << c.width << "x" << c.height;
  }
}

TEST_F(HttpImage, TheHighQualityBitmapIsMadeOncePerSize) {
  const std::string local = writeLocal("hq.png", pngBytes(200, 100));
  auto* image = addImage(100, 100);
  image->SetAttribute(L"aspectfit", L"true");
  image->SetAttribute(L"aspecthighquality", L"true");
  image->SetImageUrl(ui::Utf8ToWide(local));
  window_->ArrangeAll();
  // The scaled bitmap is made while painting, so one paint has to come before it is asked for.
  columnAlphas(image, 50);
  const ui::ImageInfo* made = image->scaledBitmap();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetWidth(), 100);
  EXPECT_EQ(made->GetHeight(), 50);
  const std::vector<int> alphas = columnAlphas(image, 50);
  // The same pointer after a second paint at the same size means that the bitmap was reused.
  EXPECT_EQ(image->scaledBitmap(), made);
  EXPECT_EQ(alphas[24], 0);
  EXPECT_EQ(alphas[50], 255);

  image->SetFixedWidth(60);
  window_->ArrangeAll();
  // The new width of 60 makes the old bitmap unfit, and this paint replaces it with one 60 wide.
  columnAlphas(image, 30);
  ASSERT_NE(image->scaledBitmap(), nullptr);
  EXPECT_EQ(image->scaledBitmap()->GetWidth(), 60);
  // Setting the attribute drops the bitmap even when its value stays the same; the next paint
  // would have to make a new one.
  image->SetAttribute(L"aspecthighquality", L"true");
  EXPECT_EQ(image->scaledBitmap(), nullptr);
}

}  // namespace
