/*
 * Checks how a service origin is read, chosen and applied: an https address with a port,
 * optionally followed by a comma and a phone link. parseServiceOrigin turns the text into a
 * ServiceOrigin or a reason for refusing it. chooseServiceOrigin picks the text from the command
 * line or the environment and puts the source in front of the reason. ServerAddresses::pointedAt
 * then moves the build's addresses to the origin, and AppEnvironment serves the moved ones.
 */
#include "core/service_origin.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/app_environment.h"

namespace {

TEST(ServiceOrigin, GoodValues) {
  struct Case {
    const char* value;
    ServiceOrigin expected;
  };
  // The expected members are the origin, the link's host and the link's port, with "" and 0 when
  // there is no link. The scheme is written in lower case and port 443 is kept. An IPv6 address
  // keeps its brackets in the origin but loses them in the link host.
  const Case cases[] = {
      {"https://127.0.0.1:41000", {"https://127.0.0.1:41000", "", 0}},
      {"https://127.0.0.1:41000,127.0.0.1:41001", {"https://127.0.0.1:41000", "127.0.0.1", 41001}},
      {"HTTPS://cloud.example-1.test:443", {"https://cloud.example-1.test:443", "", 0}},
      {"https://[::1]:1,[::1]:65535", {"https://[::1]:1", "::1", 65535}},
      {"https://localhost:8443,link.test:9", {"https://localhost:8443", "link.test", 9}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto parsed = parseServiceOrigin(c.value, error);
    ASSERT_TRUE(parsed) << c.value << ": " << error;
    EXPECT_EQ(*parsed, c.expected) << c.value;
    // A program started again reads the same origin from the value it is handed.
    const auto again = parseServiceOrigin(serviceOriginValue(*parsed), error);
    ASSERT_TRUE(again) << serviceOriginValue(*parsed) << ": " << error;
    // For the link to [::1] the host is stored without brackets, so serviceOriginValue has to put
    // them back for the text to parse again.
    EXPECT_EQ(*again, *parsed);
  }
}

TEST(ServiceOrigin, MalformedValuesSayWhy) {
  struct Case {
    const char* value;
    const char* reason;
  };
  // Nothing is trimmed: a blank in front spoils the scheme, one at the end spoils the port. Ports
  // run from 1 to 65535. All that follows the first comma is the link, so a second comma ends up
  // in its port, and a comma with nothing after it is an error rather than no link.
  const Case cases[] = {
      {"", "not an https origin"},
      {"http://127.0.0.1:41000", "not an https origin"},
      {"127.0.0.1:41000", "not an https origin"},
      {" https://127.0.0.1:41000", "not an https origin"},
      {"https://127.0.0.1", "the origin has no port"},
      {"https://127.0.0.1:", "the origin has a bad port"},
      {"https://127.0.0.1:0", "the origin has a bad port"},
      {"https://127.0.0.1:65536", "the origin has a bad port"},
      {"https://127.0.0.1:4x", "the origin has a bad port"},
      {"https://127.0.0.1:41000 ", "the origin has a bad port"},
      {"https://127.0.0.1:41000/", "the origin takes no path"},
      {"https://127.0.0.1:41000/quenvar/api", "the origin takes no path"},
      {"https://127.0.0.1:41000?x=1", "the origin takes no path"},
      {"https://:41000", "the origin has a bad host"},
      {"https://user@127.0.0.1:41000", "the origin has a bad host"},
      {"https://::1:41000", "the origin has a bad host"},
      {"https://[::1:41000", "the origin has a bad host"},
      {"https://[::1]41000", "the origin has a bad port"},
      {"https://127.0.0.1:41000,", "the phone link has a bad host"},
      {"https://127.0.0.1:41000,127.0.0.1", "the phone link has no port"},
      {"https://127.0.0.1:41000,127.0.0.1:0", "the phone link has a bad port"},
      {"https://127.0.0.1:41000,127.0.0.1:41001,127.0.0.1:41002", "the phone link has a bad port"},
      {"https://127.0.0.1:41000,https://127.0.0.1:41001", "the phone link has a bad port"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseServiceOrigin(c.value, error)) << c.value;
    EXPECT_EQ(error, c.reason) << c.value;
  }
}

// The command line's option in either spelling wins over the environment; an empty variable
// counts as not set, an option without its value as an error.
TEST(ServiceOrigin, CommandLineWinsOverEnvironment) {
  const char* env = "https://127.0.0.1:3000";
  struct Case {
    std::vector<const char*> args;
    const char* environment;
    const char* origin;  // nullptr: not given
    bool error;
  };
  // When the option is given twice, the last one wins. An option without a value is an error and
  // does not fall back to the environment, and a following "--other" is not taken as its value.
  // With a good option the environment is not even judged, as "not an origin" shows.
  // "--service-originx" is a different option, although it starts the same.
  const Case cases[] = {
      {{}, nullptr, nullptr, false},
      {{}, "", nullptr, false},
      {{"--other"}, env, "https://127.0.0.1:3000", false},
      {{"--service-origin=https://127.0.0.1:1000"}, env, "https://127.0.0.1:1000", false},
      {{"--service-origin", "https://127.0.0.1:1000"}, env, "https://127.0.0.1:1000", false},
      {{"--service-origin=https://127.0.0.1:1000", "--service-origin", "https://127.0.0.1:2000"}, nullptr,
       "https://127.0.0.1:2000", false},
      {{"--service-origin"}, env, nullptr, true},
      {{"--service-origin="}, env, nullptr, true},
      {{"--service-origin", "--other"}, env, nullptr, true},
      {{"--service-origin=https://127.0.0.1:1000"}, "not an origin", "https://127.0.0.1:1000", false},
      {{}, "http://127.0.0.1:3000", nullptr, true},
      {{"--service-originx=https://127.0.0.1:1000"}, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    // The first entry stands for the program name, which is not an option. The array has no null
    // pointer at its end, so only the count tells chooseServiceOrigin where to stop, also when
    // "--service-origin" comes last.
    std::vector<const char*> argv = {"razavarireva"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ServiceOriginChoice choice =
        chooseServiceOrigin(static_cast<int>(argv.size()), argv.data(), c.environment);
    const std::string what = (c.args.empty() ? std::string("(none)") : std::string(c.args.front())) + " / " +
                             (c.environment ? c.environment : "(unset)");
    EXPECT_EQ(!choice.error.empty(), c.error) << what << ": " << choice.error;
    // ASSERT keeps the dereference below from reaching an empty origin when the two disagree.
    ASSERT_EQ(choice.origin.has_value(), c.origin != nullptr) << what;
    if (c.origin) {
      EXPECT_EQ(choice.origin->origin, c.origin) << what;
    }
  }
}

TEST(ServiceOrigin, ErrorNamesWhereTheValueCameFrom) {
  const char* fromCommandLine[] = {"razavarireva", "--service-origin=https://h:1/x"};
  const ServiceOriginChoice option = chooseServiceOrigin(2, fromCommandLine, nullptr);
  // The message starts with the source, the quoted value and the reason. Comparing only this
  // beginning leaves the hint that follows free to change.
  EXPECT_EQ(option.error.rfind("--service-origin \"https://h:1/x\": the origin takes no path", 0), 0u) << option.error;
  const char* bare[] = {"razavarireva"};
  const ServiceOriginChoice variable = chooseServiceOrigin(1, bare, "https://h");
  EXPECT_EQ(variable.error.rfind("KAVO_SERVICE_ORIGIN \"https://h\": the origin has no port", 0), 0u) << variable.error;
  // The message also shows the expected form, so the user can correct the value from it alone.
  EXPECT_NE(variable.error.find("https://HOST:PORT"), std::string::npos);
}

TEST(ServiceOrigin, EveryAddressMovesToTheOrigin) {
  const ServerAddresses build = ServerAddresses::fromBuild();
  std::string error;
  const ServerAddresses moved = build.pointedAt(*parseServiceOrigin("https://10.0.0.7:41000,10.0.0.8:41001", error));
  // Only the scheme, host and port are replaced; the API path of the build stays behind them.
  EXPECT_EQ(moved.apiBase, "https://10.0.0.7:41000/quenvar/api");
  for (const std::string& host : {moved.telemetryHost, moved.webHost, moved.imageHost, moved.platformApiHost}) {
    EXPECT_EQ(host, "https://10.0.0.7:41000");
  }
  EXPECT_EQ(moved.phoneLinkHost, "10.0.0.8");
  EXPECT_EQ(moved.phoneLinkPort, 41001);

  // Without a link part the engines keep the build's link.
  const ServerAddresses httpsOnly = build.pointedAt(*parseServiceOrigin("https://10.0.0.7:41000", error));
  EXPECT_EQ(httpsOnly.apiBase, "https://10.0.0.7:41000/quenvar/api");
  EXPECT_EQ(httpsOnly.phoneLinkHost, "");
  EXPECT_EQ(httpsOnly.phoneLinkPort, 0);
  // pointedAt returns a changed copy and leaves the build's addresses as they were, so the second
  // call starts from the same values as the first.
  EXPECT_EQ(build.phoneLinkHost, "");

  // The sign-in providers' hosts move with the web host when the build made them equal to it.
  const AppEnvironment env("/tmp/unused", "/tmp/unused", moved);
  // The argument is the web host as built, not the moved one: connectHost recognises it and
  // answers with the new origin. Any other provider host comes back unchanged.
  EXPECT_EQ(env.connectHost(build.webHost), "https://10.0.0.7:41000");
  EXPECT_EQ(env.connectHost("https://open.provider.test"), "https://open.provider.test");
  EXPECT_EQ(env.phoneLinkHost(), "10.0.0.8");
  EXPECT_EQ(env.phoneLinkPort(), 41001);
  // The full URLs are formed from the moved addresses, so they follow without being set one by
  // one.
  EXPECT_EQ(env.loginUrl(), "https://10.0.0.7:41000/quenvar/api/user/login");
  EXPECT_EQ(env.analysisLogUrl(), "https://10.0.0.7:41000/open/event/analysisLog");
}

}  // namespace
