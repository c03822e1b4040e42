#pragma once
// The record of one file: the upload manager's job record, and the file record of the
// send-files dialog, which fills a different subset of it. Every number is 0 and every text
// empty at creation.
#include <cstdint>
#include <string>

struct UploadInfo {
  std::wstring localPath;
  std::string fileName;
  std::string extension;  // lower-cased (ASCII), without the "."
  std::string fileMd5;    // 32 lower-case hexadecimal digits; empty when the file cannot be read
  std::string objectKey;
  std::string downloadUrl;
  std::int32_t equipmentId = 0;
  std::int64_t fileId = 0;      // greater than 0 once the server knows the file
  std::int64_t fileLength = 0;  // -1 when the file cannot be found
  std::int32_t fileType = 0;    // 2 package, 3 picture, 4 other; 0 for a macro file
  std::string iconObjectKey;
  std::string packageName;
  std::string versionName;
  std::string versionCode;
  std::string appLabel;
  std::string iconPath;
  std::string iconUrl;    // send-files dialog only
  bool selected = false;  // send-files dialog only
};
