#pragma once
// JSON text in and out: every request body is written with jsonToString and every reply is read
// with parseJsonString.
#include <json/json.h>

#include <string>

// Parses the whole text; false on malformed text (value then holds what the reader left).
bool parseJsonString(const std::string& text, Json::Value& value);

// Compact JSON, characters outside ASCII as \u escapes, always ending in one line feed.
std::string jsonToString(const Json::Value& value);
