#include "core/text_encoding.h"

#include "platform/win/wide_text.h"

namespace utils {

std::wstring utf8ToWide(const std::string& text) { return win::Utf8ToWide(text); }

std::string wideToUtf8(const std::wstring& text) { return win::WideToUtf8(text); }

std::string truncateUtf8(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // Step back over continuation bytes to the lead byte of the character that the limit splits.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::wstring truncateUtf16Units(const std::wstring& text, std::size_t maxUnits) {
  return win::TruncateUtf16(text, maxUnits);
}

}  // namespace utils
