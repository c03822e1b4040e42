/*
 * Decides which device ids a list shows and prepares the texts and tags that go with the filter.
 * filterPadIds walks the ids in table order and drops a device at the first test it fails: list
 * tab, power state, search texts, type mask, billing mask, then authorisation. The masks are bit
 * sets in which 0 means no restriction, and deviceTypeBitOf ties supplier types to the type bits.
 * Nothing here keeps state or changes the tables.
 */
#include "main/pad_filter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/global_data.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"

namespace {

// An empty term matches nothing here, whereas find alone would report it at position 0 of any
// text.
bool contains(const std::string& text, const std::string& term) {
  return !term.empty() && text.find(term) != std::string::npos;
}

// A device authorised to the user: a running authorisation naming the user's id. A text
// without leading digits names nobody.
bool authorisedTo(const PadInfo& pad, std::int64_t userId) {
  if (pad.authorizedExpirationTimeTamp <= 0) return false;
  const char* begin = pad.authorizedUserId.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // Only the leading number counts, so "12abc" names user 12. A text without a number and a number
  // too large for long long are both refused.
  if (end == begin || errno == ERANGE) return false;
  return value == userId;
}

// An unknown supplier type has bit 0 and so fails any mask.
bool typeMatches(std::int32_t mask, const std::string& supplierType) {
  return (mask & deviceTypeBitOf(supplierType)) != 0;
}

// Bit 1 takes devices with a positive expiry stamp and bit 2 the rest, so mask 3 lets all of them
// through.
bool billingMatches(std::int32_t mask, std::int64_t stamp) {
  return ((mask & 1) && stamp > 0) || ((mask & 2) && stamp <= 0);
}

// Empty pieces are dropped: "a\r\rb\r" gives "a" and "b". After a trailing separator start equals
// the size, which is still a valid position for substr.
std::vector<std::string> batchTerms(const std::string& text) {
  std::vector<std::string> terms;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\r', start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) terms.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return terms;
}

}  // namespace

std::string deviceIdText(std::int32_t equipmentId) {
  // Widened before negating, because the smallest int32 has no positive counterpart. 1234 becomes
  // "00000001234".
  std::string digits = std::to_string(equipmentId < 0 ? -static_cast<std::int64_t>(equipmentId) : equipmentId);
  if (digits.size() > 11) digits = digits.substr(digits.size() - 11);
  return std::string(11 - digits.size(), '0') + digits;
}

std::string shortPadCode(const PadInfo& pad, const ShortCodeLengths& lengths) {
  int n = 0;
  if (pad.supplierType == "1") n = lengths.baidu;
  else if (pad.supplierType == "2" || pad.supplierType == "4") n = lengths.volcano;
  else if (pad.supplierType == "7") n = lengths.qiracore;
  if (n <= 0) return pad.padCode;
  // In pure ASCII a byte is one UTF-16 unit, so the tail can be cut without converting the text.
  const bool ascii = std::all_of(pad.padCode.begin(), pad.padCode.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    return static_cast<std::size_t>(n) >= pad.padCode.size() ? pad.padCode : pad.padCode.substr(pad.padCode.size() - n);
  }
  const std::wstring wide = utils::utf8ToWide(pad.padCode);
  // Count UTF-16 units: characters outside the basic plane take two.
  std::size_t units = 0;
  std::size_t start = wide.size();
  while (start > 0) {
    const std::size_t width = wide[start - 1] > 0xFFFF ? 2 : 1;
    // A character that would pass the limit is left out whole, so the result can be one unit
    // shorter than n.
    if (units + width > static_cast<std::size_t>(n)) break;
    units += width;
    --start;
  }
  if (start == 0) return pad.padCode;
  return utils::wideToUtf8(wide.substr(start));
}

std::vector<int> filterPadIds(const DeviceTables& tables, int listMode, const PadFilterState& filter,
                              std::int64_t userId, const ShortCodeLengths& lengths) {
  std::vector<int> shown;
  // The search tab stays empty until something is typed; not even the placeholder is shown.
  if (listMode == kListSearch && filter.searchText.empty() && filter.batchSearchText.empty()) return shown;
  const std::vector<std::string> terms = batchTerms(filter.batchSearchText);
  // A keystroke runs this over every device: the table is read in place, without taking a
  // share of each record, and a device's texts are made only when its name did not match.
  for (int id : tables.allPadIds) {
    const auto found = tables.padInfos.find(id);
    if (found == tables.padInfos.end() || !found->second) continue;
    const PadInfo* pad = found->second.get();
    const bool placeholder = pad->equipmentId == 0;
    if (listMode == kListGroups) {
      // On the groups tab the placeholder is added before the search is looked at, so a search
      // does not hide it there.
      if (placeholder) {
        shown.push_back(id);
        continue;
      }
      if (!pad->selected && !pad->shown) continue;
    }
    if (filter.hidePoweredOff && !placeholder && pad->status == 2) continue;
    if (!filter.searchText.empty() || !filter.batchSearchText.empty()) {
      std::optional<std::string> idText;
      std::optional<std::string> shortCode;
      const auto codesContain = [&](const std::string& term) {
        // Both texts are made on first need and kept for the device's remaining terms.
        if (!shortCode) shortCode = shortPadCode(*pad, lengths);
        if (contains(*shortCode, term)) return true;
        if (!idText) idText = deviceIdText(pad->equipmentId);
        return contains(*idText, term);
      };
      // The search text and the batch text must both match when both are set. This one is not
      // compared with the full padCode, only with its short form.
      if (!filter.searchText.empty() && !contains(pad->padName, filter.searchText) && !codesContain(filter.searchText)) {
        continue;
      }
      // One matching term is enough. A batch text made only of separators has no terms and so
      // hides every device that reaches this test.
      if (!filter.batchSearchText.empty()) {
        bool matched = false;
        for (const std::string& term : terms) {
          if (contains(pad->padName, term) || contains(pad->padCode, term) || codesContain(term)) {
            matched = true;
            break;
          }
        }
        if (!matched) continue;
      }
    }
    if (filter.deviceTypeMask != 0 && !placeholder && !typeMatches(filter.deviceTypeMask, pad->supplierType)) continue;
    if (filter.billingMask != 0 && !placeholder && !billingMatches(filter.billingMask, pad->signExpirationTimeTamp)) {
      continue;
    }
    if (listMode == kListAuthorized && !placeholder && !authorisedTo(*pad, userId)) continue;
    shown.push_back(id);
  }
  return shown;
}

int billingIndexOf(std::int32_t billingMask) {
  if (billingMask == 1) return 1;
  if (billingMask == 2) return 2;
  return 0;
}

// The index is the bit's position plus one, so 8 gives 4; a combination such as 5 gives 0.
int deviceTypeIndexOf(std::int32_t deviceTypeMask) {
  switch (deviceTypeMask) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return 0;
  }
}

std::int32_t deviceTypeBitOf(const std::string& supplierType) {
  if (supplierType == "1") return 1;
  if (supplierType == "2") return 2;
  if (supplierType == "4") return 4;
  if (supplierType == "7") return 8;
  return 0;
}

std::wstring cleanBatchSearchText(const std::wstring& text) {
  std::wstring cleaned;
  cleaned.reserve(text.size());
  for (wchar_t c : text) {
    // '\r' is kept because it separates the terms: "12\r\n 34" becomes "12\r34".
    if (c != L' ' && c != L'\n') cleaned.push_back(c);
  }
  return cleaned;
}

std::vector<FilterTag> filterTagsOf(std::int32_t billingMask, std::int32_t deviceTypeMask) {
  static const FilterTag kTags[] = {{L"包月设备", 0, 1}, {L"计时设备", 0, 2}, {L"10/B设备", 1, 1},
                                    {L"10/H设备", 1, 2}, {L"定制设备", 1, 4}, {L"10/X设备", 1, 8}};
  std::vector<FilterTag> tags;
  for (const FilterTag& tag : kTags) {
    // A tag's kind picks the mask its bit is tested in; the bit alone is ambiguous, as 1 and 2
    // occur in both kinds.
    const std::int32_t mask = tag.kind == 0 ? billingMask : deviceTypeMask;
    if (mask & tag.bit) tags.push_back(tag);
  }
  return tags;
}

std::vector<int> filterTagRows(std::size_t tagCount) {
  constexpr int kRowWidth = 312;
  constexpr int kGap = 8;
  std::vector<int> rows;
  int used = 0;
  for (std::size_t i = 0; i < tagCount; ++i) {
    // Three tags take 88 * 3 + 8 * 2 = 280 pixels and a fourth would need 376, so seven tags give
    // rows of 3, 3 and 1.
    if (!rows.empty() && rows.back() > 0 && used + kGap + kFilterTagWidth <= kRowWidth) {
      used += kGap + kFilterTagWidth;
      ++rows.back();
    } else {
      rows.push_back(1);
      used = kFilterTagWidth;
    }
  }
  return rows;
}
