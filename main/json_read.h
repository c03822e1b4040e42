#pragma once
// Type-checked reads of server replies: a member that is missing or of another type reads as
// absent (0, false, empty), so a reply of the wrong shape never throws.
#include <cstdint>
#include <string>

#include <json/json.h>

namespace main_json {

inline const Json::Value& member(const Json::Value& object, const char* name) {
  static const Json::Value kNull;
  return object.isObject() ? object[name] : kNull;
}
inline bool has(const Json::Value& object, const char* name) {
  return object.isObject() && object.isMember(name);
}
inline std::int32_t readInt(const Json::Value& object, const char* name) {
  const Json::Value& v = member(object, name);
  return v.isInt() ? v.asInt() : 0;
}
inline std::int64_t readInt64(const Json::Value& object, const char* name) {
  const Json::Value& v = member(object, name);
  return v.isInt64() ? v.asInt64() : 0;
}
inline double readDouble(const Json::Value& object, const char* name) {
  const Json::Value& v = member(object, name);
  return v.isNumeric() ? v.asDouble() : 0.0;
}
inline bool readBool(const Json::Value& object, const char* name) {
  const Json::Value& v = member(object, name);
  return v.isBool() && v.asBool();
}
inline std::string readString(const Json::Value& object, const char* name) {
  const Json::Value& v = member(object, name);
  return v.isString() ? v.asString() : std::string();
}

}  // namespace main_json
