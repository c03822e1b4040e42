// The service's cloud macros: the fixture, paging, registration of stored files, rename, delete.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <memory>
#include <set>
#include <string>

#include "service/reply.h"
#include "service/routes.h"
#include "service/service.h"
#include "service/storage/object_storage.h"

namespace {

// The parse result and the error text are dropped, so a reply that is not JSON shows up as a
// missing code. Reading asInt() from a null value gives 0, which fails a comparison with 200
// without throwing.
Json::Value macroRoutesParse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

// Sent by post() and get() unless a test passes headers of its own, as the checks of a second
// account and of a forged token do.
const httplib::Headers kMacroUser = {{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}};

// GoogleTest builds a new fixture object for each test, so each one has its own service and its
// own macros; an edit or delete here cannot reach another test. client_ is declared after svc_ and
// is therefore destroyed before the service it talks to.
class MacroRoutes : public ::testing::Test {
 protected:
  // The service has to be running before the client is made, since the client takes its port. A
  // failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(svc_.start());
    client_ = std::make_unique<httplib::SSLClient>("127.0.0.1", svc_.port());
    client_->set_ca_cert_path((service::certDir() / "ca.pem").c_str());
    client_->enable_server_certificate_verification(true);
    client_->set_read_timeout(5, 0);
  }

  // The path is relative and goes through service::api(), whereas get() sends its path as given,
  // so callers of get() add the prefix themselves. Both turn a request without a response into a
  // null value, whose code reads as 0.
  Json::Value post(const std::string& path, const Json::Value& body, const httplib::Headers& headers = kMacroUser) {
    auto res = client_->Post(service::api(path), headers, service::toJson(body), "application/json");
    return res ? macroRoutesParse(res->body) : Json::Value();
  }
  Json::Value get(const std::string& path, const httplib::Headers& headers = kMacroUser) {
    auto res = client_->Get(path, headers);
    return res ? macroRoutesParse(res->body) : Json::Value();
  }
  Json::Value list(int pageSize = 999) {
    Json::Value body;
    body["pageNo"] = 1;
    body["pageSize"] = pageSize;
    return post("/macro/list", body);
  }
  // Turns a link back into the key its object is stored under, by cutting off what objectUrl()
  // puts before an empty key. The link of "macro/10001/new.evr" gives that key again; a link with
  // another beginning gives an empty string.
  std::string storageKey(const std::string& link) {
    const std::string prefix = storage().objectUrl("");
    return link.rfind(prefix, 0) == 0 ? link.substr(prefix.size()) : std::string();
  }
  service::ObjectStorage& storage() { return svc_.context().store<service::ObjectStorage>(); }

  service::Service svc_;
  std::unique_ptr<httplib::SSLClient> client_;
};

// Follows each listed link into the storage, so a row whose file is absent fails even if the row
// itself looks right.
TEST_F(MacroRoutes, FixtureMacrosAreStoredFilesOfTheFirstAccount) {
  Json::Value reply = list();
  ASSERT_EQ(reply["code"].asInt(), 200);
  const Json::Value& rows = reply["data"]["pageData"];
  ASSERT_GE(rows.size(), 4u);
  std::set<std::string> names;
  for (const auto& row : rows) {
    names.insert(row["name"].asString());
    auto bytes = storage().read(storageKey(row["link"].asString()));
    ASSERT_TRUE(bytes) << row["link"].asString();
    // Asks for eight leading bytes and at least one 32-byte unit. This has to come before the next
    // two checks: it makes index 0 valid and keeps size() - 8 from wrapping around. A file of 72
    // bytes passes, as 72 - 8 = 64 is two units.
    ASSERT_GE(bytes->size(), 8u + 32u);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 2);  // version 2
    EXPECT_EQ((bytes->size() - 8) % 32, 0u);
    EXPECT_GE(row["timeSeconds"].asInt(), 1);
  }
  // Names that would change a path if they were used as one. Their rows went through the loop
  // above, so their links lead to stored objects like the others.
  EXPECT_TRUE(names.count("a/b"));
  EXPECT_TRUE(names.count(".."));

  Json::Value body;
  body["pageNo"] = 1;
  body["pageSize"] = 999;
  // A valid second account gets an ordinary 200 with no rows, while the right userId with a wrong
  // token gets the expired code. The two must stay distinct.
  Json::Value other = post("/macro/list", body, {{"userId", "10002"}, {"token", "tok-10002-d4e5f6"}});
  ASSERT_EQ(other["code"].asInt(), 200);
  EXPECT_EQ(other["data"]["pageData"].size(), 0u);
  EXPECT_EQ(post("/macro/list", body, {{"userId", "10001"}, {"token", "forged"}})["code"].asInt(),
            service::kCodeTokenExpired);
}

TEST_F(MacroRoutes, AListHoldsAtMostPageSizeMacros) {
  Json::Value seed(Json::arrayValue);
  for (int i = 1; i <= 1000; ++i) {
    Json::Value row;
    row["id"] = i;
    row["name"] = "m" + std::to_string(i);
    row["link"] = "https://example.invalid/m.evr";
    row["timeSeconds"] = 1;
    seed.append(row);
  }
  // The seed has to replace the fixture's macros: with any of them left in front, row 998 below
  // would not be m999.
  auto res = client_->Put("/_test/macros", service::toJson(seed), "application/json");
  ASSERT_TRUE(res);
  Json::Value rows = list(999)["data"]["pageData"];
  ASSERT_EQ(rows.size(), 999u);
  EXPECT_EQ(rows[998]["name"].asString(), "m999");
  Json::Value body;
  // Pages count from 1, so page 2 of size 999 starts at the thousandth macro, the only one left.
  body["pageNo"] = 2;
  body["pageSize"] = 999;
  EXPECT_EQ(post("/macro/list", body)["data"]["pageData"][0]["name"].asString(), "m1000");
}

TEST_F(MacroRoutes, AddTakesOnlyLinksOfStoredObjects) {
  // Eight zero bytes lack the leading 2 that the fixture's files carry, so the accepted case below
  // rests on the object being there and not on its content.
  ASSERT_TRUE(storage().place("macro/10001/new.evr", std::string(8, '\0'), "application/octet-stream"));
  struct Case {
    std::string link;
    int code;
  } cases[] = {
      {storage().objectUrl("macro/10001/new.evr"), 200},
      {storage().objectUrl("macro/10001/missing.evr"), service::kCodeBadRequest},
      {"https://elsewhere.invalid/macro/10001/new.evr", service::kCodeBadRequest},
  };
  // All three requests use one name. The count after the loop must be 1, which shows that the two
  // refused links left no row behind.
  for (const auto& c : cases) {
    Json::Value body;
    body["name"] = "录制9";
    body["link"] = c.link;
    body["timeSeconds"] = 7;
    EXPECT_EQ(post("/macro/add", body)["code"].asInt(), c.code) << c.link;
  }
  int added = 0;
  // Copied into a value because list() returns a temporary; a reference to its pageData would
  // dangle after this statement.
  const Json::Value rows = list()["data"]["pageData"];
  for (const auto& row : rows) {
    if (row["name"].asString() != "录制9") continue;
    ++added;
    EXPECT_EQ(row["timeSeconds"].asInt(), 7);
    EXPECT_EQ(row["link"].asString(), cases[0].link);
  }
  EXPECT_EQ(added, 1);
}

TEST_F(MacroRoutes, EditRefusesUnknownIdsAndTakenNames) {
  Json::Value rows = list()["data"]["pageData"];
  ASSERT_GE(rows.size(), 2u);
  const int first = rows[0]["id"].asInt();
  // The order matters. The unknown id comes with a free name, so only the id can be at fault, and
  // the last case uses that same name again, which would be refused if the first request had
  // stored it.
  struct Case {
    int id;
    std::string name;
    int code;
  } cases[] = {
      {999999, "新名字", service::kCodeBadRequest},
      {first, rows[1]["name"].asString(), service::kCodeBadRequest},
      {first, "新名字", 200},
  };
  for (const auto& c : cases) {
    Json::Value body;
    body["name"] = c.name;
    body["id"] = c.id;
    Json::Value reply = post("/macro/edit", body);
    EXPECT_EQ(reply["code"].asInt(), c.code) << c.name;
    if (c.code != 200) {
      EXPECT_FALSE(reply["msg"].asString().empty());
    }
  }
  // The renamed macro is still the first row, so an edit keeps its place in the list.
  EXPECT_EQ(list()["data"]["pageData"][0]["name"].asString(), "新名字");
}

TEST_F(MacroRoutes, DeleteRefusesUnknownAndOtherAccountsIds) {
  auto res = client_->Post("/_test/macros/add", "{\"userId\": 10002, \"name\": \"别人的\"}", "application/json");
  ASSERT_TRUE(res);
  // The id of a macro that exists but belongs to account 10002. Deleting it must give the same
  // code as an id that does not exist.
  const int strangers = macroRoutesParse(res->body)["data"].asInt();
  const int mine = list()["data"]["pageData"][0]["id"].asInt();
  const std::string base = service::api("/macro/deleteById?id=");
  EXPECT_EQ(get(base + std::to_string(strangers))["code"].asInt(), service::kCodeBadRequest);
  EXPECT_EQ(get(base + "999999")["code"].asInt(), service::kCodeBadRequest);
  EXPECT_EQ(get(base + "x")["code"].asInt(), service::kCodeBadRequest);
  EXPECT_EQ(get(base + std::to_string(mine))["code"].asInt(), 200);
  // Deleting is not repeatable: the second request for the same id finds nothing and is refused.
  EXPECT_EQ(get(base + std::to_string(mine))["code"].asInt(), service::kCodeBadRequest);
  const Json::Value rows = list()["data"]["pageData"];
  for (const auto& row : rows) EXPECT_NE(row["id"].asInt(), mine);
}

TEST_F(MacroRoutes, AMacroAddedElsewhereIsListedWithAStoredFile) {
  // No userId is given, and the macro is expected in the list of account 10001. The reply's data
  // is the new id, which the loop uses to pick out the row.
  auto res = client_->Post("/_test/macros/add", "{\"name\": \"另一台电脑\", \"timeSeconds\": 75}", "application/json");
  ASSERT_TRUE(res);
  const int id = macroRoutesParse(res->body)["data"].asInt();
  bool found = false;
  const Json::Value rows = list()["data"]["pageData"];
  for (const auto& row : rows) {
    if (row["id"].asInt() != id) continue;
    found = true;
    EXPECT_EQ(row["name"].asString(), "另一台电脑");
    EXPECT_EQ(row["timeSeconds"].asInt(), 75);
    EXPECT_TRUE(storage().find(storageKey(row["link"].asString())));
  }
  EXPECT_TRUE(found);
}

}  // namespace
