// The upload manager end to end against the local service and its object storage: the job's
// requests, transfers and notices, the file classification, real packages built with aapt2,
// and macro uploads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/apk_helpers.h"
#include "core/crypto_utils.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "net/curl_request.h"
#include "net/upload_manager.h"
#include "ops_fixture.h"
#include "platform/win/process.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;
using ops_test::Notice;

// Goes in front of an icon's object key to form its iconUrl. The tests compare it as text and
// fetch nothing from it.
constexpr const char* kImageHost = "https://img.kavo.test";
const std::wstring kUploading = L"文件上传中...";
const std::wstring kUploadFailed = L"文件上传OSS失败";
const std::wstring kInstalling = L"文件上传成功,正在发布指令";

// Inside this namespace the fixture's name hides the manager's, so the class under test is written
// ::UploadManager. Tests call uploadJob when the job should be over on return, and addUploadTask
// when it should run from the queue, which then needs runUntil.
class UploadManager : public ops_test::OpsServiceTest {
 protected:
  // The manager gets a bare pointer to the fixture's http_ and must not outlive it. Each test
  // keeps the manager in a local variable, so it is gone before TearDown.
  std::unique_ptr<::UploadManager> makeManager() {
    UploadManagerOptions options;
    options.http = http_.get();
    options.apiBase = service_->apiBaseUrl();
    options.imageHost = kImageHost;
    return std::make_unique<::UploadManager>(options);
  }
  // What the phones have installed, with size, digest and error, as opposed to the requests that
  // asked for it.
  Json::Value installs() { return testGet("/_test/pad-tasks")["installs"]; }
  // The tasks of the last install request.
  Json::Value lastTasks() {
    const Json::Value requests = testGet("/_test/pad-tasks")["requests"];
    return requests.empty() ? Json::Value() : requests[requests.size() - 1];
  }
  // Returns the parsed body of the newest request to that path. With none sent the value stays
  // null, whose members read as empty text or 0, so a comparison fails instead of crashing.
  Json::Value lastBody(const std::string& apiPath) {
    auto sent = requests(api(apiPath));
    Json::Value body;
    if (!sent.empty()) parseJsonString(sent.back().body, body);
    return body;
  }
  // A small package built by aapt2 from a manifest and an icon (a PNG, or an XML drawable).
  std::filesystem::path buildPackage(const std::string& name, bool xmlIcon) {
    const auto root = dir_ / (name + "-src");
    // The folder must agree with the icon reference in the manifest below: @drawable/icon for the
    // XML, @mipmap/icon for the PNG.
    const auto res = root / "res" / (xmlIcon ? "drawable" : "mipmap");
    std::filesystem::create_directories(res);
    if (xmlIcon) {
      std::ofstream(res / "icon.xml")
          << "<vector xmlns:android=\"http://schemas.android.com/apk/res/android\" android:width=\"24dp\" "
             "android:height=\"24dp\" android:viewportWidth=\"24\" android:viewportHeight=\"24\">"
             "<path android:fillColor=\"#FF0000\" android:pathData=\"M0,0h24v24h-24z\"/></vector>";
    } else {
      std::ofstream(res / "icon.png", std::ios::binary) << redPng();
    }
    // The stream is a temporary that closes at the end of the statement, so the manifest is
    // complete on disk before aapt2 reads it. The icon files above rely on the same.
    std::ofstream(root / "AndroidManifest.xml")
        << "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"com.kavo.game\" "
           "android:versionCode=\"7\" android:versionName=\"1.2.3\"><application android:label=\"Game\" "
           "android:icon=\"@" << (xmlIcon ? "drawable" : "mipmap") << "/icon\"/></manifest>";
    const auto compiled = root / "compiled.zip";
    const auto apk = dir_ / name;
    // aapt2 works in two steps: compile turns the res folder into compiled.zip, and link joins
    // that with the manifest into the package. The -I package of the link step is where the
    // android: names are resolved.
    auto step = win::RunProcess({"aapt2", "compile", "-o", compiled.string(), "--dir", (root / "res").string()}, 60s);
    EXPECT_TRUE(step.started && step.exit_code == 0) << step.output;
    step = win::RunProcess({"aapt2", "link", "-o", apk.string(), "-I",
                            "/usr/share/android-framework-res/framework-res.apk", "--manifest",
                            (root / "AndroidManifest.xml").string(), compiled.string()},
                           60s);
    // EXPECT is used because an ASSERT cannot return from a function with a result; a failed build
    // marks the test and the path is returned all the same.
    EXPECT_TRUE(step.started && step.exit_code == 0) << step.output;
    return apk;
  }
  // An 8 × 8 opaque red PNG.
  static std::string redPng() {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x4b, 0x6d, 0x29, 0xdc, 0x00, 0x00, 0x00,
        0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0x80, 0x15, 0x31, 0x0c, 0x2d, 0x09, 0x00,
        0x28, 0xff, 0x3f, 0xc1, 0xce, 0x77, 0xc8, 0x4f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
        0x60, 0x82};
    // The length is passed along because the bytes contain zeros, at which a plain C string would
    // end.
    return std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }
};

// The extension decides type and folder regardless of case: "Game.APK" gives type 2 and a key
// ending in ".apk", while fileName keeps its capitals. A name without an extension leaves the key
// with a bare "." at its end. A macro file gets type 0 and its own subfolder.
TEST_F(UploadManager, FilesAreClassifiedByTheirExtension) {
  struct Case {
    const char* name;
    int fileType;
    const char* keyPattern;
  } cases[] = {
      {"Game.APK", 2, R"(userFile/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.apk)"},
      {"game.apk", 2, R"(userFile/[0-9a-f-]{36}\.apk)"},
      {"photo.JPEG", 3, R"(userFile/[0-9a-f-]{36}\.jpeg)"},
      {"notes.txt", 4, R"(userFile/[0-9a-f-]{36}\.txt)"},
      {"README", 4, R"(userFile/[0-9a-f-]{36}\.)"},
      {"tap.evr", 0, R"(userFile/macro/[0-9a-f-]{36}\.evr)"},
  };
  auto manager = makeManager();
  for (const Case& c : cases) {
    const auto path = writeFile(c.name, "0123456789");
    auto info = std::make_shared<UploadInfo>();
    // localPath is the one field set beforehand; makeObjectKey fills in the rest from the file on
    // disk.
    info->localPath = utils::utf8ToWide(path.string());
    manager->makeObjectKey(info);
    EXPECT_EQ(info->fileType, c.fileType) << c.name;
    EXPECT_TRUE(std::regex_match(info->objectKey, std::regex(c.keyPattern))) << c.name << " " << info->objectKey;
    EXPECT_EQ(info->fileName, c.name);
    // Each file holds the same ten bytes, so length and digest are the same in every case.
    EXPECT_EQ(info->fileLength, 10);
    EXPECT_EQ(info->fileMd5, "781e5e245d69b566979b86e28d23f2c7");
  }
  // A "." in a folder name is no extension; a missing file has no length and no digest.
  std::filesystem::create_directories(dir_ / "v1.2");
  // The last "." of this path is in "v1.2", so a search over the whole path would take "2/gone"
  // for the extension.
  auto info = std::make_shared<UploadInfo>();
  info->localPath = utils::utf8ToWide((dir_ / "v1.2" / "gone").string());
  manager->makeObjectKey(info);
  EXPECT_EQ(info->extension, "");
  EXPECT_EQ(info->fileType, 4);
  EXPECT_EQ(info->fileLength, -1);
  EXPECT_EQ(info->fileMd5, "");
}

TEST_F(UploadManager, ANewFileIsStoredConfirmedAndInstalledOnThePhone) {
  auto manager = makeManager();
  const auto path = writeFile("notes.txt", "hello cloud phone");
  manager->uploadJob(utils::utf8ToWide(path.string()), kPhone);

  // The comparison is exact, so it also fixes the order, the device and the duration of each
  // notice, and rules out further ones.
  EXPECT_EQ(notices(), (std::vector<Notice>{{kPhone, kUploading, 5000}, {kPhone, kInstalling, 2000}}));
  const Json::Value tasks = lastTasks();
  ASSERT_EQ(tasks.size(), 1u);
  // The device id goes out as text here; the dialog's dispatch sends it as a number.
  EXPECT_EQ(tasks[0]["equipmentId"], Json::Value("101"));
  EXPECT_EQ(tasks[0]["padCode"].asString(), "BD0000101");
  EXPECT_EQ(tasks[0]["padIp"].asString(), "10.0.0.101");
  EXPECT_EQ(tasks[0]["taskType"].asInt(), 10000);
  Json::Value content;
  ASSERT_TRUE(parseJsonString(tasks[0]["taskContent"].asString(), content));
  // The key holds a random part, so the test takes it from the confirming request and derives the
  // expected address from it.
  const std::string key = lastBody("/padTask/updateCloudFileFinish")["filePath"].asString();
  EXPECT_EQ(content["downloadUrl"].asString(), storage().objectUrl(key));
  EXPECT_EQ(content["fileName"].asString(), "notes.txt");
  EXPECT_EQ(content["fileType"].asInt(), 4);
  EXPECT_EQ(content["fileId"].asInt64(), lastBody("/padTask/updateCloudFileFinish")["fileId"].asInt64());

  const Json::Value installed = installs();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0]["equipmentId"].asInt(), kPhone);
  EXPECT_EQ(installed[0]["fileName"].asString(), "notes.txt");
  // "hello cloud phone" is 17 bytes. Size and digest together show that the phone got the file
  // whole.
  EXPECT_EQ(installed[0]["size"].asInt64(), 17);
  EXPECT_EQ(installed[0]["md5"].asString(), Md5HexOfFile(path));
  EXPECT_EQ(installed[0]["error"].asString(), "");

  // The same bytes again: the server knows them, nothing is registered or transferred.
  clearNotices();
  const int puts = storagePuts();
  manager->uploadJob(utils::utf8ToWide(path.string()), kPhone);
  EXPECT_EQ(notices(), (std::vector<Notice>{{kPhone, kInstalling, 2000}}));
  // The counter runs over the whole test, so 1 is the registration of the first upload and the
  // second added none.
  EXPECT_EQ(count(api("/cloudFile/init")), 1);
  EXPECT_EQ(storagePuts(), puts);
  Json::Value again;
  ASSERT_TRUE(parseJsonString(lastTasks()[0]["taskContent"].asString(), again));
  EXPECT_EQ(again["downloadUrl"], content["downloadUrl"]);
  EXPECT_EQ(again["fileId"], content["fileId"]);
}

// Each case replaces the reply of one step. Code 1026 from the check is shown but does not stop
// the job, which goes on to the install. A registration that gives 0, the text "17" or an error
// ends the job without a notice. Missing storage data or incomplete credentials end it before the
// uploading notice, and an unconfirmed upload ends it after the transfer.
TEST_F(UploadManager, EachStepsRefusalEndsTheJobWithItsNotice) {
  const Notice uploading{kPhone, kUploading, 5000};
  const Notice installing{kPhone, kInstalling, 2000};
  const Notice noCredentials{kPhone, L"获取上传凭证失败，请重试", 3000};
  struct Case {
    const char* path;
    const char* body;
    std::vector<Notice> notices;
    // Says whether a PUT reaches the storage; installs below says whether an install request is
    // sent, even when that request is then refused.
    bool transfers;
    bool installs;
  } cases[] = {
      {"/cloudFile/uploadCheck", R"({"code":1026,"msg":"云空间不足"})",
       {{kPhone, L"云空间不足", 2000}, uploading, installing}, true, true},
      {"/cloudFile/init", R"({"code":200,"data":0})", {}, false, false},
      {"/cloudFile/init", R"({"code":200,"data":"17"})", {}, false, false},
      {"/cloudFile/init", R"({"code":500,"msg":"busy"})", {}, false, false},
      {"/oss/getOssInfo", R"({"code":200,"data":{"bucket":"","endpoint":"oss.localhost:1"}})", {noCredentials},
       false, false},
      {"/oss/getsts", R"({"code":200,"data":{"AccessKeyId":"k","AccessKeySecret":"s"}})", {noCredentials}, false,
       false},
      {"/padTask/updateCloudFileFinish", R"({"code":200,"data":{"fileId":5}})",
       {uploading, {kPhone, L"上传结果确认失败，请重试", 3000}}, true, false},
      {"/padTask/addPadTaskByJiGuang", R"({"code":500,"msg":"busy"})",
       {uploading, installing, {kPhone, L"安装文件失败", 2000}}, true, true},
  };
  auto manager = makeManager();
  int round = 0;
  for (const Case& c : cases) {
    // The answer of the case before must go, or two steps would fail at once.
    clearAnswers();
    clearNotices();
    answer(api(c.path), c.body);
    // The counters are never reset, so each round notes them first and checks the difference.
    const int inits = count(api("/cloudFile/init"));
    const int puts = storagePuts();
    const int installRequests = count(api("/padTask/addPadTaskByJiGuang"));
    ++round;
    // The text differs in every round because bytes the server already knows would skip
    // registration and transfer.
    const auto path = writeFile("case" + std::to_string(round) + ".txt", "bytes of case " + std::to_string(round));
    manager->uploadJob(utils::utf8ToWide(path.string()), kPhone);
    EXPECT_EQ(notices(), c.notices) << c.path << " " << c.body;
    EXPECT_EQ(count(api("/cloudFile/init")) - inits, 1) << c.path;
    EXPECT_EQ(storagePuts() - puts, c.transfers ? 1 : 0) << c.path;
    EXPECT_EQ(count(api("/padTask/addPadTaskByJiGuang")) - installRequests, c.installs ? 1 : 0) << c.path;
  }
}

// The storage can hand out credentials at the top level of the reply, under data, or one level
// deeper under data. The job must run through with each.
TEST_F(UploadManager, CredentialsAreReadInEachOfTheirShapes) {
  auto manager = makeManager();
  const service::ObjectStorage::CredentialsShape shapes[] = {service::ObjectStorage::CredentialsShape::kTopLevel,
                                                             service::ObjectStorage::CredentialsShape::kData,
                                                             service::ObjectStorage::CredentialsShape::kDataCredentials};
  int round = 0;
  for (auto shape : shapes) {
    storage().setCredentialsShape(shape);
    clearNotices();
    ++round;
    // Lengths of 1001, 1002 and 1003 bytes give each round a new digest, so each one really
    // transfers and needs the credentials.
    const auto path = writeFile("shape" + std::to_string(round) + ".bin", std::string(1000 + round, 'x'));
    manager->uploadJob(utils::utf8ToWide(path.string()), kPhone);
    EXPECT_EQ(noticeTexts(), (std::vector<std::wstring>{kUploading, kInstalling})) << round;
  }
  EXPECT_EQ(installs().size(), 3u);
}

// The second getsts request shows that the retry does not reuse the refused credentials. The
// uploading notice appears again with the second attempt, so one refusal gives four notices in
// all.
TEST_F(UploadManager, ARefusedTransferIsTriedOnceMoreWithFreshCredentials) {
  auto manager = makeManager();
  storage().refuseNextPuts(1);
  const auto first = writeFile("first.txt", "first");
  manager->uploadJob(utils::utf8ToWide(first.string()), kPhone);
  EXPECT_EQ(noticeTexts(), (std::vector<std::wstring>{kUploading, kUploadFailed, kUploading, kInstalling}));
  EXPECT_EQ(count(api("/oss/getsts")), 2);
  EXPECT_EQ(installs().size(), 1u);

  clearNotices();
  // With both attempts refused the job ends there, without a third attempt.
  storage().refuseNextPuts(2);
  const auto second = writeFile("second.txt", "second");
  manager->uploadJob(utils::utf8ToWide(second.string()), kPhone);
  EXPECT_EQ(noticeTexts(), (std::vector<std::wstring>{kUploading, kUploadFailed, kUploading, kUploadFailed}));
  // This 1 is the confirmation of the first file; the second was neither confirmed nor installed.
  EXPECT_EQ(count(api("/padTask/updateCloudFileFinish")), 1);
  EXPECT_EQ(installs().size(), 1u);
}

// The device is missing from the tables, yet the upload itself completes. The job announces the
// install and then fails it without sending a request.
TEST_F(UploadManager, ADeviceGoneFromTheListGetsNoInstallRequest) {
  auto manager = makeManager();
  {
    // The inner block lets go of the tables before the job starts.
    auto tables = GlobalData::instance().devices();
    tables->padInfos.clear();
  }
  const auto path = writeFile("orphan.txt", "orphan");
  manager->uploadJob(utils::utf8ToWide(path.string()), kPhone);
  EXPECT_EQ(noticeTexts(), (std::vector<std::wstring>{kUploading, kInstalling, L"安装文件失败"}));
  EXPECT_EQ(count(api("/padTask/addPadTaskByJiGuang")), 0);
}

// 5000000001 is beyond 4294967295, the largest unsigned 32-bit number; cut to 32 bits it would
// become 705032705. The id must come through both the confirmation and the install task unchanged.
TEST_F(UploadManager, FileIdsBeyond32BitsInstall) {
  testPut("/_test/cloud-files/next-id", R"({"id":5000000001})");
  auto manager = makeManager();
  const auto path = writeFile("big-id.txt", "big id");
  manager->uploadJob(utils::utf8ToWide(path.string()), kPhone);
  EXPECT_EQ(lastBody("/padTask/updateCloudFileFinish")["fileId"].asInt64(), 5000000001LL);
  Json::Value content;
  ASSERT_TRUE(parseJsonString(lastTasks()[0]["taskContent"].asString(), content));
  EXPECT_EQ(content["fileId"].asInt64(), 5000000001LL);
  ASSERT_EQ(installs().size(), 1u);
  EXPECT_EQ(installs()[0]["md5"].asString(), Md5HexOfFile(path));
}

TEST_F(UploadManager, QueuedFilesRunOneAfterTheOther) {
  auto manager = makeManager();
  // The first file is 200000 bytes and the second a single byte, so if they ran side by side the
  // small one could overtake. The install order and the notices, which come in whole pairs, show
  // that they did not.
  const auto a = writeFile("a.txt", std::string(200000, 'a'));
  const auto b = writeFile("b.txt", "b");
  manager->addUploadTask(utils::utf8ToWide(a.string()), kPhone);
  manager->addUploadTask(utils::utf8ToWide(b.string()), kPhone);
  // addUploadTask only queues the file, so the test waits for both installs before it looks at
  // their order.
  ASSERT_TRUE(runUntil([&] { return installs().size() == 2u; }));
  EXPECT_EQ(installs()[0]["fileName"].asString(), "a.txt");
  EXPECT_EQ(installs()[1]["fileName"].asString(), "b.txt");
  EXPECT_EQ(noticeTexts(), (std::vector<std::wstring>{kUploading, kInstalling, kUploading, kInstalling}));
}

TEST_F(UploadManager, APackagesIconIsStoredAndNamedInItsRegistration) {
  auto manager = makeManager();
  const auto apk = buildPackage("game.apk", false);
  manager->uploadJob(utils::utf8ToWide(apk.string()), kPhone);
  // apkInfo is JSON text inside the request body, matched as text, so the order of its members and
  // the absence of spaces are checked too. The first group captures the icon's object key, the
  // second the package path.
  const std::string apkInfo = lastBody("/cloudFile/init")["apkInfo"].asString();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      apkInfo, m,
      std::regex(R"re(\{"iconUrl":"https://img\.kavo\.test/(agent/mallApp/icon/[0-9a-f-]{36}\.png)","isSystem":false,)re"
                 R"re("name":"Game","packageName":"com\.kavo\.game","packagePath":"([^"]*)","versionCode":"7",)re"
                 R"re("versionName":"1\.2\.3"\})re")))
      << apkInfo;
  EXPECT_EQ(m[2].str(), apk.string());
  // The stored icon is compared with the entry in the package and not with redPng, because aapt2
  // may rewrite a PNG when it compiles it.
  std::stringstream entry(std::ios::in | std::ios::out | std::ios::binary);
  utils::unzipEntryToStream(apk.string(), "res/mipmap/icon.png", entry);
  // Without this check an entry that could not be read would equal an empty stored object.
  ASSERT_FALSE(entry.str().empty());
  EXPECT_EQ(storage().read(m[1].str()), entry.str());
  EXPECT_EQ(noticeTexts(), (std::vector<std::wstring>{kUploading, kInstalling}));
  // The package arrives on the phone with the digest of the local file, so reading its icon has
  // not changed it.
  EXPECT_EQ(installs()[0]["md5"].asString(), Md5HexOfFile(apk));
}

// An icon that is an XML drawable is passed over: the member is absent, not empty. The other
// package fields are still read and the install goes ahead.
TEST_F(UploadManager, AnXmlIconIsNeitherStoredNorNamed) {
  auto manager = makeManager();
  const auto apk = buildPackage("vector.apk", true);
  manager->uploadJob(utils::utf8ToWide(apk.string()), kPhone);
  Json::Value apkInfo;
  ASSERT_TRUE(parseJsonString(lastBody("/cloudFile/init")["apkInfo"].asString(), apkInfo));
  EXPECT_EQ(apkInfo["packageName"].asString(), "com.kavo.game");
  EXPECT_FALSE(apkInfo.isMember("iconUrl"));
  // Icons are stored under "agent/", so no object in the storage may have a key that begins with
  // it.
  for (const auto& object : storage().objects()) EXPECT_EQ(object.key.rfind("agent/", 0), std::string::npos) << object.key;
  EXPECT_EQ(installs().size(), 1u);
}

TEST_F(UploadManager, WithoutTheApkToolThePackageFieldsStayEmpty) {
  auto manager = makeManager();
  // The package is built first, since building needs aapt2 from the PATH that is replaced below.
  const auto apk = buildPackage("plain.apk", false);
  // The value is copied into a string because a later setenv may invalidate the pointer that
  // getenv returned.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::filesystem::create_directories(dir_ / "no-tools");
  // PATH now names an empty folder, so the job cannot find the tool by its name.
  setenv("PATH", (dir_ / "no-tools").c_str(), 1);
  manager->uploadJob(utils::utf8ToWide(apk.string()), kPhone);
  // PATH belongs to the whole process, so it is put back before any check, and later tests find
  // their tools again.
  setenv("PATH", path.c_str(), 1);
  // The path is known without the tool and stays filled; the other texts are empty and there is no
  // iconUrl.
  EXPECT_EQ(lastBody("/cloudFile/init")["apkInfo"].asString(),
            R"({"isSystem":false,"name":"","packageName":"","packagePath":")" + apk.string() +
                R"(","versionCode":"","versionName":""})");
  EXPECT_EQ(installs().size(), 1u);
}

TEST_F(UploadManager, AMacroFileComesBackFromItsAddress) {
  auto manager = makeManager();
  const auto evr = writeFile("tap.evr", "macro events");
  // Returns the address of the stored macro once the upload is over. The second argument is the
  // device to notify, here 0.
  const std::wstring url = manager->addMacroFile(utils::utf8ToWide(evr.string()), 0);
  const std::string text = utils::wideToUtf8(url);
  EXPECT_TRUE(std::regex_match(text, std::regex("https://kavo-local\\.oss\\.localhost:" + std::to_string(storage().port()) +
                                                "/userFile/macro/[0-9a-f-]{36}\\.evr")))
      << text;
  CurlRequest request;
  std::string body;
  // The address is fetched without extra headers, so it must work by itself. A result of 0 means
  // that the transfer succeeded.
  ASSERT_EQ(request.get(text, {}, body), 0);
  EXPECT_EQ(request.httpStatus(), 200);
  EXPECT_EQ(body, "macro events");
  // A macro goes to the storage without being registered as a cloud file.
  EXPECT_EQ(count(api("/cloudFile/init")), 0);
  EXPECT_TRUE(notices().empty());
}

TEST_F(UploadManager, AMacroUploadWithoutStorageLocationSendsNothing) {
  auto manager = makeManager();
  // The data is a text where an object with bucket and endpoint belongs. The upload stops there
  // with an empty address, before it asks for credentials.
  answer(api("/oss/getOssInfo"), R"({"code":200,"data":"nowhere"})");
  const auto evr = writeFile("tap.evr", "macro events");
  EXPECT_EQ(manager->addMacroFile(utils::utf8ToWide(evr.string()), 0), L"");
  EXPECT_EQ(storagePuts(), 0);
  EXPECT_EQ(count(api("/oss/getsts")), 0);
}

TEST_F(UploadManager, ARefusedMacroUploadIsTriedOnceMore) {
  auto manager = makeManager();
  storage().refuseNextPuts(1);
  const auto evr = writeFile("tap.evr", "macro events");
  EXPECT_NE(manager->addMacroFile(utils::utf8ToWide(evr.string()), kPhone), L"");
  // The refused PUT counts too, so 2 means one refusal and one success.
  EXPECT_EQ(storagePuts(), 2);
  // Unlike a job, a macro upload shows no uploading notice; the failed first attempt is all the
  // phone hears of.
  EXPECT_EQ(notices(), (std::vector<Notice>{{kPhone, kUploadFailed, 2000}}));
}

// A job held up on the service never holds the storage lock: a macro upload goes through while
// the job still waits for its answer.
TEST_F(UploadManager, AMacroUploadDoesNotWaitForARunningJob) {
  auto manager = makeManager();
  // The same duration is used twice: as the delay of the install reply and as the limit the macro
  // upload must stay under.
  const auto held = test_support::stretched(5000ms);
  answer(api("/padTask/addPadTaskByJiGuang"), R"({"code":200,"data":null})", held);
  const auto file = writeFile("slow.txt", "slow install");
  manager->addUploadTask(utils::utf8ToWide(file.string()), kPhone);
  // Waits until the install request has arrived, so the job is certainly in the held call when the
  // macro upload begins.
  ASSERT_TRUE(runUntil([&] { return count(api("/padTask/addPadTaskByJiGuang")) == 1; }));
  const auto start = std::chrono::steady_clock::now();
  const auto evr = writeFile("tap.evr", "macro events");
  EXPECT_NE(manager->addMacroFile(utils::utf8ToWide(evr.string()), 0), L"");
  EXPECT_LT(std::chrono::steady_clock::now() - start, held);
  // The held reply has shown what it had to: the manager's end need not wait it out.
  service_->context().switches().interrupt();
}

}  // namespace
