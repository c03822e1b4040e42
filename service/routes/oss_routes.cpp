// The object storage's API routes: where it is ("/oss/getOssInfo") and its temporary
// credentials ("/oss/getsts"), placed at the top level, under "data" or under
// "data.Credentials" as a test asks.
//
// Test routes:
//   GET /_test/oss/objects                      [{key, size, md5, contentType}] of stored objects
//   PUT /_test/oss/refuse {"count": n}          the next n PUTs are refused
//   PUT /_test/oss/expire                       every credential minted so far expires
//   PUT /_test/oss/credentials-shape {"shape": "top" | "data" | "credentials"}
//   PUT /_test/oss/unsigned {"accept": bool}    PUTs without a signature are stored
#include <ctime>

#include "service/reply.h"
#include "service/routes.h"
#include "service/storage/object_storage.h"

namespace {

using service::ObjectStorage;

// Turns Unix seconds into UTC text with a literal Z, so 0 becomes "1970-01-01T00:00:00Z". gmtime_r
// fills the caller's own tm, so requests handled at the same time share no static buffer.
std::string isoTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // A four-digit year needs 20 characters and the terminator, which fits in 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void ossInfo(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  auto& storage = context.store<ObjectStorage>();
  Json::Value data(Json::objectValue);
  data["bucket"] = storage.bucket();
  data["endpoint"] = storage.endpoint();
  service::sendOk(res, data);
}

// Calls mint() on every request and keeps nothing here, so a client that asks twice causes two
// mints. The same four fields go out in each shape; only their nesting differs.
void credentials(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  auto& storage = context.store<ObjectStorage>();
  const service::StorageCredentials minted = storage.mint();
  Json::Value fields(Json::objectValue);
  fields["AccessKeyId"] = minted.accessKeyId;
  fields["AccessKeySecret"] = minted.accessKeySecret;
  fields["SecurityToken"] = minted.securityToken;
  fields["Expiration"] = isoTime(minted.expiresAt);
  // There is no default case: a shape added to the enum without a case here would leave the reply
  // unwritten.
  switch (storage.credentialsShape()) {
    case ObjectStorage::CredentialsShape::kTopLevel:
      service::sendJson(res, fields);
      return;
    case ObjectStorage::CredentialsShape::kData:
      service::sendOk(res, fields);
      return;
    // The braces give data its own scope; without them, a case label added below would jump past
    // its initialisation and not compile.
    case ObjectStorage::CredentialsShape::kDataCredentials: {
      Json::Value data(Json::objectValue);
      data["Credentials"] = fields;
      service::sendOk(res, data);
      return;
    }
  }
}

// Needs no signed-in user, unlike the two service routes. The list starts as an array, so an empty
// storage is reported as [] and not as null.
void listObjects(service::ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  Json::Value list(Json::arrayValue);
  for (const auto& object : context.store<ObjectStorage>().objects()) {
    Json::Value row(Json::objectValue);
    row["key"] = object.key;
    row["size"] = Json::Int64(object.size);
    row["md5"] = object.md5;
    row["contentType"] = object.contentType;
    list.append(row);
  }
  service::sendOk(res, list);
}

// Replies with a bare status 400 and leaves the storage untouched unless count is a JSON integer
// that fits an int; the text "3" is rejected.
void refusePuts(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  // isObject() must come before the lookup, because jsoncpp raises an error when a number or text
  // is indexed by key. A missing key reads as null and fails isInt().
  if (!body || !body->isObject() || !(*body)["count"].isInt()) {
    res.status = 400;
    return;
  }
  context.store<ObjectStorage>().refuseNextPuts((*body)["count"].asInt());
  service::sendOk(res);
}

void expireCredentials(service::ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  context.store<ObjectStorage>().expireAll();
  service::sendOk(res);
}

// Names are matched exactly, so "Top" gets a 400 and the shape set before stays in force.
void credentialsShape(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  const std::string shape = body && body->isObject() && (*body)["shape"].isString() ? (*body)["shape"].asString() : "";
  auto& storage = context.store<ObjectStorage>();
  if (shape == "top") storage.setCredentialsShape(ObjectStorage::CredentialsShape::kTopLevel);
  else if (shape == "data") storage.setCredentialsShape(ObjectStorage::CredentialsShape::kData);
  else if (shape == "credentials") storage.setCredentialsShape(ObjectStorage::CredentialsShape::kDataCredentials);
  else {
    res.status = 400;
    return;
  }
  service::sendOk(res);
}

// Takes a real JSON boolean only: 1 or "true" gets a 400 and the setting stays as it was.
void acceptUnsigned(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["accept"].isBool()) {
    res.status = 400;
    return;
  }
  context.store<ObjectStorage>().setAcceptUnsigned((*body)["accept"].asBool());
  service::sendOk(res);
}

// The client routes get their path through service::api, while the test routes are registered
// under their literal path.
void registerOssRoutes(service::Routes& routes) {
  routes.get(service::api("/oss/getOssInfo"), ossInfo);
  routes.get(service::api("/oss/getsts"), credentials);
  routes.get("/_test/oss/objects", listObjects);
  routes.put("/_test/oss/refuse", refusePuts);
  routes.put("/_test/oss/expire", expireCredentials);
  routes.put("/_test/oss/credentials-shape", credentialsShape);
  routes.put("/_test/oss/unsigned", acceptUnsigned);
}

// Built during static initialisation, which hands over the registration function by pointer; no
// code in this namespace calls that function directly.
const service::RouteModule kOssRoutes("oss", &registerOssRoutes);

}  // namespace
