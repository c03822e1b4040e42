// The body a macro is registered with: its name and link as UTF-8 text and the whole seconds of
// its duration, rounded down.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/json_utils.h"
#include "core/macro_registration.h"

namespace {

TEST(MacroRegistration, BodyCarriesWholeSeconds) {
  struct Case {
    std::uint32_t ms;
    int seconds;
  };
  for (const Case& c : {Case{5400, 5}, Case{999, 0}, Case{60000, 60}, Case{4294967295u, 4294967}}) {
    Json::Value body;
    ASSERT_TRUE(parseJsonString(macroAddBody(L"录制3", "https://b.example/k.evr", c.ms), body));
    EXPECT_EQ(body["name"].asString(), "录制3");
    EXPECT_EQ(body["link"].asString(), "https://b.example/k.evr");
    EXPECT_EQ(body["timeSeconds"].asInt(), c.seconds) << c.ms;
  }
}

}  // namespace
