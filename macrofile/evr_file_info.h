#pragma once
// One macro of the shared macro list, local or from the cloud. A new entry is all zero.
#include <cstdint>
#include <string>

class EvrFileInfo {
 public:
  std::wstring name;  // the file name without ".evr"
  std::wstring path;  // the local file, which a cloud macro may not have yet
  std::uint32_t durationMs = 0;
  std::int32_t cloudId = 0;  // -1 for a macro known only from disk
  std::wstring link;
  bool isLocal = false;
};
