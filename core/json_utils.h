#pragma once
// JSON text in and out: every request body is written with jsonToString and every reply is read
// with parseJsonString, then read member by member through the type-checked accessors below.
#include <json/json.h>

#include <cstdint>
#include <string>

// Parses the whole text; false on malformed text (value then holds what the reader left).
bool parseJsonString(const std::string& text, Json::Value& value);

// Compact JSON, characters outside ASCII as \u escapes, always ending in one line feed.
std::string jsonToString(const Json::Value& value);
// A JSON text carried inside another JSON text: compact, without the writer's final line feed.
std::string nestedJsonText(const Json::Value& value);

// Server replies are untrusted: a member that is missing, or of another type, or asked of a
// value that is not an object, reads as absent (null, "", 0, false). None of these throws.
const Json::Value& jsonMember(const Json::Value& object, const char* key);
// Strings only.
std::string jsonString(const Json::Value& object, const char* key);
// Strings, numbers and booleans in their usual text form; anything else "".
std::string jsonText(const Json::Value& object, const char* key);
// Whole numbers that fit; anything else 0.
std::int64_t jsonInt64(const Json::Value& object, const char* key);
std::int32_t jsonInt(const Json::Value& object, const char* key);
double jsonDouble(const Json::Value& object, const char* key);
// Booleans, and numbers as not 0; anything else false.
bool jsonBool(const Json::Value& object, const char* key);
