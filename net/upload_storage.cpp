// The object-storage transfers of an upload job and of a macro upload. Each attempt builds its
// own client from the location and credentials as they stand.
#include <fstream>
#include <sstream>

#include "core/apk_helpers.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/upload_manager.h"
#include "platform/oss/oss_client.h"

bool UploadManager::putObject(const std::string& key, std::shared_ptr<std::istream> content,
                              const std::string& contentMd5Hex, std::string& errorCode, std::string& errorMessage) {
  oss::ClientConfiguration configuration;
  configuration.caFile = caFile_;
  configuration.nowSeconds = [] { return utils::getTimeInSeconds(); };
  // The location and credentials are copied under the lock and the transfer runs outside it, so
  // a slow or stalled transfer never holds up another job or a macro upload.
  std::string location;
  std::string storageBucket;
  oss::Credentials credentials;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    location = endpoint;
    storageBucket = bucket;
    credentials = {accessKeyId, accessKeySecret, securityToken};
  }
  oss::OssClient client(location, credentials, configuration);
  oss::PutObjectRequest request(storageBucket, key, std::move(content));
  // The digest the classification already took spares the client a second pass over the file.
  if (!contentMd5Hex.empty()) request.setContentMd5(oss::md5HexToBase64(contentMd5Hex));
  const oss::PutObjectOutcome outcome = client.PutObject(request);
  errorCode = outcome.errorCode();
  errorMessage = outcome.errorMessage();
  return outcome.isSuccess();
}

bool UploadManager::uploadIcon(const std::shared_ptr<UploadInfo>& info) {
  kavo::debug("UploadManager upload icon {}", info->fileName);
  if (info->iconObjectKey.empty()) return false;
  auto icon = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  utils::unzipEntryToStream(utils::wideToUtf8(info->localPath), info->iconPath, *icon);
  std::string code;
  std::string message;
  if (putObject(info->iconObjectKey, icon, {}, code, message)) {
    kavo::debug("UploadManager upload icon success {}", info->fileName);
    return true;
  }
  kavo::error("UploadManager upload icon error {} --> {}", code, message);
  notice(*info, L"图标文件上传OSS失败", 2000);
  return false;
}

bool UploadManager::uploadFile(const std::shared_ptr<UploadInfo>& info) {
  kavo::debug("UploadManager upload file start {}", info->fileName);
  notice(*info, L"文件上传中...", 5000);
  auto file = std::make_shared<std::ifstream>(utils::wideToUtf8(info->localPath), std::ios::binary);
  std::string code;
  std::string message;
  if (putObject(info->objectKey, file, info->fileMd5, code, message)) {
    kavo::debug("UploadManager upload file success {}", info->fileName);
    return true;
  }
  kavo::error("UploadManager upload file error {} --> {}", code, message);
  notice(*info, L"文件上传OSS失败", 2000);
  return false;
}

std::wstring UploadManager::uploadMacroObject(const std::shared_ptr<UploadInfo>& info) {
  kavo::debug("UploadManager upload file start {}", info->fileName);
  auto file = std::make_shared<std::ifstream>(utils::wideToUtf8(info->localPath), std::ios::binary);
  std::string code;
  std::string message;
  if (putObject(info->objectKey, file, info->fileMd5, code, message)) {
    kavo::debug("UploadManager upload file success {}", info->fileName);
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return utils::utf8ToWide("https://" + bucket + "." + endpoint + "/" + info->objectKey);
  }
  kavo::error("UploadManager upload file error {} --> {}", code, message);
  notice(*info, L"文件上传OSS失败", 2000);
  return {};
}
