#include "platform/vendor/link/parameter_sets.h"

#include <cstring>

namespace phonelink {
namespace {

constexpr int kSps = 7, kPps = 8;
constexpr std::string_view kStartCode("\0\0\1", 3);

// Where the start code at or after from begins (the zero before 00 00 01 of a four-byte code
// included); unit.size() when there is none. A unit's payload never holds 00 00 01.
std::size_t startCode(std::string_view unit, std::size_t from) {
  const std::size_t found = unit.find(kStartCode, from);
  if (found == std::string_view::npos) return unit.size();
  return found > from && unit[found - 1] == 0 ? found - 1 : found;
}

}  // namespace

std::size_t ParameterSetFilter::copy(std::string_view unit, std::uint8_t* dst) {
  std::size_t written = 0;
  auto put = [&](std::size_t from, std::size_t to) {
    std::memcpy(dst + written, unit.data() + from, to - from);
    written += to - from;
  };
  if (startCode(unit, 0) != 0) {
    put(0, unit.size());
    return written;
  }
  std::size_t kept = 0;  // where the bytes not yet written start
  std::size_t at = 0;
  while (at < unit.size()) {
    std::size_t header = at;
    while (header < unit.size() && unit[header] == 0) ++header;
    ++header;  // the 01 of the start code
    if (header >= unit.size()) break;
    const int type = static_cast<std::uint8_t>(unit[header]) & 0x1f;
    const std::size_t end = startCode(unit, header);
    const std::string_view nal = unit.substr(header, end - header);
    bool repeated = false;
    if (type == kSps) {
      repeated = nal == sps_;
      // A new SPS drops the PPS that referred to the old one: the next PPS goes to the decoder.
      if (!repeated) sps_.assign(nal), pps_.clear();
    } else if (type == kPps) {
      repeated = nal == pps_;
      if (!repeated) pps_.assign(nal);
    }
    if (repeated) {
      put(kept, at);
      kept = end;
    }
    at = end;
  }
  put(kept, unit.size());
  return written;
}

}  // namespace phonelink
