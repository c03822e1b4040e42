// The server requests of an upload job, each synchronous on the job's thread: its handlers run
// before the request returns and write into the record or a result owned by the step.
#include <string>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"

// The record is shared into the reply handler, which fills in downloadUrl and fileId before this
// call returns. No failure handler is given, so a failed request leaves both fields as they were
// and this step shows no notice for it.
void UploadManager::reqUploadCheck(const std::shared_ptr<UploadInfo>& info) {
  kavo::debug("UploadManager check file {}", info->fileName);
  Json::Value item(Json::objectValue);
  item["fileLength"] = Json::Int64(info->fileLength);
  item["fileMd5"] = info->fileMd5;
  item["fileName"] = info->fileName;
  item["fileType"] = info->fileType;
  Json::Value body(Json::objectValue);
  // JsonCpp creates the missing member as null, and append turns it into an array, so the body
  // carries a one-element fileItems.
  body["fileItems"].append(item);
  http().http_post_sync(
      url("/cloudFile/uploadCheck"), jsonToString(body),
      [this, info](const Json::Value& reply) { onUploadCheckResponse(info, reply); }, {});
}

void UploadManager::onUploadCheckResponse(const std::shared_ptr<UploadInfo>& info, const Json::Value& reply) {
  // A refusal with this code only tells the user. The record is not touched, so fileId and
  // downloadUrl keep what they held before the check.
  if (jsonInt(reply, "code") == 1026) {
    notice(*info, L"云空间不足", 2000);
    return;
  }
  const Json::Value& data = jsonMember(reply, "data");
  if (!data.isArray()) return;
  // The request named one file, so one element is the normal case. With several the last one wins:
  // ids 5 and 7 leave fileId at 7. An empty array changes nothing.
  for (const auto& element : data) {
    info->downloadUrl = jsonString(element, "downloadUrl");
    info->fileId = jsonInt64(element, "fileId");
  }
}

// Registers the file and takes the new id from the reply. The digest, length, package fields and
// icon key must already be in the record, because the body is built from them here.
void UploadManager::reqCreateUploadFile(const std::shared_ptr<UploadInfo>& info) {
  Json::Value apkInfo(Json::objectValue);
  apkInfo["isSystem"] = false;
  apkInfo["name"] = info->appLabel;
  apkInfo["packageName"] = info->packageName;
  apkInfo["packagePath"] = utils::wideToUtf8(info->localPath);
  apkInfo["versionCode"] = info->versionCode;
  apkInfo["versionName"] = info->versionName;
  // Without an icon key the member is left out altogether; otherwise the address would end in a
  // bare slash and point at no object.
  if (!info->iconObjectKey.empty()) apkInfo["iconUrl"] = imageHost_ + "/" + info->iconObjectKey;
  Json::Value body(Json::objectValue);
  // The text is made from apkInfo as it stands here, so a field added to apkInfo has to be set
  // above this line.
  body["apkInfo"] = nestedJsonText(apkInfo);
  body["fileLength"] = Json::Int64(info->fileLength);
  // The same digest goes out again as md5 below; change the two together.
  body["fileMd5"] = info->fileMd5;
  body["fileOriginName"] = info->fileName;
  body["fileType"] = info->fileType;
  body["md5"] = info->fileMd5;
  body["operType"] = 2;
  body["userId"] = Json::Int64(GlobalData::instance().readUser([](const UserInfo& user) { return user.userId; }));
  kavo::debug("UploadManager init file {}", info->fileName);
  http().http_post_sync(
      url("/cloudFile/init"), jsonToString(body),
      [this, info](const Json::Value& reply) { onCreateUploadFileResponse(info, reply); }, {});
}

// In this reply data is the id itself, not an object or array as in the other replies. The value
// replaces any id from the upload check and is the one reqUpdateCloudFileFinish sends back.
void UploadManager::onCreateUploadFileResponse(const std::shared_ptr<UploadInfo>& info, const Json::Value& reply) {
  info->fileId = jsonInt64(reply, "data");
  kavo::debug("UploadManager::reqCreateUploadFile:fileId={}", info->fileId);
}

// The old location is cleared first, so a failed refresh leaves empty strings rather than a stale
// bucket. The lock is held across the request because the handler writes both strings, and it is
// recursive so that a caller already holding it can call in.
bool UploadManager::reqOssInfo() {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  bucket.clear();
  endpoint.clear();
  bool result = false;
  http().http_get_oss_sts(
      url("/oss/getOssInfo"), "", [this, &result](const Json::Value& reply) { onOssInfoResponse(reply, result); },
      [this](int code, const std::wstring&) { onOssInfoFailed(code); });
  kavo::info("OSS config valid={}", result);
  return result;
}

void UploadManager::onOssInfoResponse(const Json::Value& reply, bool& result) {
  const Json::Value& data = jsonMember(reply, "data");
  // Both members must be strings before either is stored. A reply with only a bucket therefore
  // leaves both empty, as reqOssInfo cleared them.
  if (!data.isObject() || !jsonMember(data, "bucket").isString() || !jsonMember(data, "endpoint").isString()) return;
  bucket = jsonString(data, "bucket");
  endpoint = jsonString(data, "endpoint");
  // An empty string passes the type check above, so emptiness is tested separately: bucket "b"
  // with endpoint "" is stored but reported as a failure.
  result = !bucket.empty() && !endpoint.empty();
}

void UploadManager::onOssInfoFailed(int code) { kavo::error("OSS config request failed code={}", code); }

// Works like reqOssInfo for the three credential strings. The handler writes to the local result
// by reference, which holds only because the request is finished before this function returns.
bool UploadManager::reqSts() {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  accessKeyId.clear();
  accessKeySecret.clear();
  securityToken.clear();
  bool result = false;
  http().http_get_oss_sts(
      url("/oss/getsts"), "", [this, &result](const Json::Value& reply) { onStsResponse(reply, result); },
      [this](int code, const std::wstring&) { onStsFailed(code); });
  return result;
}

// Accepts the credentials at three depths: directly in the reply, under Credentials, or under
// data, with or without Credentials inside it. Each step down is taken only if that member is an
// object. The pointer refers into reply and must not outlive it.
void UploadManager::onStsResponse(const Json::Value& reply, bool& result) {
  const Json::Value* fields = &reply;
  if (jsonMember(*fields, "data").isObject()) fields = &jsonMember(*fields, "data");
  if (jsonMember(*fields, "Credentials").isObject()) fields = &jsonMember(*fields, "Credentials");
  const std::string id = jsonString(*fields, "AccessKeyId");
  const std::string secret = jsonString(*fields, "AccessKeySecret");
  const std::string token = jsonString(*fields, "SecurityToken");
  // Only the presence of each value is logged, so the credentials themselves stay out of the log.
  kavo::info("OSS STS fields idPresent={} secretPresent={} tokenPresent={}", !id.empty(), !secret.empty(),
             !token.empty());
  result = !id.empty() && !secret.empty() && !token.empty();
  // The three are stored together or not at all. If the token is missing, the id and secret are
  // dropped too, and the members stay empty from reqSts.
  if (!result) return;
  accessKeyId = id;
  accessKeySecret = secret;
  securityToken = token;
}

void UploadManager::onStsFailed(int code) { kavo::error("OSS STS request failed code={}", code); }

// Tells the server where the object was put and reports whether it confirmed. On true the record
// holds the confirmed fileId and downloadUrl, which reqInstallTask sends on.
bool UploadManager::reqUpdateCloudFileFinish(const std::shared_ptr<UploadInfo>& info) {
  Json::Value body(Json::objectValue);
  body["fileId"] = Json::Int64(info->fileId);
  body["filePath"] = info->objectKey;
  bool valid = false;
  http().http_post_sync(
      url("/padTask/updateCloudFileFinish"), jsonToString(body),
      [this, info, &valid](const Json::Value& reply) { onUpdateCloudFileFinishResponse(info, reply, valid); },
      [this](int code, const std::wstring&) { onUpdateCloudFileFinishFailed(code); });
  // Only a reply that passes each check sets valid, so a failed request and a malformed reply end
  // in the same notice.
  if (!valid) {
    kavo::error("Upload completion invalid; install skipped");
    notice(*info, L"上传结果确认失败，请重试", 3000);
  }
  return valid;
}

void UploadManager::onUpdateCloudFileFinishResponse(const std::shared_ptr<UploadInfo>& info, const Json::Value& reply,
                                                    bool& valid) {
  const Json::Value& data = jsonMember(reply, "data");
  if (!data.isObject()) return;
  const std::int64_t fileId = jsonInt64(data, "fileId");
  const std::string downloadUrl = jsonString(data, "downloadUrl");
  // The raw member's type is tested as well as its value, so an id sent as the text "42" is
  // refused whatever jsonInt64 makes of it. An id of 0 or below is refused too.
  if (!jsonMember(data, "fileId").isIntegral() || fileId <= 0 || downloadUrl.empty()) return;
  // The record is written only after the checks, so a rejected reply leaves the earlier id and
  // address in place.
  info->fileId = fileId;
  info->downloadUrl = downloadUrl;
  valid = true;
}

void UploadManager::onUpdateCloudFileFinishFailed(int code) {
  kavo::error("Upload completion request failed code={}", code);
}

void UploadManager::reqInstallTask(const std::shared_ptr<UploadInfo>& info) {
  notice(*info, L"文件上传成功,正在发布指令", 2000);
  // The device table is rebuilt by the list refresh on another thread: what the task needs is
  // copied out under its lock.
  std::string padCode;
  std::string padIp;
  bool listed = false;
  {
    // The enclosing block lets go of the table before the notice or the blocking request below, so
    // other threads do not wait on the server for it.
    auto devices = GlobalData::instance().devices();
    if (auto pad = devices->findPad(info->equipmentId)) {
      padCode = pad->padCode;
      padIp = pad->padIp;
      listed = true;
    }
  }
  // A flag marks the missing device rather than an empty padCode: a device that is listed with an
  // empty code still gets its task.
  if (!listed) {
    kavo::error("UploadManager install skipped; device not listed equipmentId={}", info->equipmentId);
    onInstallFailed(info);
    return;
  }
  Json::Value content(Json::objectValue);
  content["downloadUrl"] = info->downloadUrl;
  content["fileId"] = Json::Int64(info->fileId);
  content["fileName"] = info->fileName;
  content["fileType"] = info->fileType;
  Json::Value task(Json::objectValue);
  task["equipmentId"] = std::to_string(info->equipmentId);
  task["padCode"] = padCode;
  task["padIp"] = padIp;
  task["taskContent"] = nestedJsonText(content);
  task["taskType"] = 10000;
  Json::Value body(Json::objectValue);
  body["taskList"].append(task);
  kavo::debug("UploadManager install file {}", info->fileName);
  http().http_post_sync(
      url("/padTask/addPadTaskByJiGuang"), jsonToString(body),
      [this, info](const Json::Value&) { onInstallTaskResponse(info); },
      [this, info](int, const std::wstring&) { onInstallFailed(info); });
}

void UploadManager::onInstallTaskResponse(const std::shared_ptr<UploadInfo>& info) {
  kavo::debug("UploadManager install requested file={}", info->fileName);
}

// Reached both when the device is no longer listed and when the request fails. Either way it
// follows the notice that the upload succeeded.
void UploadManager::onInstallFailed(const std::shared_ptr<UploadInfo>& info) {
  notice(*info, L"安装文件失败", 2000);
}
