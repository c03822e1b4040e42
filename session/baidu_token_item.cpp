/*
 * Flattens one reply element into a BaiduTokenItem. A shared walker goes through the two nested
 * list levels and hands each entry object to a callback, which fills either the control address or
 * the screen list. Lists and entries of the wrong type are passed over, so a malformed part does
 * not stop the rest from being read.
 */
#include "session/baidu_token_item.h"

#include <json/json.h>

#include "core/json_utils.h"

namespace {

// Every entry of list[*][inner] that is an object, in order.
template <typename F>
void forEachEntry(const Json::Value& item, const char* list, const char* inner, F&& visit) {
  const Json::Value& outer = jsonMember(item, list);
  if (!outer.isArray()) return;
  for (const auto& element : outer) {
    const Json::Value& entries = jsonMember(element, inner);
    if (!entries.isArray()) continue;
    for (const auto& entry : entries) {
      if (entry.isObject()) visit(entry);
    }
  }
}

}  // namespace

BaiduTokenItem readBaiduTokenItem(const Json::Value& item) {
  BaiduTokenItem read;
  read.padCode = jsonString(item, "padCode");
  read.sessionId = jsonString(item, "sessionId");
  // Each entry overwrites address and port together, so the pair left at the end comes from one
  // entry.
  forEachEntry(item, "controlList", "controlInfoList", [&read](const Json::Value& entry) {
    read.controlIp = jsonString(entry, "controlIp");
    read.controlPort = jsonInt(entry, "controlPort");
  });
  forEachEntry(item, "screenList", "screenInfoList", [&read](const Json::Value& entry) {
    read.screens.emplace_back(jsonString(entry, "screenIp"), jsonInt(entry, "screenPort"));
  });
  return read;
}
