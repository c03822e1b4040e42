#pragma once
// The process-wide upload service. Files dropped on a phone window become upload jobs that run
// one after another on the manager's own worker thread: the file is checked against the cloud
// space, registered, put into object storage (with a package's icon) unless the server already
// holds it, confirmed, and an install task is asked for the window's device. Macro files are
// put into object storage for the caller, who gets their address back.
//
// The job's course reaches the user only through "EVENT_UPLOAD_UPDATE" (equipment id, notice
// text, milliseconds) on the event bus of (int, std::wstring, int) handlers, posted from the
// thread that runs the job; listeners post their toasts to the UI thread themselves.
//
// Threads: mutex guards the storage location and credentials: it is held while they are asked
// for and while a transfer copies them, never during a transfer, so a macro upload does not wait
// for a running job's transfer nor the other way round. Server requests are synchronous on the
// thread that runs the step.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/task_queue.h"
#include "net/upload_info.h"

class HttpManager;
namespace Json {
class Value;
}

struct UploadManagerOptions {
  HttpManager* http = nullptr;  // null: HttpManager::instance()
  std::string apiBase;          // without a trailing slash; empty: the environment's
  std::string imageHost;        // empty: the environment's
  // Certificates the storage must chain to; unset: the build's trusted CA file.
  std::optional<std::string> caFile;
};

class UploadManager {
 public:
  static UploadManager& instance();

  explicit UploadManager(UploadManagerOptions options = {});
  ~UploadManager();
  UploadManager(const UploadManager&) = delete;
  UploadManager& operator=(const UploadManager&) = delete;

  // Queues one upload job and returns at once. Any thread.
  void addUploadTask(const std::wstring& localPath, std::int32_t equipmentId);
  // Uploads one macro file and returns its address; empty on failure. Blocks for the whole
  // transfer: never on the UI thread.
  std::wstring addMacroFile(const std::wstring& localPath, std::int32_t equipmentId);

  // The steps of a job and of a macro upload, each on the thread that runs it.
  void uploadJob(const std::wstring& localPath, std::int32_t equipmentId);
  void makeObjectKey(const std::shared_ptr<UploadInfo>& info);
  void reqUploadCheck(const std::shared_ptr<UploadInfo>& info);
  void parseApkInfo(const std::shared_ptr<UploadInfo>& info);
  void reqCreateUploadFile(const std::shared_ptr<UploadInfo>& info);
  bool reqOssInfo();
  bool reqSts();
  // Both of the above under one hold of the lock, so a transfer never copies half of a refresh.
  bool refreshStorage();
  // The file's MD5 and length as it is now.
  void readFileDigest(const std::shared_ptr<UploadInfo>& info);
  bool uploadIcon(const std::shared_ptr<UploadInfo>& info);
  bool uploadFile(const std::shared_ptr<UploadInfo>& info);
  bool reqUpdateCloudFileFinish(const std::shared_ptr<UploadInfo>& info);
  void reqInstallTask(const std::shared_ptr<UploadInfo>& info);
  std::wstring uploadMacroObject(const std::shared_ptr<UploadInfo>& info);

 private:
  void onUploadCheckResponse(const std::shared_ptr<UploadInfo>& info, const Json::Value& reply);
  void onCreateUploadFileResponse(const std::shared_ptr<UploadInfo>& info, const Json::Value& reply);
  void onOssInfoResponse(const Json::Value& reply, bool& result);
  void onOssInfoFailed(int code);
  void onStsResponse(const Json::Value& reply, bool& result);
  void onStsFailed(int code);
  void onUpdateCloudFileFinishResponse(const std::shared_ptr<UploadInfo>& info, const Json::Value& reply,
                                       bool& valid);
  void onUpdateCloudFileFinishFailed(int code);
  void onInstallTaskResponse(const std::shared_ptr<UploadInfo>& info);
  void onInstallFailed(const std::shared_ptr<UploadInfo>& info);

  // One object put under the current location and credentials; false on failure, with the
  // storage's code and message in the log line named by what.
  bool putObject(const std::string& key, std::shared_ptr<std::istream> content, const std::string& contentMd5Hex,
                 std::string& errorCode, std::string& errorMessage);
  void notice(const UploadInfo& info, const std::wstring& text, int milliseconds) const;
  HttpManager& http() const;
  std::string url(const char* path) const { return apiBase_ + path; }

  std::string accessKeyId;
  std::string securityToken;
  std::string accessKeySecret;
  std::string endpoint;
  std::string bucket;
  std::recursive_mutex mutex;  // guards the five strings above; never held during a transfer
  TaskQueue taskQueue;

  HttpManager* http_;
  std::string apiBase_;
  std::string imageHost_;
  std::string caFile_;
};
