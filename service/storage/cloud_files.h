#pragma once
// The users' cloud space as the service keeps it: files registered for upload, confirmed once
// their object is stored, and rows that tests place directly. Guarded by its own lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct CloudFileRecord {
  std::int64_t fileId = 0;
  std::int64_t userId = 0;
  std::string fileMd5;
  std::int64_t fileLength = 0;
  std::string fileName;
  int fileType = 0;
  std::string apkInfo;  // the JSON text the client sent
  std::string filePath;  // object key, once confirmed
  std::string downloadUrl;
  std::string iconUrl;
  bool finished = false;
};

struct CloudFiles {
  std::mutex lock;  // guards the members below
  std::vector<CloudFileRecord> records;
  std::int64_t nextId = 1001;
};

}  // namespace service
