/*
 * Finds single values in text by plain substring search, and copies one archive entry into a
 * stream in 1024-byte blocks; neither helper returns a status.
 */
#include "core/apk_helpers.h"

#include <minizip/unzip.h>

#include <iostream>

namespace utils {

// With the text name='a.b' size='9' and the key size=, the result is 9.
std::string quotedValue(const std::string& text, const std::string& key) {
  const auto keyAt = text.find(key);
  if (keyAt == std::string::npos) return {};
  const auto open = text.find('\'', keyAt + key.size());
  if (open == std::string::npos) return {};
  const auto close = text.find('\'', open + 1);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

void unzipEntryToStream(const std::string& zipPath, const std::string& entryName, std::iostream& stream) {
  unzFile zip = unzOpen(zipPath.c_str());
  if (zip == nullptr) return;
  if (unzLocateFile(zip, entryName.c_str(), 1) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) {
    unzClose(zip);
    return;
  }
  // An end-of-file flag left by an earlier read would make the writes below fail.
  stream.clear();
  char block[1024];
  int read = 0;
  while ((read = unzReadCurrentFile(zip, block, sizeof(block))) > 0) stream.write(block, read);
  unzCloseCurrentFile(zip);
  unzClose(zip);
  stream.seekg(0);
}

}  // namespace utils
