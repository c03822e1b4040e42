#include "core/json_utils.h"

#include <memory>

bool parseJsonString(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

std::string jsonToString(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, value);
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}
