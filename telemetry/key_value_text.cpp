#include "telemetry/key_value_text.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/log.h"
#include "platform/win/atomic_file.h"
#include "telemetry/utf8_cut.h"

namespace kavo::telemetry {
namespace {

// Calls f(key, value) for every line that holds "=", in file order.
template <typename F>
void forEachEntry(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && !f(line.substr(0, eq), line.substr(eq + 1))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

KeyValueMap parseKeyValueText(std::string_view text) {
  KeyValueMap map;
  forEachEntry(text, [&](std::string_view key, std::string_view value) {
    map[std::string(key)] = std::string(value);
    return true;
  });
  return map;
}

std::string_view lastValueOf(std::string_view text, std::string_view key) noexcept {
  std::string_view found;
  forEachEntry(text, [&](std::string_view k, std::string_view value) {
    if (k == key) found = value;
    return true;
  });
  return found;
}

std::size_t sanitizeFieldInto(std::string_view text, std::size_t maxBytes, char* out) noexcept {
  // Blanks replace single ASCII bytes, so the character boundaries of the input still hold.
  const std::size_t length = utf8PrefixLength(text, maxBytes);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    out[i] = (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  }
  return length;
}

std::string sanitizeField(std::string_view text, std::size_t maxBytes) {
  std::string out(std::min(text.size(), maxBytes), '\0');
  out.resize(sanitizeFieldInto(text, maxBytes, out.data()));
  return out;
}

std::string readFileTail(const std::filesystem::path& path, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  const std::streamoff start = size > static_cast<std::streamoff>(maxBytes)
                                   ? size - static_cast<std::streamoff>(maxBytes)
                                   : 0;
  in.seekg(start);
  std::string text(static_cast<std::size_t>(size - start), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Under a temporary name, renamed over the file once complete: a process killed mid-write leaves
// the previous state whole, never a file cut short. Not flushed: these files say how far a run
// got, which the process ending is what they must survive, and start-up writes one at every step.
void writeWholeFile(const std::filesystem::path& path, std::string_view text) {
  int error = 0;
  if (writeFileAtomically(path, text, &error, FileDurability::kProcess) != FileWriteResult::kOk) {
    kavo::error("Launch state write failed file={} errno={}", path.filename().string(), error);
  }
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

}  // namespace kavo::telemetry
