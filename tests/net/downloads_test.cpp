// File and picture downloads against the local service's file route.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "net_test_support.h"
#include "test_images.h"

namespace {

using namespace net_test;
namespace fs = std::filesystem;

// Fixture for downloads that run on worker threads and report through an Outcome. The service is
// declared before the manager because the manager's options read its address, and members are
// built in order of declaration.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    signIn();
    // One folder per test, named after it, so expectOnly never sees files from another test.
    folder_ = dataHome() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
    payload_.resize(300000);
    // Byte values run 0, 31, 62 up to 248, then 28 (9 * 31 = 279, less 251), and repeat every 251
    // bytes. They include zero and line-end bytes, so a file cut at a zero or written in text form
    // would differ.
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<char>(i * 31 % 251);
    svc_->context().files().put("pkg.bin", payload_);
  }

  // Starts a download and blocks until its success or failure callback arrives; progress calls do
  // not end the wait. Outcome's signal never resets its count, so each call needs a fresh Outcome.
  // The ASSERT leaves only this helper, not the test that called it.
  void download(const std::string& name, const fs::path& target, Outcome& outcome,
                HttpManager* manager = nullptr) {
    (manager ? *manager : manager_)
        .http_download(svc_->origin() + "/files/" + name, target, outcome.progressSeen(),
                       outcome.fileDone(), outcome.failure());
    ASSERT_TRUE(outcome.done.waitFor(1));
  }

  // The picture counterpart of download(): no progress callback, and the same wait for one final
  // callback on a fresh Outcome.
  void image(const std::string& name, const fs::path& target, Outcome& outcome) {
    manager_.http_download_image(svc_->origin() + "/files/" + name, target, outcome.fileDone(),
                                 outcome.failure(), false, -1);
    ASSERT_TRUE(outcome.done.waitFor(1));
  }

  // Only the named files are in the folder: no temporary leftovers.
  void expectOnly(std::initializer_list<const char*> names) {
    // Compares whole sets of names, so a missing file fails the check just as an extra one does.
    // Order does not matter.
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(folder_)) present.insert(entry.path().filename().string());
    EXPECT_EQ(present, std::set<std::string>(names.begin(), names.end()));
  }

  LocalService svc_;
  HttpManager manager_{optionsFor(*svc_)};
  // Last, so the workers have finished every task before the manager goes.
  WorkerThreads threads_;
  fs::path folder_;
  std::string payload_;
};

// download() waits for the end, so the two transfers run one after the other and the thread ids
// show the rotation itself: 13 for the first, 14 for the second.
TEST_F(Downloads, FileArrivesWithProgressOnAlternatingThreads) {
  Outcome first, second;
  download("pkg.bin", folder_ / "a.bin", first);
  download("pkg.bin", folder_ / "b.bin", second);
  EXPECT_TRUE(first.succeeded);
  EXPECT_EQ(first.file, folder_ / "a.bin");
  EXPECT_TRUE(readFile(folder_ / "a.bin") == payload_);
  ASSERT_FALSE(first.progress.empty());
  EXPECT_EQ(first.progress.back(), 100);
  EXPECT_EQ(first.threadId, 13);
  EXPECT_EQ(second.threadId, 14);
  expectOnly({"a.bin", "b.bin"});
}

// A body of zero bytes is a success and must still create the target.
TEST_F(Downloads, EmptyBodyWritesAnEmptyFile) {
  svc_->context().files().put("empty.bin", "");
  Outcome outcome;
  download("empty.bin", folder_ / "empty.bin", outcome);
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_TRUE(fs::exists(folder_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(folder_ / "empty.bin"), 0u);
}

// A failed download reports failure and leaves what the target held before.
TEST_F(Downloads, FailuresKeepTheOldFile) {
  const fs::path target = folder_ / "pkg.bin";
  // The temporary stream is destroyed at the end of the statement, so the old content is flushed
  // and closed before the first download starts.
  std::ofstream(target) << "previous";
  struct Case {
    const char* what;
    std::optional<service::Switch> sw;
    // The expected failure code: the HTTP status when the exchange was completed, or libcurl's
    // code when it was not. 18 is CURLE_PARTIAL_FILE.
    int code;
  } cases[] = {
      {"missing file", std::nullopt, 404},
      {"server error", service::Switch{{}, 500, std::string("oops"), "text/plain", false, 0}, 500},
      {"cut connection", service::Switch{{}, 0, std::nullopt, "", true, 1000}, 18},
  };
  for (const auto& c : cases) {
    // Switches stay set until cleared; without this, one case's answer would carry over into the
    // next.
    svc_->context().switches().clearAll();
    if (c.sw) svc_->context().switches().set("/files/pkg.bin", *c.sw);
    Outcome outcome;
    // The 404 case needs no switch: it asks for a name that was never put into the service.
    download(c.code == 404 ? "absent.bin" : "pkg.bin", target, outcome);
    EXPECT_FALSE(outcome.succeeded) << c.what;
    EXPECT_EQ(outcome.failureCode, c.code) << c.what;
    EXPECT_EQ(outcome.failureMessage, L"文件下载失败") << c.what;
    EXPECT_EQ(readFile(target), "previous") << c.what;
  }
  expectOnly({"pkg.bin"});
  // Not even the cut connection raises the network notice here, although a cut API request does.
  EXPECT_FALSE(manager_.isNetworkErrorActive());
}

TEST_F(Downloads, UnwritableTargetIsAWriteFailure) {
  Outcome outcome;
  // The parent folder does not exist and the download does not create it. The -1 is the manager's
  // own code, neither an HTTP status nor a libcurl one.
  download("pkg.bin", folder_ / "no-such-folder" / "pkg.bin", outcome);
  EXPECT_EQ(outcome.failureCode, -1);
  EXPECT_EQ(outcome.failureMessage, L"写入文件失败");
}

// Downloads keep their own time-out: a download slower than the API limit still arrives,
// and one slower than the download limit fails with libcurl's time-out.
TEST_F(Downloads, DownloadsHaveTheirOwnTimeOut) {
  service::Switch slow;
  slow.delay = std::chrono::milliseconds(400);
  svc_->context().switches().set("/files/pkg.bin", slow);

  HttpManagerOptions patient = optionsFor(*svc_);
  // The API limit of 150 ms is below the 400 ms delay, so this download could not succeed if it
  // were held to that limit.
  patient.api.totalTimeout = std::chrono::milliseconds(150);
  HttpManager tightApi(patient);
  Outcome arrives;
  download("pkg.bin", folder_ / "slow.bin", arrives, &tightApi);
  EXPECT_TRUE(arrives.succeeded);

  HttpManagerOptions impatient = optionsFor(*svc_);
  // Now the download limit is the short one: 150 ms against 400 ms gives 28, and no target file
  // may appear.
  impatient.download.totalTimeout = std::chrono::milliseconds(150);
  HttpManager tightDownload(impatient);
  Outcome times;
  download("pkg.bin", folder_ / "late.bin", times, &tightDownload);
  EXPECT_EQ(times.failureCode, 28);
  EXPECT_FALSE(fs::exists(folder_ / "late.bin"));
}

// The leading bytes decide, not the file name or a full decode. Four bytes of PNG signature are
// enough (d.png) and three are not (g.png). For JPEG the fourth byte counts too: E0 and E1 pass,
// DB is refused with -4.
TEST_F(Downloads, ImageCacheAcceptsOnlyPngAndJpeg) {
  const std::string png = pngOf(8, 8, 0.5);
  struct Case {
    const char* name;
    // A hex escape takes in every hex digit that follows, so "\xE1" and "exif" are separate
    // literals: joined, the 'e' would become part of the escape.
    std::string body;
    int code;  // 0: written
  } cases[] = {
      {"a.png", png, 0},
      {"b.jpg", std::string("\xFF\xD8\xFF\xE0jfif", 8), 0},
      {"c.jpg", std::string("\xFF\xD8\xFF\xE1" "exif", 8), 0},
      {"d.png", std::string("\x89PNG", 4), 0},
      {"e.jpg", std::string("\xFF\xD8\xFF\xDBquant", 9), -4},
      {"f.gif", "GIF89a....", -4},
      {"g.png", std::string("\x89PN", 3), -4},
  };
  for (const auto& c : cases) {
    svc_->context().files().put(c.name, c.body);
    Outcome outcome;
    image(c.name, folder_ / c.name, outcome);
    if (c.code == 0) {
      EXPECT_TRUE(outcome.succeeded) << c.name;
      EXPECT_EQ(outcome.file, folder_ / c.name);
      EXPECT_TRUE(readFile(folder_ / c.name) == c.body) << c.name;
    } else {
      EXPECT_EQ(outcome.failureCode, c.code) << c.name;
      EXPECT_EQ(outcome.failureMessage, L"图片响应格式不支持或内容无效") << c.name;
      EXPECT_FALSE(fs::exists(folder_ / c.name)) << c.name;
    }
  }
}

// What the cache holds stays usable when a later fetch of the same picture goes wrong.
TEST_F(Downloads, CachedPictureSurvivesABadRefetch) {
  const std::string png = pngOf(8, 8, 0.2);
  svc_->context().files().put("avatar.png", png);
  const fs::path cached = folder_ / "avatar.png";
  Outcome first;
  image("avatar.png", cached, first);
  // The cases below compare against this cached copy, so going on without it would prove nothing.
  ASSERT_TRUE(first.succeeded);

  // The 404 case sends a body with a PNG signature and still expects 404, so the status decides
  // before the content does. The HTML case has a good status and fails on its content with -4.
  struct Case {
    const char* what;
    service::Switch sw;
    int code;
    const wchar_t* message;
  } cases[] = {
      {"not an image", service::Switch{{}, 200, std::string("<html>"), "text/html", false, 0}, -4,
       L"图片响应格式不支持或内容无效"},
      {"error status", service::Switch{{}, 404, std::string("\x89PNG....", 8), "image/png", false, 0}, 404,
       L"图片网络请求失败"},
      {"cut transfer", service::Switch{{}, 0, std::nullopt, "", true, 10}, 18, L"图片网络请求失败"},
  };
  for (const auto& c : cases) {
    // Setting the same path again replaces the previous case's switch, so nothing has to be
    // cleared in between.
    svc_->context().switches().set("/files/avatar.png", c.sw);
    Outcome outcome;
    image("avatar.png", cached, outcome);
    EXPECT_EQ(outcome.failureCode, c.code) << c.what;
    EXPECT_EQ(outcome.failureMessage, c.message) << c.what;
    EXPECT_TRUE(readFile(cached) == png) << c.what;
  }
  expectOnly({"avatar.png"});
}

TEST_F(Downloads, ImageTargetThatCannotBeCreated) {
  // A valid picture, so the -2 can only come from the target. Pictures use this code where plain
  // files report -1.
  svc_->context().files().put("a.png", pngOf(4, 4, 0.5));
  Outcome outcome;
  image("a.png", folder_ / "missing" / "a.png", outcome);
  EXPECT_EQ(outcome.failureCode, -2);
  EXPECT_EQ(outcome.failureMessage, L"图片缓存打开失败");
}

}  // namespace
