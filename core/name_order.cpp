#include "core/name_order.h"

#include <charconv>

namespace utils {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
signed char asSigned(char c) { return static_cast<signed char>(c); }

// Compares the digit runs that start at i and j as unsigned numbers of any length (leading
// zeros skipped, then the longer run is larger, then digit by digit) and moves both past their
// runs; -1, 0 or 1.
int compareDigitRuns(const std::string& a, std::size_t& i, const std::string& b, std::size_t& j) {
  while (i < a.size() && a[i] == '0' && i + 1 < a.size() && isDigit(a[i + 1])) ++i;
  while (j < b.size() && b[j] == '0' && j + 1 < b.size() && isDigit(b[j + 1])) ++j;
  std::size_t endA = i;
  while (endA < a.size() && isDigit(a[endA])) ++endA;
  std::size_t endB = j;
  while (endB < b.size() && isDigit(b[endB])) ++endB;
  int result = 0;
  if (endA - i != endB - j) {
    result = endA - i < endB - j ? -1 : 1;
  } else {
    const int c = a.compare(i, endA - i, b, j, endB - j);
    result = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  i = endA;
  j = endB;
  return result;
}

}  // namespace

bool naturalCompare(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const int order = compareDigitRuns(a, i, b, j);
      if (order != 0) return order < 0;
      continue;
    }
    // Both bytes non-alphanumeric, or a mix: plain signed byte comparison either way.
    if (a[i] != b[j]) return asSigned(a[i]) < asSigned(b[j]);
    ++i;
    ++j;
  }
  return i >= a.size() && j < b.size();
}

std::int32_t numberInParentheses(const std::string& name) {
  const auto open = name.find('(');
  const auto close = name.find(')');
  if (open == std::string::npos || close == std::string::npos || open > close) return 0;
  // Read in place: sorting thousands of devices by name reads each name many times.
  const char* first = name.data() + open + 1;
  const char* last = name.data() + close;
  if (first == last) return 0;
  if (*first == '+') {  // from_chars takes "-" but not "+"
    ++first;
    if (first == last || *first == '-') return 0;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return 0;
  return value;
}

namespace {

// compareNames with the names' numbers in parentheses already read.
bool namesBefore(const std::string& a, std::int32_t na, const std::string& b, std::int32_t nb) {
  if (a.empty()) return false;
  if (b.empty()) return true;
  if (na != 0 && nb != 0) {
    if (na != nb) return na < nb;
  } else if (na != 0) {
    return true;
  } else if (nb != 0) {
    return false;
  }
  return naturalCompare(a, b);
}

}  // namespace

bool compareNames(const std::string& a, const std::string& b) {
  return namesBefore(a, numberInParentheses(a), b, numberInParentheses(b));
}

bool compareDevicesByName(const std::string& nameA, std::int64_t idA, const std::string& nameB, std::int64_t idB) {
  if (nameA == nameB) return idA > idB;
  return compareDevicesByName(nameA, numberInParentheses(nameA), idA, nameB, numberInParentheses(nameB), idB);
}

bool compareDevicesByName(const std::string& nameA, std::int32_t numberA, std::int64_t idA, const std::string& nameB,
                          std::int32_t numberB, std::int64_t idB) {
  if (nameA != nameB) {
    if (namesBefore(nameA, numberA, nameB, numberB)) return true;
    if (namesBefore(nameB, numberB, nameA, numberA)) return false;
  }
  return idA > idB;
}

// The key: empty names after all others, then whether the name has a number in parentheses
// (those first), that number with its sign bit flipped so that it orders as unsigned, then the
// natural order's key. There each byte is flipped the same way, so that unsigned bytes compare as
// the signed chars of naturalCompare, and a digit run becomes the byte of '0' (any digit compares
// with a byte that is no digit as '0' does), its length without leading zeros, then those digits.
void appendNameSortKey(const std::string& name, std::string& key) {
  if (name.empty()) {
    key.push_back('\x01');
    return;
  }
  const auto putNumber = [&key](std::uint32_t value) {
    const char bytes[] = {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
                          static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
    key.append(bytes, sizeof(bytes));
  };
  key.push_back('\x00');
  const std::int32_t number = numberInParentheses(name);
  if (number != 0) {
    key.push_back('\x00');
    putNumber(static_cast<std::uint32_t>(number) ^ 0x80000000u);
  } else {
    key.push_back('\x01');
  }
  constexpr unsigned char kFlip = 0x80;
  for (std::size_t i = 0; i < name.size();) {
    if (!isDigit(name[i])) {
      key.push_back(static_cast<char>(static_cast<unsigned char>(name[i]) ^ kFlip));
      ++i;
      continue;
    }
    while (name[i] == '0' && i + 1 < name.size() && isDigit(name[i + 1])) ++i;
    std::size_t end = i;
    while (end < name.size() && isDigit(name[end])) ++end;
    key.push_back(static_cast<char>('0' ^ kFlip));
    putNumber(static_cast<std::uint32_t>(end - i));
    key.append(name, i, end - i);
    i = end;
  }
}

std::string nameSortKey(const std::string& name) {
  std::string key;
  key.reserve(name.size() + 16);
  appendNameSortKey(name, key);
  return key;
}

}  // namespace utils
