// Reading server replies: every member of the wrong type, or asked of a value that is not an
// object, reads as absent instead of throwing.
#include <gtest/gtest.h>

#include "core/json_utils.h"

namespace {

// A helper that returns a value cannot use ASSERT, which needs a void function. A parse failure is
// therefore recorded with its text and the test goes on.
Json::Value parsed(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(parseJsonString(text, value)) << text;
  return value;
}

TEST(JsonAccess, EachAccessorReadsOnlyItsOwnKind) {
  struct Case {
    const char* member;  // the JSON text of member "m"
    const char* string;
    const char* text;
    std::int64_t int64;
    std::int32_t int32;
    bool flag;
  } cases[] = {
      {R"("abc")", "abc", "abc", 0, 0, false},
      {"5000000001", "", "5000000001", 5000000001, 0, true},
      {"-2147483649", "", "-2147483649", -2147483649, 0, true},
      {"42", "", "42", 42, 42, true},
      {"18446744073709551615", "", "18446744073709551615", 0, 0, true},
      {"2.5", "", "2.5", 2, 2, true},
      {"-0.5", "", "-0.5", 0, 0, true},
      {"true", "", "true", 0, 0, true},
      {"null", "", "", 0, 0, false},
      {"[1]", "", "", 0, 0, false},
      {R"({"a":1})", "", "", 0, 0, false},
  };
  // Numbers that do not fit are read as 0 and never wrapped: 5000000001 is 0 as a 32-bit value,
  // and 18446744073709551615 is 0 in both widths. Fractions are cut towards zero, so -0.5 gives 0,
  // yet its flag is true because the value is not zero. A string never counts as a number or as
  // true.
  for (const auto& c : cases) {
    const Json::Value object = parsed(std::string(R"({"m":)") + c.member + "}");
    EXPECT_EQ(jsonString(object, "m"), c.string) << c.member;
    EXPECT_EQ(jsonText(object, "m"), c.text) << c.member;
    EXPECT_EQ(jsonInt64(object, "m"), c.int64) << c.member;
    EXPECT_EQ(jsonInt(object, "m"), c.int32) << c.member;
    EXPECT_EQ(jsonBool(object, "m"), c.flag) << c.member;
    EXPECT_EQ(jsonString(object, "missing"), "") << c.member;
  }
}

TEST(JsonAccess, MembersOfAValueThatIsNotAnObjectAreAbsent) {
  for (const char* text : {R"("data")", "7", "[1,2]", "null", "true"}) {
    const Json::Value value = parsed(text);
    EXPECT_TRUE(jsonMember(value, "userId").isNull()) << text;
    EXPECT_EQ(jsonInt64(value, "userId"), 0) << text;
    // The inner call gives null and the outer one reads that as empty text, so nested members can
    // be read without a check at each level.
    EXPECT_EQ(jsonString(jsonMember(value, "data"), "url"), "") << text;
  }
}

}  // namespace
