/*
 * Turns the service's replies into records for the backups window. Both parsers hand a reader for
 * one item to the same template, which alone deals with the shape of data.
 */
#include "ops/clone_records.h"

#include "core/json_utils.h"

namespace clones {

namespace {

// An empty array gives no records, but an empty object still gives one.
template <typename Record, typename Read>
std::vector<Record> parseList(const Json::Value& reply, Read read) {
  const Json::Value& data = jsonMember(reply, "data");
  std::vector<Record> out;
  if (data.isArray()) {
    for (const Json::Value& item : data) out.push_back(read(item));
  } else if (data.isObject()) {
    out.push_back(read(data));
  }
  return out;
}

}  // namespace

std::vector<BackupRecord> parseBackups(const Json::Value& reply) {
  return parseList<BackupRecord>(reply, [](const Json::Value& item) {
    // The values are matched to the struct's fields by position, so their order must follow the
    // declaration; two swapped strings would still compile.
    return BackupRecord{jsonText(item, "backName"),   jsonText(item, "backTime"),     jsonInt(item, "backStatus"),
                        jsonText(item, "expiryTime"), jsonText(item, "sourceDevice"), jsonText(item, "backId"),
                        jsonText(item, "supplierType")};
  });
}

std::vector<CloneRecord> parseClones(const Json::Value& reply) {
  return parseList<CloneRecord>(reply, [](const Json::Value& item) {
    return CloneRecord{jsonInt(item, "equipmentId"),  jsonText(item, "padCode"),   jsonText(item, "sourceDevice"),
                       jsonText(item, "supplierType"), jsonText(item, "cloneTime"), jsonInt(item, "cloneStatus")};
  });
}

}  // namespace clones
