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
// The device order by name: names the name order holds equivalent ("A01" and "A1" as well as
// equal ones) fall back on the larger id first, so the order is strict and total.
bool compareDevicesByName(const std::string& nameA, std::int64_t idA, const std::string& nameB, std::int64_t idB);
// The same with each name's numberInParentheses read beforehand (a sort of thousands of
// devices reads each name once instead of at every comparison).
bool compareDevicesByName(const std::string& nameA, std::int32_t numberA, std::int64_t idA, const std::string& nameB,
                          std::int32_t numberB, std::int64_t idB);
// The name as bytes whose plain order (std::string's <) is compareNames' order, equal for names
// it holds equivalent: a sort of thousands of names makes each key once and then compares bytes.
std::string nameSortKey(const std::string& name);
// The same key appended to out.
void appendNameSortKey(const std::string& name, std::string& out);

}  // namespace utils
