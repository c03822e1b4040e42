/*
 * Writes and parses JSON through JsonCpp and reads members by type. The typed readers go through
 * jsonMember, which answers a shared null value when there is nothing to find, so each reader just
 * tests the type and falls back to its own default.
 */
#include "core/json_utils.h"

#include <cstdint>
#include <memory>

bool parseJsonString(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

std::string nestedJsonText(const Json::Value& value) {
  std::string text = jsonToString(value);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string jsonToString(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, value);
  // Adds the line feed if the writer left none, so that callers can count on it.
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

// The result refers into object or to the shared null, so it must not outlive object.
const Json::Value& jsonMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return Json::Value::nullSingleton();
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : Json::Value::nullSingleton();
}

std::string jsonString(const Json::Value& object, const char* key) {
  const Json::Value& v = jsonMember(object, key);
  return v.isString() ? v.asString() : std::string();
}

std::string jsonText(const Json::Value& object, const char* key) {
  const Json::Value& v = jsonMember(object, key);
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  // The order matters: JsonCpp's isDouble also accepts integers, so they must be caught first. A
  // real without a fraction, such as 3.0, passes isInt64 and reads "3".
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  if (v.isDouble()) return v.asString();
  return {};
}

// A fraction is cut towards 0, as the JSON library's own conversion does.
std::int64_t jsonInt64(const Json::Value& object, const char* key) {
  const Json::Value& v = jsonMember(object, key);
  if (v.isInt64()) return v.asInt64();
  if (v.isDouble()) {
    const double d = v.asDouble();
    // The bounds lie just inside the 64-bit range, which keeps the cast defined; NaN fails both
    // comparisons and ends as 0.
    if (d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return 0;
}

std::int32_t jsonInt(const Json::Value& object, const char* key) {
  const std::int64_t wide = jsonInt64(object, key);
  // A number that does not fit becomes 0 instead of being wrapped: 4294967297 gives 0, not 1.
  return wide >= INT32_MIN && wide <= INT32_MAX ? static_cast<std::int32_t>(wide) : 0;
}

double jsonDouble(const Json::Value& object, const char* key) {
  const Json::Value& v = jsonMember(object, key);
  return v.isNumeric() ? v.asDouble() : 0.0;
}

bool jsonBool(const Json::Value& object, const char* key) {
  const Json::Value& v = jsonMember(object, key);
  if (v.isBool()) return v.asBool();
  if (v.isNumeric()) return v.asDouble() != 0.0;
  return false;
}
