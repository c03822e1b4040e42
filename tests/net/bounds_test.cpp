// What comes in is bounded: reply bodies and downloads stop at their caps (announced or not),
// only the schemes the addresses use are spoken, downloads reach their file only when whole,
// a server's text is cut before it is shown or logged, and one picture is fetched once however
// many controls ask for it at the same time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "net/reply_rules.h"
#include "net/server_text.h"
#include "net_test_support.h"
#include "service/request_log.h"
#include "test_images.h"

namespace {

using namespace net_test;
namespace fs = std::filesystem;

constexpr std::size_t kBoundsCap = 100000;

// The chunked test route announces no length; the file route does.
struct BodyRoute {
  const char* what;
  bool announced;
};
constexpr BodyRoute kBodyRoutes[] = {{"announced length", true}, {"no length announced", false}};

class Bounds : public ::testing::Test {
 protected:
  void SetUp() override {
    signIn();
    folder_ = dataHome() / "bounds" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  // The address of a body of size bytes: a stored file, or the chunked route.
  std::string bodyOf(std::size_t size, const BodyRoute& route, const std::string& bytes = {}) {
    if (!route.announced) return svc_->origin() + "/_test/chunked/" + std::to_string(size);
    const std::string name = "body-" + std::to_string(size) + ".bin";
    svc_->context().files().put(name, bytes.empty() ? std::string(size, 'b') : bytes);
    return svc_->origin() + "/files/" + name;
  }

  std::set<std::string> folderNames() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }

  static HttpManagerOptions cappedOptions(const service::Service& svc) {
    HttpManagerOptions options = optionsFor(svc);
    options.download.maxBodyBytes = kBoundsCap;
    options.image.maxBodyBytes = kBoundsCap;
    return options;
  }

  LocalService svc_;
  HttpManager manager_{cappedOptions(*svc_)};
  // Last, so the workers have finished every task before the manager goes.
  WorkerThreads threads_;
  fs::path folder_;
};

TEST_F(Bounds, TransportTakesABodyUpToItsCapAndNoMore) {
  for (const auto& route : kBodyRoutes) {
    for (std::size_t size : {kBoundsCap, kBoundsCap + 1}) {
      CurlOptions options;
      options.maxBodyBytes = kBoundsCap;
      CurlRequest request({}, options);
      std::string response;
      const int code = request.get(bodyOf(size, route), {}, response);
      if (size == kBoundsCap) {
        EXPECT_EQ(code, 0) << route.what;
        EXPECT_FALSE(request.bodyTooLarge()) << route.what;
        EXPECT_EQ(response.size(), kBoundsCap) << route.what;
      } else {
        EXPECT_NE(code, 0) << route.what;
        EXPECT_TRUE(request.bodyTooLarge()) << route.what;
        EXPECT_LE(response.size(), kBoundsCap) << route.what;
      }
    }
  }
}

// Every server address is https; remote pictures may be http. Nothing else is ever spoken.
TEST_F(Bounds, OnlyTheSchemesGivenAreSpoken) {
  const std::string port = std::to_string(svc_->port());
  struct Case {
    const char* url;
    std::string protocols;
  } cases[] = {
      {"http://127.0.0.1:", "https"},
      {"ftp://127.0.0.1:", "https"},
      {"file:///etc/hostname", "https"},
      {"ftp://127.0.0.1:", "http,https"},
      {"file:///etc/hostname", "http,https"},
  };
  for (const auto& c : cases) {
    CurlOptions options;
    options.protocols = c.protocols;
    CurlRequest request({}, options);
    std::string response;
    std::string url = c.url;
    if (url.back() == ':') url += port + "/files/x";
    EXPECT_EQ(request.get(url, {}, response), 1) << url << " over " << c.protocols;  // unsupported protocol
    EXPECT_TRUE(response.empty()) << url;
  }
}

TEST_F(Bounds, ReplyAtTheCapIsReadAndOneByteOverIsAMalformedReply) {
  HttpManager manager(optionsFor(*svc_));
  for (std::size_t size : {CurlOptions::kMaxReplyBytes, CurlOptions::kMaxReplyBytes + 1}) {
    const std::string frame = R"({"code":200,"msg":""})";
    std::string body = frame;
    body.insert(body.size() - 2, std::string(size - frame.size(), 'm'));
    ASSERT_EQ(body.size(), size);
    service::Switch sw;
    sw.body = body;
    svc_->context().switches().set("/quenvar/api/_test/echo", sw);
    Outcome outcome;
    manager.http_get(svc_->apiBaseUrl() + "/_test/echo", outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.done.waitFor(1));
    if (size == CurlOptions::kMaxReplyBytes) {
      EXPECT_TRUE(outcome.succeeded);
    } else {
      EXPECT_FALSE(outcome.succeeded);
      EXPECT_EQ(outcome.failureCode, -1);
      EXPECT_EQ(outcome.failureMessage, reply_text::kBadFormat);
    }
  }
  // The server answered: an oversized reply is not a network failure.
  EXPECT_FALSE(manager.isNetworkErrorActive());
}

TEST_F(Bounds, AServerMessageReachesTheCallerCut) {
  std::string huge;
  for (int i = 0; i < 1'000'000; ++i) huge += "错误";  // 6 MB
  service::Switch sw;
  sw.body = R"({"code":500,"msg":")" + huge + "\"}";
  svc_->context().switches().set("/quenvar/api/_test/echo", sw);
  Outcome outcome;
  manager_.http_get(svc_->apiBaseUrl() + "/_test/echo", outcome.success(), outcome.failure());
  ASSERT_TRUE(outcome.done.waitFor(1));
  EXPECT_EQ(outcome.failureCode, 500);
  ASSERT_EQ(outcome.failureMessage.size(), server_text::kMaxChars + 1);
  EXPECT_EQ(outcome.failureMessage.substr(0, 4), L"错误错误");
  EXPECT_EQ(outcome.failureMessage.back(), L'…');
}

TEST(ServerText, CutsAtCharactersNeverInsideOne) {
  const std::string exact(server_text::kMaxChars, 'a');
  EXPECT_EQ(server_text::cut(exact), exact);
  EXPECT_EQ(server_text::cut(exact + "b"), exact + "…");
  std::string wide;
  for (std::size_t i = 0; i < server_text::kMaxChars; ++i) wide += "字";
  EXPECT_EQ(server_text::cut(wide), wide);
  EXPECT_EQ(server_text::cut(wide + "字"), wide + "…");
  EXPECT_EQ(server_text::cut(""), "");
}

TEST_F(Bounds, DownloadAtTheCapArrivesAndOneByteOverKeepsTheOldFile) {
  const fs::path target = folder_ / "setup.bin";
  for (const auto& route : kBodyRoutes) {
    for (std::size_t size : {kBoundsCap, kBoundsCap + 1}) {
      std::ofstream(target, std::ios::trunc) << "previous";
      Outcome outcome;
      manager_.http_download(bodyOf(size, route), target, {}, outcome.fileDone(), outcome.failure());
      ASSERT_TRUE(outcome.done.waitFor(1));
      if (size == kBoundsCap) {
        EXPECT_TRUE(outcome.succeeded) << route.what;
        EXPECT_EQ(fs::file_size(target), kBoundsCap) << route.what;
      } else {
        EXPECT_FALSE(outcome.succeeded) << route.what;
        EXPECT_EQ(outcome.failureMessage, L"文件下载失败") << route.what;
        EXPECT_EQ(readFile(target), "previous") << route.what;
      }
      EXPECT_EQ(folderNames(), std::set<std::string>{"setup.bin"}) << route.what;
    }
  }
}

TEST_F(Bounds, PictureAtTheCapIsCachedAndOneByteOverIsRefused) {
  const std::string png = pngOf(20, 20, 0.5);
  const fs::path target = folder_ / "icon";
  for (std::size_t size : {kBoundsCap, kBoundsCap + 1}) {
    std::string bytes = png + std::string(size - png.size(), '\0');
    Outcome outcome;
    manager_.http_download_image(bodyOf(size, kBodyRoutes[0], bytes), target, outcome.fileDone(), outcome.failure(),
                                 false, -1);
    ASSERT_TRUE(outcome.done.waitFor(1));
    if (size == kBoundsCap) {
      EXPECT_TRUE(outcome.succeeded);
      EXPECT_TRUE(readFile(target) == bytes);
    } else {
      EXPECT_FALSE(outcome.succeeded);
      EXPECT_EQ(outcome.failureMessage, L"图片网络请求失败");
      EXPECT_EQ(fs::file_size(target), kBoundsCap);
    }
    EXPECT_EQ(folderNames(), std::set<std::string>{"icon"});
  }
}

// A disk that fills up mid-download (here: a file-size limit, which fails writes as a full
// disk does) ends the download as a write failure and leaves the old file.
TEST_F(Bounds, DownloadThatCannotBeWrittenWholeKeepsTheOldFile) {
  const fs::path target = folder_ / "setup.bin";
  std::ofstream(target) << "previous";
  const std::string url = bodyOf(kBoundsCap, kBodyRoutes[0]);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = before;
  limited.rlim_cur = kBoundsCap / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  Outcome outcome;
  manager_.http_download(url, target, {}, outcome.fileDone(), outcome.failure());
  const bool done = outcome.done.waitFor(1);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_TRUE(done);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.failureCode, -1);
  EXPECT_EQ(outcome.failureMessage, L"写入文件失败");
  EXPECT_EQ(readFile(target), "previous");
  EXPECT_EQ(folderNames(), std::set<std::string>{"setup.bin"});
}

// Many controls asking for one picture while it downloads make one request, and every one of
// them is answered; a later ask after it is cached is the caller's cache hit.
TEST_F(Bounds, OnePictureIsFetchedOnceForEveryoneWaitingForIt) {
  svc_->context().files().put("type.png", pngOf(16, 16, 0.2));
  service::Switch slow;
  slow.delay = std::chrono::milliseconds(300);
  svc_->context().switches().set("/files/type.png", slow);
  svc_->context().store<service::RequestLog>().clear();
  constexpr int kAsks = 40;
  Outcome outcomes[kAsks];
  for (auto& outcome : outcomes) {
    manager_.http_download_image(svc_->origin() + "/files/type.png", folder_ / "type", outcome.fileDone(),
                                 outcome.failure(), false, -1);
  }
  for (auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.done.waitFor(1));
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.file, folder_ / "type");
  }
  int fetched = 0;
  for (const auto& request : svc_->context().store<service::RequestLog>().all()) {
    if (request.path == "/files/type.png") ++fetched;
  }
  EXPECT_EQ(fetched, 1);

  // Once it is over, a new ask fetches again (the address is free).
  Outcome later;
  manager_.http_download_image(svc_->origin() + "/files/type.png", folder_ / "type", later.fileDone(),
                               later.failure(), false, -1);
  ASSERT_TRUE(later.done.waitFor(1));
  EXPECT_TRUE(later.succeeded);
}

}  // namespace
