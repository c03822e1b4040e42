/*
 * Builds a request's header lines as ready strings. HeaderValues::current first takes a snapshot
 * of the session and the environment, and headerLines then formats it for the chosen set without
 * reading any shared state.
 */
#include "net/request_headers.h"

#include <algorithm>

#include "core/app_environment.h"
#include "net/session_access.h"

namespace {

// A value with a line break would start a header line of its own.
std::string oneLine(std::string value) {
  // Both break characters are removed rather than replaced: "a\r\nb" becomes "ab".
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }),
              value.end());
  return value;
}

// The authorised set does not use this helper, because it puts pcVersion before clientType and
// writes it without a space.
void appendCommon(std::vector<std::string>& lines, const HeaderValues& v) {
  lines.push_back("clientType:" + oneLine(v.clientType));
  lines.push_back("channel:" + oneLine(v.channel));
  lines.push_back("pcVersion: " + std::to_string(v.versionCode));
}

}  // namespace

HeaderValues HeaderValues::current() {
  HeaderValues v;
  // Id and token come from a single read, so they belong to the same user.
  auto user = net_session::credentials();
  v.userId = user.userId;
  v.token = user.token;
  v.versionCode = AppEnvironment::versionCode();
  v.clientType = AppEnvironment::clientType();
  v.channel = AppEnvironment::instance().channel();
  return v;
}

std::vector<std::string> headerLines(HeaderSet set, const HeaderValues& v, std::size_t bodyLength,
                                     const std::string& storeName) {
  const std::string json = "Content-Type: application/json; charset=utf-8";
  std::vector<std::string> lines;
  switch (set) {
    case HeaderSet::kAuthorised:
      lines = {json,
               "userId:" + std::to_string(v.userId),
               "token:" + oneLine(v.token),
               "pcVersion:" + std::to_string(static_cast<long long>(v.versionCode)),
               "clientType:" + oneLine(v.clientType),
               "channel:" + oneLine(v.channel),
               "supplierType:0",
               "terminalType:win"};
      break;
    case HeaderSet::kBasic:
      lines = {json};
      appendCommon(lines, v);
      break;
    case HeaderSet::kPublic:
      // bodyLength must be the number of body bytes sent; it defaults to 0, so a caller with a
      // body has to pass it.
      lines = {json, "Content-Length: " + std::to_string(bodyLength)};
      appendCommon(lines, v);
      break;
    case HeaderSet::kProtobuf:
      lines = {"Content-Type: application/x-protobuf; charset=utf-8", "appId: " + oneLine(storeName)};
      appendCommon(lines, v);
      break;
    case HeaderSet::kDownload:
      lines = {"Content-Type: application/octet-stream"};
      appendCommon(lines, v);
      break;
  }
  return lines;
}
