#pragma once
// The order in which device names are sorted: empty names last, a number in parentheses
// compared numerically first, then the natural order (digit runs compared as numbers).
#include <cstdint>
#include <string>

namespace utils {

// Less-than over bytes: digit runs as unsigned numbers, other bytes as signed chars, a proper
// prefix first.
bool naturalCompare(const std::string& a, const std::string& b);
// The integer strictly between the first "(" and the first ")" when "(" comes first and the
// text between is an optional sign and decimal digits within 32 bits; else 0.
std::int32_t numberInParentheses(const std::string& name);
// Less-than predicate for device names.
bool compareNames(const std::string& a, const std::string& b);

}  // namespace utils
