// The five device orders: names with numbers in parentheses and digit runs, ids, expiry
// stamps; the placeholder last; a strict weak order whatever the names.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/global_data.h"
#include "main/pad_order.h"

namespace {

class PadOrderTest : public ::testing::Test {
 protected:
  // Ids are listed in the order of the calls, which is the order a sort starts from.
  void add(int id, const std::string& name, std::int64_t expiry = 0) {
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = id;
    pad->padName = name;
    pad->signExpirationTimeTamp = expiry;
    tables_.padInfos[id] = pad;
    tables_.allPadIds.push_back(id);
  }
  std::vector<std::string> sortedNames(int type) {
    sortPadIds(tables_, type);
    std::vector<std::string> names;
    // The placeholder is written as "<0>" to tell it from a device whose name is empty.
    for (int id : tables_.allPadIds) names.push_back(id == 0 ? "<0>" : tables_.padInfos.at(id)->padName);
    return names;
  }
  // Irreflexive, asymmetric, transitive, and incomparability transitive, over every triple.
  void expectStrictWeakOrder(int type) {
    // std::sort requires these properties; with an order that breaks them its behaviour is
    // undefined. The check over triples grows with the cube of the number of ids, so the name
    // table has to stay small.
    const auto& ids = tables_.allPadIds;
    auto less = [&](int a, int b) { return padListedBefore(tables_, type, a, b); };
    // Two ids are equivalent when neither goes before the other.
    auto equiv = [&](int a, int b) { return !less(a, b) && !less(b, a); };
    for (int a : ids) {
      EXPECT_FALSE(less(a, a));
      for (int b : ids) {
        if (less(a, b)) {
          EXPECT_FALSE(less(b, a)) << a << " " << b;
        }
        for (int c : ids) {
          if (less(a, b) && less(b, c)) {
            EXPECT_TRUE(less(a, c)) << type << ": " << a << " " << b << " " << c;
          }
          if (equiv(a, b) && equiv(b, c)) {
            EXPECT_TRUE(equiv(a, c)) << type << ": " << a << " " << b << " " << c;
          }
        }
      }
    }
  }
  DeviceTables tables_;
};

TEST_F(PadOrderTest, ByNameParenthesesFirstThenNaturalEmptyLast) {
  add(1, "A(10)");
  add(2, "A(9)");
  add(3, "B10");
  add(4, "B2");
  add(5, "");
  add(0, "");
  // Numbers compare by value: 9 goes before 10 and B2 before B10, where plain text order would
  // turn both round. Nameless devices follow the named ones, and the placeholder follows even
  // those.
  EXPECT_EQ(sortedNames(kSortByName), (std::vector<std::string>{"A(9)", "A(10)", "B2", "B10", "", "<0>"}));
}

TEST_F(PadOrderTest, NaturalOrderPairs) {
  // A name goes before a longer one that begins with it. The last pair differs at the limit of an
  // unsigned 64-bit number, 18446744073709551615, so digit runs must be compared without being
  // converted to such a number.
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {{"abc", "abcd"}, {"a2", "a10"}, {"a10", "a10b"}, {"云机", "A"}, {"x9", "x99999999999999999999999"},
               {"x18446744073709551615", "x18446744073709551616"}};
  for (const auto& c : cases) {
    tables_ = DeviceTables();
    add(1, c.second);
    add(2, c.first);
    EXPECT_EQ(sortedNames(kSortByName), (std::vector<std::string>{c.first, c.second})) << c.first;
  }
}

TEST_F(PadOrderTest, AlikeNamesListTheLargerIdFirst) {
  add(3, "A1");
  add(9, "A1");
  add(5, "A01");
  add(7, "A001");
  sortPadIds(tables_, kSortByName);
  // Leading zeros do not count, so all four names are alike and only the ids decide, larger first.
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{9, 7, 5, 3}));
}

TEST_F(PadOrderTest, PlaceholderLastUnderEveryType) {
  for (int type = 0; type <= 4; ++type) {
    tables_ = DeviceTables();
    // The placeholder is added first and has the smallest id and expiry, so an ascending order
    // that treated it as a device would leave it in front.
    add(0, "");
    add(4, "B", 100);
    add(2, "A", 300);
    add(6, "", 200);
    sortPadIds(tables_, type);
    EXPECT_EQ(tables_.allPadIds.back(), 0) << type;
  }
}

TEST_F(PadOrderTest, IdAndExpiryOrders) {
  add(4, "x", 100);
  add(2, "y", 300);
  add(6, "z", 200);
  add(3, "w", 200);  // ties 6 on time: the ids decide, as in the card grid
  add(0, "");
  sortPadIds(tables_, kSortByIdDesc);
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{6, 4, 3, 2, 0}));
  sortPadIds(tables_, kSortByIdAsc);
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{2, 3, 4, 6, 0}));
  sortPadIds(tables_, kSortByExpiryDesc);
  // Devices 6 and 3 share the stamp 200. The descending order puts the larger id first, the
  // ascending one below the smaller, so each is the exact reverse of the other apart from the
  // placeholder.
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{2, 6, 3, 4, 0}));
  sortPadIds(tables_, kSortByExpiryAsc);
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{4, 3, 6, 2, 0}));
}

TEST_F(PadOrderTest, StoredSortTypeOutsideTheRangeIsTheDefault) {
  // Values from 0 to 4 are the valid types; one on either side and one far off fall back to the
  // order by name.
  for (int stored : {-1, 5, 99}) EXPECT_EQ(normaliseSortType(stored), kSortByName);
  EXPECT_EQ(normaliseSortType(3), 3);
}

TEST_F(PadOrderTest, StrictWeakOrderOverAwkwardNames) {
  const char* names[] = {"A01", "A1", "A1", "A001", "A(1)", "A(01)", "A(-1)", "(+2)", "A(0)", "", "B", "b", "a10b",
                         "a10", "a010", "x99999999999999999999999", "x099999999999999999999999", "x100000000000000000000",
                         "云机1", "云机01", "云机(10)", "1", "01", "0", "00"};
  int id = 1;
  for (const char* name : names) {
    // The stamps repeat as 1000, 2000 and 0, so the expiry orders meet many ties as well.
    add(id, name, (id % 3) * 1000);
    ++id;
  }
  add(0, "");
  for (int type = 0; type <= 4; ++type) expectStrictWeakOrder(type);
  // std::sort over a shuffled table stays within bounds and is stable in its result.
  std::mt19937 rng(7);
  std::vector<int> first;
  for (int round = 0; round < 5; ++round) {
    std::shuffle(tables_.allPadIds.begin(), tables_.allPadIds.end(), rng);
    sortPadIds(tables_, kSortByName);
    if (round == 0) first = tables_.allPadIds;
    // The ids settle each tie, so the result must not depend on the order before the sort.
    EXPECT_EQ(tables_.allPadIds, first);
  }
}

// The name sort compares keys made beforehand: over names of digit runs, leading zeros, signs,
// parentheses and bytes beside the digits, its result is the order of padListedBefore.
TEST_F(PadOrderTest, ByNameSortAgreesWithTheOrderOfTwoDevices) {
  // The zero stands twice to make leading zeros frequent. '/' and ':' are the characters directly
  // before '0' and after '9', where a wrong digit test would show, and the last byte is negative
  // where char is signed.
  const char alphabet[] = {'0', '0', '1', '9', '/', ':', '(', ')', '-', 'a', 'B', '\xe4'};
  std::mt19937 rng(3);
  for (int id = 1; id <= 600; ++id) {
    // Lengths run from 0 to 6, so empty names occur too.
    std::string name(rng() % 7, ' ');
    for (char& c : name) c = alphabet[rng() % sizeof(alphabet)];
    // Some names repeat, so that the ids decide between them.
    add(id, id % 10 == 0 ? tables_.padInfos.at(id - 1)->padName : name);
  }
  add(0, "");
  std::shuffle(tables_.allPadIds.begin(), tables_.allPadIds.end(), rng);
  sortPadIds(tables_, kSortByName);
  const auto& ids = tables_.allPadIds;
  ASSERT_EQ(ids.size(), 601u);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    // Checking neighbours is enough, since the order is transitive. The ids differ, so each must
    // go strictly before the next.
    EXPECT_TRUE(padListedBefore(tables_, kSortByName, ids[i - 1], ids[i]))
        << "'" << tables_.padInfos.at(ids[i - 1])->padName << "' " << ids[i - 1] << " before '"
        << tables_.padInfos.at(ids[i])->padName << "' " << ids[i];
  }
}

}  // namespace
