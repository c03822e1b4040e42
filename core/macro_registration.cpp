/*
 * Turns a macro's name, link and duration into JSON text.
 */
#include "core/macro_registration.h"

#include <json/json.h>

#include "core/json_utils.h"
#include "core/text_encoding.h"

std::string macroAddBody(const std::wstring& name, const std::string& link, std::uint32_t durationMs) {
  Json::Value body(Json::objectValue);
  body["name"] = utils::wideToUtf8(name);
  body["link"] = link;
  // The division truncates: 1999 ms is sent as 1, 999 ms as 0.
  body["timeSeconds"] = Json::UInt(durationMs / 1000u);
  return jsonToString(body);
}
