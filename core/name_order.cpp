#include "core/name_order.h"

#include <charconv>

namespace utils {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
signed char asSigned(char c) { return static_cast<signed char>(c); }

std::uint64_t readNumber(const std::string& text, std::size_t& i) {
  std::uint64_t value = 0;
  while (i < text.size() && isDigit(text[i])) value = value * 10 + static_cast<std::uint64_t>(text[i++] - '0');
  return value;
}

}  // namespace

bool naturalCompare(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::uint64_t na = readNumber(a, i);
      const std::uint64_t nb = readNumber(b, j);
      if (na != nb) return na < nb;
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
  const std::string inner = name.substr(open + 1, close - open - 1);
  if (inner.empty()) return 0;
  const char* first = inner.data();
  const char* last = inner.data() + inner.size();
  if (*first == '+') {  // from_chars takes "-" but not "+"
    ++first;
    if (first == last || *first == '-') return 0;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return 0;
  return value;
}

bool compareNames(const std::string& a, const std::string& b) {
  if (a.empty()) return false;
  if (b.empty()) return true;
  const std::int32_t na = numberInParentheses(a);
  const std::int32_t nb = numberInParentheses(b);
  if (na != 0 && nb != 0) {
    if (na != nb) return na < nb;
  } else if (na != 0) {
    return true;
  } else if (nb != 0) {
    return false;
  }
  return naturalCompare(a, b);
}

}  // namespace utils
