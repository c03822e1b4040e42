/*
 * Uploads files to storage and reports them to the server. addUploadTask queues uploadJob, whose
 * steps pass one shared UploadInfo along, each filling fields that the next ones read; a fileId
 * above 0 is what lets the job go on. addMacroFile takes a shorter way on the calling thread and
 * returns a URL. Both renew the storage data with refreshStorage before sending, and both try a
 * failed upload once more after re-reading the file's digest.
 */
#include "net/upload_manager.h"

#include <filesystem>
#include <system_error>

#include "core/apk_helpers.h"
#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "core/event_bus.h"
#include "core/log.h"
#include "core/process_helpers.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "net/curl_request.h"
#include "net/http_manager.h"
#include "platform/oss/oss_client.h"

namespace {

constexpr const char* kUploadEvent = "EVENT_UPLOAD_UPDATE";

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters stay intact.
std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Expects upper case; "png" would not match.
bool isPictureExtension(const std::string& upper) {
  for (const char* picture : {"PNG", "JPG", "JPEG", "JPE", "GIF", "BMP", "SVG", "WEBP", "TIFF", "TIF"}) {
    if (upper == picture) return true;
  }
  return false;
}

}  // namespace

UploadManager& UploadManager::instance() {
  static UploadManager manager;
  return manager;
}

// An empty apiBase or imageHost falls back to the environment, while caFile is optional, so a
// value given for it is kept even when empty.
UploadManager::UploadManager(UploadManagerOptions options)
    : http_(options.http),
      apiBase_(options.apiBase.empty() ? AppEnvironment::instance().apiBaseUrl() : options.apiBase),
      imageHost_(options.imageHost.empty() ? AppEnvironment::instance().imageHost() : options.imageHost),
      caFile_(options.caFile.value_or(CurlOptions::defaultCaFile())) {}

// Queued jobs that have not started are dropped; a running one finishes first.
UploadManager::~UploadManager() {
  // Jobs capture this, so the queue must have ended before the members they use are destroyed.
  taskQueue.stop();
  taskQueue.join();
}

HttpManager& UploadManager::http() const { return http_ ? *http_ : HttpManager::instance(); }

void UploadManager::notice(const UploadInfo& info, const std::wstring& text, int milliseconds) const {
  EventBus<int, std::wstring, int>::instance().post(kUploadEvent, info.equipmentId, text, milliseconds);
}

void UploadManager::addUploadTask(const std::wstring& localPath, std::int32_t equipmentId) {
  // The path is captured by value because the job may run after the caller's string is gone.
  taskQueue.post([this, localPath, equipmentId] { uploadJob(localPath, equipmentId); });
}

void UploadManager::uploadJob(const std::wstring& localPath, std::int32_t equipmentId) {
  auto info = std::make_shared<UploadInfo>();
  info->localPath = localPath;
  info->equipmentId = equipmentId;
  makeObjectKey(info);
  reqUploadCheck(info);
  // The server already knows this file, so nothing is sent and the job goes straight to the
  // install request.
  if (info->fileId > 0) {
    reqInstallTask(info);
    return;
  }
  parseApkInfo(info);
  reqCreateUploadFile(info);
  if (info->fileId <= 0) return;
  if (!refreshStorage()) {
    notice(*info, L"获取上传凭证失败，请重试", 3000);
    return;
  }
  // The icon goes before the file. If its second attempt fails too, the job ends with the file
  // unsent.
  if (!info->iconObjectKey.empty() && !uploadIcon(info)) {
    if (!refreshStorage() || !uploadIcon(info)) return;
  }
  if (!uploadFile(info)) {
    // The file may have changed under the first attempt: the retry sends it as it is now.
    readFileDigest(info);
    if (!refreshStorage() || !uploadFile(info)) {
      kavo::error("UploadManager upload aborted; no file completion or install requested");
      return;
    }
  }
  // Installation is requested only once the server has accepted the report that the upload is
  // complete.
  if (reqUpdateCloudFileFinish(info)) reqInstallTask(info);
}

// For "/home/u/Game.v2.APK" the fileName is "Game.v2.APK", the extension "apk" and the fileType 2.
// Both kinds of slash count as separators.
void UploadManager::makeObjectKey(const std::shared_ptr<UploadInfo>& info) {
  const std::string path = utils::wideToUtf8(info->localPath);
  const auto slash = path.find_last_of("/\\");
  info->fileName = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  // The extension is taken from the file's own name: a "." in a folder name is no extension.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  const std::string upper = asciiUpper(extension);
  info->extension = asciiLower(extension);
  readFileDigest(info);
  // A new GUID keeps files of the same name from sharing a key.
  info->objectKey = "userFile/" + utils::createGuidString() + "." + info->extension;
  kavo::debug("UploadManager parse file {}", info->fileName);
  if (upper == "APK") {
    info->fileType = 2;
  } else if (isPictureExtension(upper)) {
    info->fileType = 3;
  } else if (upper == "EVR") {
    // Macro files get a key in a folder of their own and keep fileType 0.
    info->objectKey = "userFile/macro/" + utils::createGuidString() + "." + info->extension;
  } else {
    info->fileType = 4;
  }
}

// Digest and length are read together, and again before a retry, so that they describe the file as
// it then is.
void UploadManager::readFileDigest(const std::shared_ptr<UploadInfo>& info) {
  const std::filesystem::path path(utils::wideToUtf8(info->localPath));
  info->fileMd5 = Md5HexOfFile(path);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  info->fileLength = error ? -1 : static_cast<std::int64_t>(size);
}

bool UploadManager::refreshStorage() {
  // The lock spans both requests, so refreshes from the job queue and from an addMacroFile caller
  // cannot interleave. The second request is skipped when the first fails.
  std::lock_guard<std::recursive_mutex> guard(mutex);
  return reqOssInfo() && reqSts();
}

void UploadManager::parseApkInfo(const std::shared_ptr<UploadInfo>& info) {
  if (info->fileType != 2) return;
  const std::string badging = utils::runAapt2Badging(info->localPath);
  info->packageName = utils::quotedValue(badging, "package");
  info->versionName = utils::quotedValue(badging, "versionName");
  info->versionCode = utils::quotedValue(badging, "versionCode");
  info->appLabel = utils::quotedValue(badging, "application-label");
  info->iconPath = utils::quotedValue(badging, "icon=");
  kavo::debug(
      "UploadManager::parseApkInfo:[\r\npackage={}\r\nversionName={}\r\nversionCode={}\r\napplication-label={}\r\n"
      "icon={}\r\n]",
      info->packageName, info->versionName, info->versionCode, info->appLabel, info->iconPath);
  // An icon given as an XML resource is not a picture to upload.
  if (info->iconPath.empty() || info->iconPath.find(".xml") != std::string::npos) return;
  const auto dot = info->iconPath.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : asciiLower(info->iconPath.substr(dot + 1));
  info->iconObjectKey = "agent/mallApp/icon/" + utils::createGuidString() + "." + extension;
}

// Blocks the caller until the upload has ended, as it does not go through taskQueue; an empty
// result means failure.
std::wstring UploadManager::addMacroFile(const std::wstring& localPath, std::int32_t equipmentId) {
  if (!refreshStorage()) return {};
  auto info = std::make_shared<UploadInfo>();
  info->localPath = localPath;
  info->equipmentId = equipmentId;
  makeObjectKey(info);
  std::wstring url = uploadMacroObject(info);
  if (url.empty()) {
    kavo::debug("addMacroFile url is empty");
    readFileDigest(info);
    refreshStorage();
    url = uploadMacroObject(info);
  }
  return url;
}
