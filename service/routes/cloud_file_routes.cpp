// The cloud space: the duplicate check before an upload, the registration of a new file, the
// confirmation that its object is stored, and the list of a user's files.
//
// Test routes:
//   PUT /_test/cloud-files [{fileId, userId, fileName, fileSize, fileType, downloadUrl, iconUrl}]
//                                  replaces every row (stored and confirmed as given)
//   PUT /_test/cloud-files/next-id {"id": n}   the next registration answers n
//   GET /_test/cloud-files                     every record with its apkInfo text and state
#include "service/reply.h"
#include "service/routes.h"
#include "service/storage/cloud_files.h"
#include "service/storage/object_storage.h"

namespace {

using service::CloudFileRecord;
using service::CloudFiles;

// Carries a file through two steps of an upload and lists the result. initFile adds a record and
// answers its id; finishFile, once the object storage knows the path, fills in path and URL and
// marks the record finished. uploadCheck and selectFiles show the signed-in user's finished
// records only. The handlers share the records and nextId of CloudFiles and hold its lock while
// they touch them, and the test routes work on the same records without asking for a user. The
// user routes turn bad input away through refuse, whose void result lets a handler answer and
// return in one statement.
void refuse(httplib::Response& res, const std::string& msg) {
  service::sendEnvelope(res, service::kCodeBadRequest, msg);
}

void uploadCheck(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["fileItems"].isArray()) return refuse(res, "参数错误");
  // Gets one row for each item that is already stored and nothing for the others, so the reply may
  // be shorter than the request: of three items with only the second known, one row comes back.
  Json::Value found(Json::arrayValue);
  auto& files = context.store<CloudFiles>();
  std::lock_guard<std::mutex> guard(files.lock);
  for (const auto& item : (*body)["fileItems"]) {
    // One malformed item refuses the whole request, even when earlier items have matched.
    if (!item.isObject() || !item["fileMd5"].isString() || !item["fileLength"].isIntegral()) {
      return refuse(res, "参数错误");
    }
    for (const auto& record : files.records) {
      // Checksum and length must both agree, and a registered file that was never confirmed does
      // not count, since its object may not exist.
      if (record.userId == *user && record.finished && record.fileMd5 == item["fileMd5"].asString() &&
          record.fileLength == item["fileLength"].asInt64()) {
        Json::Value row(Json::objectValue);
        row["downloadUrl"] = record.downloadUrl;
        row["fileId"] = Json::Int64(record.fileId);
        found.append(row);
        // The first match is enough; without the break, a file the user has stored twice would
        // give two rows for one item.
        break;
      }
    }
  }
  service::sendOk(res, found);
}

void initFile(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) return refuse(res, "参数错误");
  const Json::Value& v = *body;
  // apkInfo is JSON text inside the JSON body. It is parsed to prove that it is an object and to
  // find the icon; the record keeps the text as it was sent.
  const auto parsed = v["apkInfo"].isString() ? service::parseJsonText(v["apkInfo"].asString()) : std::nullopt;
  const Json::Value apkInfo = parsed ? *parsed : Json::Value();
  // Each type test stands before the read that relies on it, as isInt before asInt for operType. A
  // missing member reads as null and fails its test. The userId in the body must also agree with
  // the signed-in user.
  const bool valid = apkInfo.isObject() &&
                     v["fileLength"].isIntegral() && v["fileMd5"].isString() && v["fileOriginName"].isString() &&
                     v["fileType"].isInt() && v["md5"].isString() && v["operType"].isInt() &&
                     v["operType"].asInt() == 2 && v["userId"].isIntegral() && v["userId"].asInt64() == *user;
  if (!valid) return refuse(res, "参数错误");
  CloudFileRecord record;
  record.userId = *user;
  record.fileMd5 = v["fileMd5"].asString();
  record.fileLength = v["fileLength"].asInt64();
  record.fileName = v["fileOriginName"].asString();
  record.fileType = v["fileType"].asInt();
  record.apkInfo = v["apkInfo"].asString();
  if (apkInfo["iconUrl"].isString()) record.iconUrl = apkInfo["iconUrl"].asString();
  auto& files = context.store<CloudFiles>();
  std::lock_guard<std::mutex> guard(files.lock);
  // The id is taken and the record added under one lock, so two registrations cannot get the same
  // number. With nextId at 7 this record becomes 7 and the next one 8.
  record.fileId = files.nextId++;
  files.records.push_back(record);
  // The data of this reply is the bare id, not an object.
  service::sendOk(res, Json::Value(Json::Int64(record.fileId)));
}

void finishFile(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["fileId"].isIntegral() || !(*body)["filePath"].isString()) {
    return refuse(res, "参数错误");
  }
  const std::int64_t fileId = (*body)["fileId"].asInt64();
  const std::string filePath = (*body)["filePath"].asString();
  auto& storage = context.store<service::ObjectStorage>();
  // Asked before the record is looked up, so a path that is not in the storage changes nothing.
  if (!storage.find(filePath)) return refuse(res, "文件未上传");
  auto& files = context.store<CloudFiles>();
  std::lock_guard<std::mutex> guard(files.lock);
  for (auto& record : files.records) {
    // Another user's record is skipped like one with a different id, so both cases end in the same
    // "not found" reply.
    if (record.fileId != fileId || record.userId != *user) continue;
    record.filePath = filePath;
    record.downloadUrl = storage.objectUrl(filePath);
    // From here on uploadCheck and selectFiles show the record. Path and URL are set first, under
    // the same lock, so no reader meets a finished record without them.
    record.finished = true;
    Json::Value data(Json::objectValue);
    data["fileId"] = Json::Int64(record.fileId);
    data["downloadUrl"] = record.downloadUrl;
    return service::sendOk(res, data);
  }
  refuse(res, "文件不存在");
}

// Shared by selectFiles and listRecords. The stored length goes out as fileSize, and an empty icon
// or apkInfo is left out instead of being sent as an empty string.
Json::Value fileRow(const CloudFileRecord& record) {
  Json::Value row(Json::objectValue);
  row["fileId"] = Json::Int64(record.fileId);
  row["fileName"] = record.fileName;
  row["downloadUrl"] = record.downloadUrl;
  row["fileSize"] = Json::Int64(record.fileLength);
  row["fileType"] = record.fileType;
  if (!record.iconUrl.empty()) row["iconUrl"] = record.iconUrl;
  if (!record.apkInfo.empty()) row["apkInfo"] = record.apkInfo;
  return row;
}

void selectFiles(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["operType"].isInt()) return refuse(res, "参数错误");
  Json::Value rows(Json::arrayValue);
  auto& files = context.store<CloudFiles>();
  std::lock_guard<std::mutex> guard(files.lock);
  for (const auto& record : files.records) {
    if (record.userId == *user && record.finished) rows.append(fileRow(record));
  }
  service::sendOk(res, rows);
}

void seedFiles(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isArray()) {
    res.status = 400;
    return;
  }
  // The new list is built completely before the lock is taken and then moved in whole, so a reader
  // sees either the old rows or the new ones. nextId stays as it was; a test that needs a certain
  // number sets it through setNextId.
  std::vector<CloudFileRecord> records;
  for (const auto& row : *body) {
    CloudFileRecord record;
    // Members that are missing read as 0 or as an empty string; only userId has a default of its
    // own.
    record.fileId = row["fileId"].asInt64();
    record.userId = row["userId"].isIntegral() ? row["userId"].asInt64() : 10001;
    record.fileName = row["fileName"].asString();
    record.fileLength = row["fileSize"].asInt64();
    record.fileType = row["fileType"].asInt();
    record.downloadUrl = row["downloadUrl"].asString();
    record.iconUrl = row["iconUrl"].asString();
    // Without this the seeded rows would be invisible to uploadCheck and selectFiles.
    record.finished = true;
    records.push_back(record);
  }
  auto& files = context.store<CloudFiles>();
  std::lock_guard<std::mutex> guard(files.lock);
  files.records = std::move(records);
  service::sendOk(res);
}

void setNextId(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["id"].isIntegral()) {
    res.status = 400;
    return;
  }
  auto& files = context.store<CloudFiles>();
  std::lock_guard<std::mutex> guard(files.lock);
  // Registrations count on from this number. The caller should pick one that no record has, since
  // finishFile stops at the first record of the user with that id.
  files.nextId = (*body)["id"].asInt64();
  service::sendOk(res);
}

void listRecords(service::ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  Json::Value rows(Json::arrayValue);
  auto& files = context.store<CloudFiles>();
  std::lock_guard<std::mutex> guard(files.lock);
  for (const auto& record : files.records) {
    Json::Value row = fileRow(record);
    row["userId"] = Json::Int64(record.userId);
    row["fileMd5"] = record.fileMd5;
    // Written again because fileRow leaves an empty apkInfo out, while a test should find the
    // member on every record, unfinished ones included.
    row["apkInfo"] = record.apkInfo;
    row["filePath"] = record.filePath;
    row["finished"] = record.finished;
    rows.append(row);
  }
  service::sendOk(res, rows);
}

void registerCloudFileRoutes(service::Routes& routes) {
  routes.post(service::api("/cloudFile/uploadCheck"), uploadCheck);
  routes.post(service::api("/cloudFile/init"), initFile);
  routes.post(service::api("/padTask/updateCloudFileFinish"), finishFile);
  routes.post(service::api("/cloudFile/selectFilesByUserId"), selectFiles);
  routes.put("/_test/cloud-files", seedFiles);
  routes.put("/_test/cloud-files/next-id", setNextId);
  routes.get("/_test/cloud-files", listRecords);
}

const service::RouteModule kCloudFileRoutes("cloud-file", &registerCloudFileRoutes);

}  // namespace
