// The accounts' cloud macros: the list, the registration of an uploaded macro file, the rename
// and the delete. Every macro belongs to one account and its link names an object of the
// service's storage. The fixture macros of the first account are stored objects from the start;
// two of their names are no plain file names ("a/b" and "..").
//
// Test routes:
//   PUT /_test/macros [{id, userId, name, link, timeSeconds}]   replaces every macro as given
//                                                                (userId 10001 when missing)
//   POST /_test/macros/add {userId, name, timeSeconds}          adds a macro as another client
//                                                                would, its file a copy of the
//                                                                first fixture macro; data = id
//   GET /_test/macros                                           every macro with its userId
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/reply.h"
#include "service/routes.h"
#include "service/storage/object_storage.h"

namespace {

constexpr std::int64_t kFixtureUser = 10001;
constexpr const char* kEvrType = "application/octet-stream";

struct MacroRecord {
  std::int32_t id = 0;
  std::int64_t userId = 0;
  std::string name;
  std::string link;
  std::int32_t timeSeconds = 0;
};

struct MacroRecords {
  std::mutex lock;  // guards the members below
  // Set once and not reset, so the fixture macros do not come back after a test has replaced the
  // list.
  bool seeded = false;
  std::vector<MacroRecord> records;  // in id order
  std::int32_t nextId = 1;
  // Numbers the stored objects apart from the macro ids, so each new file gets a key of its own.
  std::uint32_t nextObject = 1;
};

// One touch of a fixture macro: fractions of a 720 x 1280 picture.
struct FixtureTouch {
  std::uint32_t atMs;
  float x;
  float y;
  std::uint8_t action;  // 0 down, 1 up, 2 move
};

// Lowest byte first, whatever the byte order of the machine: 1280 is 0x500 and becomes 00 05 00
// 00.
void putLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Copies the bit pattern instead of converting the value: 0.5 is 0x3F000000 and is written as 00
// 00 00 3F. This relies on a four-byte float.
void putFloat(std::string& out, float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  putLe32(out, bits);
}

// The ".evr" bytes of a recording made of touches only: header {2, totalMs}, 32-byte records.
std::string evrBytes(std::uint32_t totalMs, const std::vector<FixtureTouch>& touches) {
  std::string out;
  putLe32(out, 2);
  putLe32(out, totalMs);
  for (const auto& touch : touches) {
    // The fields from here to the end of the loop must add up to 32 bytes: six values of four
    // bytes, the action with its three filler bytes, and a closing zero of four. With the 8-byte
    // header, a recording of six touches takes 8 + 6 * 32 = 200 bytes.
    putLe32(out, 0);
    putLe32(out, touch.atMs);
    putFloat(out, touch.x);
    putFloat(out, touch.y);
    putLe32(out, 720);
    putLe32(out, 1280);
    out.push_back(static_cast<char>(touch.action));
    out.append(3, '\0');
    putLe32(out, 0);
  }
  return out;
}

struct FixtureMacro {
  const char* name;
  std::uint32_t totalMs;
  std::vector<FixtureTouch> touches;
};

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order matters: addFromElsewhere copies the first entry.
const std::vector<FixtureMacro>& fixtureMacros() {
  static const std::vector<FixtureMacro> macros = {
      {"三次点击", 1200, {{100, 0.25f, 0.25f, 0}, {160, 0.25f, 0.25f, 1}, {500, 0.5f, 0.5f, 0},
                          {560, 0.5f, 0.5f, 1}, {900, 0.75f, 0.75f, 0}, {960, 0.75f, 0.75f, 1}}},
      {"滑动", 2000, {{200, 0.5f, 0.8f, 0}, {400, 0.5f, 0.6f, 2}, {600, 0.5f, 0.4f, 2}, {800, 0.5f, 0.2f, 1}}},
      {"a/b", 1000, {{100, 0.1f, 0.1f, 0}, {150, 0.1f, 0.1f, 1}}},
      {"..", 1000, {{100, 0.9f, 0.9f, 0}, {150, 0.9f, 0.9f, 1}}},
  };
  return macros;
}

// Stores bytes as a new object and returns its address; empty when the storage cannot hold it.
std::string storeObject(service::ServiceContext& context, MacroRecords& macros, std::int64_t userId,
                        const std::string& bytes) {
  auto& storage = context.store<service::ObjectStorage>();
  // The first object of account 10001 gets "macro/10001/object-1.evr". The counter is shared, so
  // the caller must hold the lock of the records; it moves on even when the storage refuses the
  // bytes.
  const std::string key = "macro/" + std::to_string(userId) + "/object-" + std::to_string(macros.nextObject++) + ".evr";
  if (!storage.place(key, bytes, kEvrType)) return "";
  return storage.objectUrl(key);
}

// The fixture macros join the records on first use, when the storage listens.
MacroRecords& records(service::ServiceContext& context) {
  // The lock taken here is released on return, so callers lock again before they touch the
  // members. They must call this function before locking: the mutex is not recursive, and a second
  // lock by the same thread would hang or fail.
  auto& macros = context.store<MacroRecords>();
  std::lock_guard<std::mutex> guard(macros.lock);
  if (macros.seeded) return macros;
  // Set under the lock, so when several first requests arrive together only one of them adds the
  // fixture macros.
  macros.seeded = true;
  for (const auto& fixture : fixtureMacros()) {
    MacroRecord record;
    record.id = macros.nextId++;
    record.userId = kFixtureUser;
    record.name = fixture.name;
    record.link = storeObject(context, macros, kFixtureUser, evrBytes(fixture.totalMs, fixture.touches));
    // Integer division drops the rest: 1200 ms is listed as 1 second.
    record.timeSeconds = static_cast<std::int32_t>(fixture.totalMs / 1000);
    macros.records.push_back(record);
  }
  return macros;
}

void refuse(httplib::Response& res, const std::string& msg) {
  service::sendEnvelope(res, service::kCodeBadRequest, msg);
}

// A value that passes can be read with asInt without an exception; text, null, fractions and
// numbers beyond 32 bits do not pass.
bool isInt(const Json::Value& v) { return v.isIntegral() && v.isInt(); }

// The storage key a link names when it is an address of the service's storage; else nullopt.
std::optional<std::string> objectKeyOf(service::ServiceContext& context, const std::string& link) {
  // The address of an empty key serves as the prefix, which relies on object addresses being that
  // prefix followed by the key. A link equal to the bare prefix names no object and is turned
  // down.
  const std::string prefix = context.store<service::ObjectStorage>().objectUrl("");
  if (link.size() <= prefix.size() || link.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return link.substr(prefix.size());
}

Json::Value macroRow(const MacroRecord& record) {
  // The owner is left out because clients see just their own macros; listAll adds it for tests.
  Json::Value row(Json::objectValue);
  row["id"] = record.id;
  row["name"] = record.name;
  row["link"] = record.link;
  row["timeSeconds"] = record.timeSeconds;
  return row;
}

void listMacros(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !isInt((*body)["pageNo"]) || !isInt((*body)["pageSize"]) ||
      (*body)["pageNo"].asInt() < 1 || (*body)["pageSize"].asInt() < 1) {
    return refuse(res, "参数错误");
  }
  // Held in 64 bits so that the product below cannot overflow, even with the largest page number
  // and size an int allows.
  const std::int64_t pageSize = (*body)["pageSize"].asInt();
  // Page 3 with size 20 skips 40, so the account's macros at positions 40 to 59, counted from 0,
  // are sent.
  const std::int64_t skip = ((*body)["pageNo"].asInt() - 1) * pageSize;
  auto& macros = records(context);
  std::lock_guard<std::mutex> guard(macros.lock);
  Json::Value rows(Json::arrayValue);
  std::int64_t total = 0;
  // The loop goes on after the page is full because it also counts the total. Only the account's
  // own macros move the count, and a page past the end yields no rows but the right total.
  for (const auto& record : macros.records) {
    if (record.userId != *user) continue;
    if (total >= skip && total < skip + pageSize) rows.append(macroRow(record));
    ++total;
  }
  Json::Value data(Json::objectValue);
  data["pageData"] = rows;
  data["total"] = Json::Int64(total);
  data["pageNo"] = (*body)["pageNo"];
  data["pageSize"] = (*body)["pageSize"];
  service::sendOk(res, data);
}

void addMacro(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["name"].isString() || (*body)["name"].asString().empty() ||
      !(*body)["link"].isString() || !isInt((*body)["timeSeconds"]) || (*body)["timeSeconds"].asInt() < 0) {
    return refuse(res, "参数错误");
  }
  // The file has to be in the storage before its macro is registered, so a foreign address or an
  // unknown key is refused. This is settled before the records are locked.
  const auto key = objectKeyOf(context, (*body)["link"].asString());
  if (!key || !context.store<service::ObjectStorage>().find(*key)) return refuse(res, "宏文件未上传");
  auto& macros = records(context);
  std::lock_guard<std::mutex> guard(macros.lock);
  MacroRecord record;
  record.id = macros.nextId++;
  record.userId = *user;
  record.name = (*body)["name"].asString();
  // The link is kept as sent; the object itself is neither copied nor renamed.
  record.link = (*body)["link"].asString();
  record.timeSeconds = (*body)["timeSeconds"].asInt();
  macros.records.push_back(record);
  service::sendOk(res);
}

void editMacro(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["name"].isString() || (*body)["name"].asString().empty() ||
      !isInt((*body)["id"])) {
    return refuse(res, "参数错误");
  }
  const std::string name = (*body)["name"].asString();
  const std::int32_t id = (*body)["id"].asInt();
  auto& macros = records(context);
  std::lock_guard<std::mutex> guard(macros.lock);
  // One pass finds the macro and checks the name against the others. The pointer holds because the
  // list does not change while the lock is held.
  MacroRecord* target = nullptr;
  for (auto& record : macros.records) {
    // Macros of other accounts are passed over: their names may repeat here, and their ids count
    // as not existing.
    if (record.userId != *user) continue;
    // The macro's own record skips the name check, so saving it under its present name succeeds.
    if (record.id == id) target = &record;
    else if (record.name == name) return refuse(res, "宏名称已存在");
  }
  if (!target) return refuse(res, "宏不存在");
  target->name = name;
  service::sendOk(res);
}

void deleteMacro(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  const std::string text = req.get_param_value("id");
  char* end = nullptr;
  const long id = std::strtol(text.c_str(), &end, 10);
  // strtol leaves end at the first character it did not read, so "12x" stops at "x" and is
  // refused. An empty text would leave end at the terminator and pass as 0, hence its own check.
  if (text.empty() || *end != '\0') return refuse(res, "参数错误");
  auto& macros = records(context);
  std::lock_guard<std::mutex> guard(macros.lock);
  for (auto it = macros.records.begin(); it != macros.records.end(); ++it) {
    if (it->userId == *user && it->id == id) {
      // The erase invalidates the iterator, so the function returns at once. Only the record goes;
      // the stored object is not touched here.
      macros.records.erase(it);
      return service::sendOk(res);
    }
  }
  refuse(res, "宏不存在");
}

void seedMacros(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isArray()) {
    res.status = 400;
    return;
  }
  // Called before the list is cleared, so that the fixture macros have already been added.
  // Otherwise the next request would add them to the rows given here.
  auto& macros = records(context);
  std::lock_guard<std::mutex> guard(macros.lock);
  macros.records.clear();
  for (const auto& row : *body) {
    MacroRecord record;
    // A row without an id takes the next free one, and the counter stays above every id seen: with
    // the counter at 5, a row with id 9 followed by one without gives 9 and 10 and leaves it at
    // 11.
    record.id = isInt(row["id"]) ? row["id"].asInt() : macros.nextId;
    record.userId = row["userId"].isIntegral() ? row["userId"].asInt64() : kFixtureUser;
    record.name = row["name"].asString();
    // Links are taken as given, without the storage check that addMacro makes, so a test can list
    // a macro whose file is missing.
    record.link = row["link"].asString();
    record.timeSeconds = row["timeSeconds"].asInt();
    if (record.id >= macros.nextId) macros.nextId = record.id + 1;
    macros.records.push_back(record);
  }
  service::sendOk(res);
}

void addFromElsewhere(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["name"].isString()) {
    res.status = 400;
    return;
  }
  auto& macros = records(context);
  std::lock_guard<std::mutex> guard(macros.lock);
  const auto& fixture = fixtureMacros().front();
  MacroRecord record;
  record.id = macros.nextId++;
  record.userId = (*body)["userId"].isIntegral() ? (*body)["userId"].asInt64() : kFixtureUser;
  record.name = (*body)["name"].asString();
  // Each call stores a new object under the receiving account, so macros added this way do not
  // share a file. The lock taken above also covers the object counter.
  record.link = storeObject(context, macros, record.userId, evrBytes(fixture.totalMs, fixture.touches));
  // Without a given length the first fixture's counts, 1200 / 1000 = 1 second.
  record.timeSeconds = (*body)["timeSeconds"].isIntegral() ? (*body)["timeSeconds"].asInt()
                                                           : static_cast<int>(fixture.totalMs / 1000);
  macros.records.push_back(record);
  // The id goes back so that the test can address the macro it just added.
  service::sendOk(res, Json::Value(record.id));
}

// Needs no sign-in and applies neither paging nor an account filter.
void listAll(service::ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  auto& macros = records(context);
  std::lock_guard<std::mutex> guard(macros.lock);
  Json::Value rows(Json::arrayValue);
  for (const auto& record : macros.records) {
    Json::Value row = macroRow(record);
    row["userId"] = Json::Int64(record.userId);
    rows.append(row);
  }
  service::sendOk(res, rows);
}

void registerMacroRoutes(service::Routes& routes) {
  routes.post(service::api("/macro/list"), listMacros);
  routes.post(service::api("/macro/add"), addMacro);
  routes.post(service::api("/macro/edit"), editMacro);
  // The delete is a GET with its id in the query, which is why deleteMacro parses text while the
  // other macro calls read a JSON body.
  routes.get(service::api("/macro/deleteById"), deleteMacro);
  routes.put("/_test/macros", seedMacros);
  routes.post("/_test/macros/add", addFromElsewhere);
  routes.get("/_test/macros", listAll);
}

const service::RouteModule kMacroRoutes("macro", &registerMacroRoutes);

}  // namespace
