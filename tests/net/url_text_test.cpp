/*
 * Checks three independent text helpers for addresses: the form written to logs, the origin, and
 * percent-encoding.
 */
#include "net/url_text.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlText, LogFormHidesQueries) {
  EXPECT_EQ(maskUrlForLog("https://h/api/list?token=abc&phone=138"), "https://h/api/list?[hidden]");
  EXPECT_EQ(maskUrlForLog("https://h/api/list"), "https://h/api/list");
  EXPECT_EQ(maskUrlForLog("https://h/a?"), "https://h/a?[hidden]");
}

// The origin ends at the first slash, question mark or hash after the host, is lowercased and
// keeps its port. Text without a scheme has none.
TEST(UrlText, Origins) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://Host.Example:8443/quenvar/api/time", "https://host.example:8443"},
      {"HTTPS://HOST.EXAMPLE:8443?x=1", "https://host.example:8443"},
      {"https://host#frag", "https://host"},
      {"https://host", "https://host"},
      {"host/path", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlOrigin(c.url), c.origin) << c.url;
}

TEST(UrlText, EncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(urlEncode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(urlEncode("a b&c=d/e?f#"), "a%20b%26c%3Dd%2Fe%3Ff%23");
  // Escapes are per UTF-8 byte: two characters of three bytes give six.
  EXPECT_EQ(urlEncode("云机"), "%E4%BA%91%E6%9C%BA");
  EXPECT_EQ(urlEncode("../x"), "..%2Fx");
  EXPECT_EQ(urlEncode(""), "");
}

}  // namespace
