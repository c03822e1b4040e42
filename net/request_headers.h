#pragma once
// The header sets of the API manager, each line complete and in the order the service expects.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class HeaderSet { kAuthorised, kBasic, kPublic, kProtobuf, kDownload };

struct HeaderValues {
  std::int64_t userId = 0;
  std::string token;
  std::uint32_t versionCode = 0;
  std::string clientType;
  std::string channel;

  // The session user's id and token as they stand now, and the environment's values.
  static HeaderValues current();
};

// bodyLength is used by the public set, storeName by the protobuf set.
std::vector<std::string> headerLines(HeaderSet set, const HeaderValues& values,
                                     std::size_t bodyLength = 0, const std::string& storeName = {});
