// The device-list reply applied to the session's tables: records kept and updated in place,
// id lists rebuilt, instance changes, oversold replacements and the expiry count.
#include <gtest/gtest.h>

#include <json/json.h>

#include <functional>
#include <sstream>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "main/pad_list.h"
#include "main/pad_order.h"

namespace {

constexpr std::int64_t kUser = 10001;
constexpr std::int64_t kNow = 1'800'000'000'000;

// A normal running device owned by kUser. Members left out here, such as authorizeType, createTime
// and screenshotLink, are absent from the reply, which some tests rely on.
Json::Value pad(int id, const std::string& code, const std::string& type = "2") {
  Json::Value p;
  p["equipmentId"] = id;
  p["padCode"] = code;
  p["supplierType"] = type;
  p["userId"] = Json::Int64(kUser);
  p["status"] = 1;
  p["cvmStatus"] = 100;
  return p;
}

// Wraps the devices in a single group. A test moves a device to another group by passing another
// groupId with the same pads.
Json::Value reply(std::initializer_list<Json::Value> pads, std::int64_t groupId = 7) {
  Json::Value group;
  group["groupId"] = Json::Int64(groupId);
  group["groupName"] = "游戏";
  group["defaultFlag"] = true;
  // Set explicitly so that a group without devices still carries an array; a null userPads would
  // make the reply malformed.
  group["userPads"] = Json::Value(Json::arrayValue);
  for (const auto& p : pads) group["userPads"].append(p);
  Json::Value r;
  r["code"] = 200;
  r["data"].append(group);
  return r;
}

// Tables and book live for the whole test, so each apply() works on what the earlier ones left.
// Tests that need a fresh start inside a loop assign new ones.
class PadListTest : public ::testing::Test {
 protected:
  PadListOutcome apply(const Json::Value& r, std::int64_t now = kNow) {
    // The decoded reply is a temporary, so the apply may move entries out of it into the book.
    return applyPadList(tables_, decodePadList(r), book_, kUser, now);
  }
  // at() throws for a device without a record, where operator[] would quietly add an empty one and
  // hide the failure.
  PadInfo& record(int id) { return *tables_.padInfos.at(id); }

  DeviceTables tables_;
  PadListBook book_;
};

TEST_F(PadListTest, SkippedSupplierTypesLeaveNoTrace) {
  // Types 5, 6 and 7 are dropped and types 1 and 4 kept, so five listed devices leave the ids 1
  // and 2, the placeholder 0 and a padCount of 2, not 5.
  auto out = apply(reply({pad(1, "A1", "1"), pad(5, "X5", "5"), pad(6, "X6", "6"), pad(7, "X7", "7"), pad(2, "A2", "4")}));
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(tables_.groupInfos.at(7)->padCount, 2);
  for (int id : {5, 6, 7}) EXPECT_EQ(tables_.padInfos.count(id), 0u) << id;
  EXPECT_EQ(tables_.padCodeToId.count("X7"), 0u);
  EXPECT_EQ(tables_.padCodeToId.at("A2"), 2);
  EXPECT_EQ(tables_.groupIds, (std::vector<int>{7}));
  EXPECT_EQ(out.expiringCount, 0);
}

TEST_F(PadListTest, PlaceholderEndsEveryListEvenAnEmptyOne) {
  // Some of these bodies are malformed. applyPadList does not refuse them but treats them as a
  // list without devices; keeping the shown list in that case is left to its caller.
  for (const char* body : {R"({"code":200})", R"({"code":200,"data":[]})", R"({"code":200,"data":"x"})",
                           R"({"code":200,"data":[{"groupId":"1","userPads":{}}]})", R"([])"}) {
    Json::Value r;
    ASSERT_TRUE(parseJsonString(body, r));
    apply(r);
    EXPECT_EQ(tables_.allPadIds.back(), 0) << body;
    EXPECT_TRUE(tables_.padCodeToId.empty()) << body;
    // The placeholder id 0 has a record of its own, so code that walks allPadIds can look it up
    // like the others.
    EXPECT_EQ(record(0).status, 2);
    EXPECT_EQ(record(0).supplierType, "");
  }
}

TEST_F(PadListTest, RecordsMadeAheadAreTakenOnlyForSlotsStillEmpty) {
  apply(reply({pad(1, "A1")}));
  std::shared_ptr<PadInfo> held = tables_.padInfos.at(1);
  PadListReply decoded = decodePadList(reply({pad(1, "A1"), pad(2, "A2"), pad(3, "A3")}));
  // Device 1 already has a record, so only 2 and 3 are returned.
  const std::vector<std::int32_t> unrecorded = unrecordedIds(decoded, tables_);
  EXPECT_EQ(unrecorded, (std::vector<std::int32_t>{2, 3}));
  // The records go into the reply and not into the tables. This step is given no tables at all, so
  // it can run before they are taken for the apply.
  makeNewRecords(decoded, unrecorded);
  ASSERT_EQ(decoded.newRecords.size(), 2u);
  ASSERT_EQ(decoded.newBookEntries.size(), 2u);
  const std::shared_ptr<PadInfo> made2 = decoded.newRecords.at(2);
  // The address is kept to show later that this very entry went into the book; a copy would lie
  // elsewhere.
  const PadEntry* bookEntry2 = &decoded.newBookEntries.at(2);
  // Between the making and the apply another part of the program made device 3's record.
  const std::shared_ptr<PadInfo> own3 = std::make_shared<PadInfo>();
  tables_.padInfos[3] = own3;
  applyPadList(tables_, std::move(decoded), book_, kUser, kNow);
  // Three outcomes: device 1 keeps the record others may hold, device 2 gets the one made ahead,
  // and device 3 keeps the record that appeared meanwhile, so the one made ahead for it is
  // dropped. Records 2 and 3 are both filled from the list all the same.
  EXPECT_EQ(tables_.padInfos.at(1), held);
  EXPECT_EQ(tables_.padInfos.at(2), made2);
  EXPECT_EQ(tables_.padInfos.at(3), own3);
  EXPECT_EQ(record(2).padCode, "A2");
  EXPECT_EQ(record(3).padCode, "A3");
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{1, 2, 3, 0}));
  // The book entry made ahead is the one the book keeps, now holding the device as listed.
  EXPECT_EQ(&book_.lastEntries.at(2), bookEntry2);
  EXPECT_EQ(book_.lastEntries.at(2).padCode, "A2");
  EXPECT_EQ(book_.lastEntries.at(3).padCode, "A3");
  // A reply applied as it is (not taken from) gives the same tables.
  DeviceTables copyTables;
  PadListBook copyBook;
  // A const reply cannot be moved from, so the apply has to copy, and the last check finds "A2"
  // still in it.
  const PadListReply same = decodePadList(reply({pad(1, "A1"), pad(2, "A2"), pad(3, "A3")}));
  applyPadList(copyTables, same, copyBook, kUser, kNow);
  EXPECT_EQ(copyTables.allPadIds, tables_.allPadIds);
  EXPECT_EQ(copyBook.lastEntries.at(2), book_.lastEntries.at(2));
  EXPECT_EQ(same.groups.at(0).pads.at(1).padCode, "A2");
}

// What a record holds after an apply, as text to compare.
std::string describe(const PadInfo& p) {
  // Only the members written here are compared by the test below. A member newly filled from the
  // list has to be added here, or a difference in it goes unnoticed.
  std::ostringstream out;
  out << p.equipmentId << "|" << p.padCode << "|" << p.deviceIp << "|" << p.padIp << "|" << p.supplierType << "|"
      << p.cvmStatus << "|" << p.oversoldStatus << "|" << p.screenshotLink << "|" << p.userId << "|" << p.status << "|"
      << p.padName << "|" << p.signExpirationTimeTamp << "|" << p.groupId << "|" << p.revision << "|" << p.publicIp
      << "|" << p.clone << p.flag8550 << p.hasScheduledRebootTask << p.waitMaintenance << "|" << p.createTimeMs << "|"
      << p.authorizeType << "|" << p.oversoldReplacementPending << p.padCodeChanged;
  return out.str();
}

// The worker fills the records and book entries of new devices and indexes the codes ahead; the
// tables, records, book and outcome must be what the apply makes without any of that, also for
// a device listed twice, codes listed twice or empty, an empty entry, and devices the book knows
// without a record.
TEST_F(PadListTest, WorkDoneAheadLeavesWhatTheApplyAloneMakes) {
  // Device 1 carries optional members with values other than the defaults, so that a member missed
  // on either way shows up as a difference.
  Json::Value full = pad(1, "A1");
  full["padName"] = "云机(3)";
  full["screenshotLink"] = "https://img/1.png";
  full["signExpirationTimeTamp"] = Json::Int64(kNow + 1000);
  full["createTime"] = "2024-05-06 07:08:09";
  full["publicIp"] = "1.2.3.4";
  full["clone"] = true;
  Json::Value second = reply({full, pad(2, ""), pad(3, "DUP", "1")});
  // The second group, with id 0, repeats the code "DUP" under another device, lists device 1 again
  // with the code "A1b", and ends with an entry that has no members at all.
  second["data"].append(reply({pad(4, "DUP"), pad(1, "A1b"), Json::Value(Json::objectValue)}, 0)["data"][0]);
  struct Case {
    const char* name;
    Json::Value body;
    std::function<void(PadListBook&)> prepare;
  };
  // The later rows put something into the book for a device that has no record yet: a cached
  // replacement whose old code is empty, like the code device 2 is listed with, and a last entry
  // with the same code device 3 is listed with. An apply that looks only at the book would take
  // these devices for known.
  const Case cases[] = {
      {"first load", second, [](PadListBook&) {}},
      {"a replacement cached for a device without a record", second,
       [](PadListBook& book) { book.oversoldReplacementCache[2] = {"", "NEW2"}; }},
      {"a book entry for a device without a record", second,
       [](PadListBook& book) { book.lastEntries[3].padCode = "DUP"; }},
  };
  for (const Case& c : cases) {
    DeviceTables ahead, alone;
    PadListBook aheadBook, aloneBook;
    c.prepare(aheadBook);
    c.prepare(aloneBook);
    // The same reply twice: the second finds the records made by the first.
    for (int round = 0; round < 2; ++round) {
      PadListReply decoded = decodePadList(c.body);
      // The ids are found against the tables the reply is about to be applied to, so the second
      // round makes records only for devices the first left without one.
      makeNewRecords(decoded, unrecordedIds(decoded, ahead));
      const PadListOutcome a = applyPadList(ahead, std::move(decoded), aheadBook, kUser, kNow);
      PadListReply plain = decodePadList(c.body);
      // The code index made while decoding is emptied and marked as not made, so that this apply
      // builds it alone. The two belong together: the mark must not claim an index that is empty.
      plain.padCodeToId.clear();
      plain.padCodesIndexed = false;
      // Passed without std::move, so entries are copied here while the other side takes them.
      const PadListOutcome b = applyPadList(alone, plain, aloneBook, kUser, kNow);
      const std::string at = std::string(c.name) + " round " + std::to_string(round);
      EXPECT_EQ(a.expiringCount, b.expiringCount) << at;
      EXPECT_EQ(a.changed, b.changed) << at;
      EXPECT_EQ(ahead.listRevision, alone.listRevision) << at;
      EXPECT_EQ(ahead.allPadIds, alone.allPadIds) << at;
      EXPECT_EQ(ahead.groupIds, alone.groupIds) << at;
      EXPECT_EQ(ahead.padCodeToId, alone.padCodeToId) << at;
      EXPECT_EQ(aheadBook.lastEntries, aloneBook.lastEntries) << at;
      EXPECT_EQ(aheadBook.oversoldReplacementCache.size(), aloneBook.oversoldReplacementCache.size()) << at;
      // Equal sizes together with each id of one side being found in the other mean the same set
      // of ids, so one loop is enough.
      ASSERT_EQ(ahead.padInfos.size(), alone.padInfos.size()) << at;
      for (const auto& [id, record] : alone.padInfos) {
        ASSERT_TRUE(ahead.padInfos.count(id)) << at << " " << id;
        EXPECT_EQ(describe(*ahead.padInfos.at(id)), describe(*record)) << at << " " << id;
      }
    }
  }
}

TEST_F(PadListTest, AChangedDeviceIsSeenAsChangedAgainAfterItsEntryWasMovedIntoTheBook) {
  apply(reply({pad(1, "A1")}));
  const std::uint64_t first = record(1).revision;
  Json::Value renamed = pad(1, "A1");
  renamed["padName"] = "新名字";
  EXPECT_TRUE(apply(reply({renamed})).changed);
  EXPECT_EQ(record(1).revision, first + 1);
  EXPECT_EQ(book_.lastEntries.at(1).padName, "新名字");
  // The comparison is made with the entry in the book. Had the book kept an entry already emptied
  // by the move, the same reply would count as a change again and the revision would rise a second
  // time.
  EXPECT_FALSE(apply(reply({renamed})).changed);
  EXPECT_EQ(record(1).revision, first + 1);
}

TEST_F(PadListTest, RecordsAreUpdatedInPlaceAndKeptWhenUnlisted) {
  apply(reply({pad(1, "A1"), pad(2, "A2")}));
  // Holders of the pointer see the new name because the record is changed, not replaced. A
  // replaced record would leave them with the old data.
  std::shared_ptr<PadInfo> held = tables_.padInfos.at(1);
  Json::Value renamed = pad(1, "A1");
  renamed["padName"] = "新名字";
  apply(reply({renamed}));
  EXPECT_EQ(held->padName, "新名字");
  EXPECT_EQ(held.get(), tables_.padInfos.at(1).get());
  // Device 2 leaves the id list, but its record stays, so a pointer or an id still in use
  // elsewhere remains valid.
  EXPECT_EQ(tables_.padInfos.count(2), 1u);
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{1, 0}));
}

// The rows redraw a device only when a reply changed it: the revision moves with any member
// of the device or its group, never for the same reply again.
TEST_F(PadListTest, RevisionMovesOnlyWhenTheDeviceChanged) {
  apply(reply({pad(1, "A1"), pad(2, "A2")}));
  const std::uint64_t first1 = record(1).revision;
  const std::uint64_t first2 = record(2).revision;
  // A first listing already counts as a change, so a listed device has a revision above zero.
  EXPECT_GT(first1, 0u);
  apply(reply({pad(1, "A1"), pad(2, "A2")}));
  EXPECT_EQ(record(1).revision, first1);
  EXPECT_EQ(record(2).revision, first2);
  Json::Value stopped = pad(2, "A2");
  stopped["cvmStatus"] = 103;
  apply(reply({pad(1, "A1"), stopped}));
  EXPECT_EQ(record(1).revision, first1);
  EXPECT_GT(record(2).revision, first2);
  const std::uint64_t before = record(1).revision;
  // No member of the device differs here, only the group id around it, and that must move the
  // revision too.
  apply(reply({pad(1, "A1"), stopped}, 8));
  EXPECT_GT(record(1).revision, before) << "moved to another group";
}

// The views are redone only after a reply that changed something; an unchanged one keeps the
// order the views sorted the ids into.
TEST_F(PadListTest, AnUnchangedReplyKeepsTheSortedOrderAndTheListRevision) {
  const Json::Value base = reply({pad(1, "A1"), pad(2, "A2"), pad(3, "A3")});
  struct Case {
    const char* what;
    Json::Value next;
    bool changed;
  };
  // Copying a Json::Value copies the whole tree, so these edits leave base as it was.
  Json::Value renamedGroup = base;
  renamedGroup["data"][0]["groupName"] = "办公";
  Json::Value stopped = base;
  stopped["data"][0]["userPads"][1]["cvmStatus"] = 103;
  const Case cases[] = {
      {"the same reply", base, false},
      {"a device changed", stopped, true},
      {"the order changed", reply({pad(2, "A2"), pad(1, "A1"), pad(3, "A3")}), true},
      {"a device left", reply({pad(1, "A1"), pad(2, "A2")}), true},
      {"a device came", reply({pad(1, "A1"), pad(2, "A2"), pad(3, "A3"), pad(4, "A4")}), true},
      {"a group was renamed", renamedGroup, true},
      {"another group", reply({pad(1, "A1"), pad(2, "A2"), pad(3, "A3")}, 8), true},
  };
  for (const Case& c : cases) {
    // Each case starts from empty tables, since a change left by the case before would alter the
    // result.
    tables_ = DeviceTables();
    book_ = PadListBook();
    EXPECT_TRUE(apply(base).changed) << c.what;
    // Sorting turns {1, 2, 3, 0} into {3, 2, 1, 0}. The next reply must be compared with the reply
    // before it and not with these ids; otherwise the same reply would look like a new order and
    // undo the sorting.
    sortPadIds(tables_, 1);  // ids descending, as the views leave them
    const std::vector<int> sorted = tables_.allPadIds;
    const std::uint64_t revision = tables_.listRevision;
    EXPECT_EQ(apply(c.next).changed, c.changed) << c.what;
    if (c.changed) {
      // A caller can tell from the revision alone that its view is out of date, so a change must
      // raise it.
      EXPECT_GT(tables_.listRevision, revision) << c.what;
    } else {
      EXPECT_EQ(tables_.listRevision, revision) << c.what;
      EXPECT_EQ(tables_.allPadIds, sorted) << c.what;
      EXPECT_EQ(tables_.padCodeToId.size(), 3u) << c.what;
    }
  }
}

TEST_F(PadListTest, WrongTypesReadAsMissingAndNeverThrow) {
  // Each member gets a value of the wrong kind and must read as 0, "" or false. The status "1" is
  // not converted to the number 1.
  Json::Value p = pad(3, "A3");
  p["status"] = "1";
  p["userId"] = "10001";
  p["padName"] = 12;
  p["signExpirationTimeTamp"] = "soon";
  p["monthTransferSwitch"] = 1;
  p["createTime"] = "2026-13-45 99:99:99";
  p["authorizeType"] = "x";
  Json::Value r = reply({p});
  r["data"][0]["groupName"] = Json::Value(Json::arrayValue);
  // A wrong type inside a device or a group name spoils that member only. The reply as a whole
  // becomes malformed only through the shape of its lists.
  EXPECT_FALSE(decodePadList(r).malformed);
  EXPECT_NO_THROW(apply(r));
  const PadInfo& rec = record(3);
  EXPECT_EQ(rec.status, 0);
  EXPECT_EQ(rec.userId, 0);
  EXPECT_EQ(rec.padName, "");
  EXPECT_EQ(rec.signExpirationTimeTamp, 0);
  EXPECT_FALSE(rec.monthTransferSwitch);
  // The month 13 cannot be converted, so the stamp is 0, while the text is kept as it came.
  EXPECT_EQ(rec.createTimeMs, 0);
  EXPECT_EQ(rec.createTime, "2026-13-45 99:99:99");
  EXPECT_EQ(rec.authorizeType, 0);  // present, of the wrong type
}

// A list, a group or a device list of the wrong kind makes the whole reply malformed: the
// window keeps the list it shows. No "data" at all is an empty list.
TEST_F(PadListTest, AListOfTheWrongShapeIsMalformed) {
  // A key that is present with null is malformed, unlike a missing key, for both "data" and
  // "userPads". A single wrong element, such as the 7 after a proper device, is enough to reject
  // the whole reply.
  const struct {
    const char* body;
    bool malformed;
  } cases[] = {
      {R"({"code":200})", false},
      {R"({"code":200,"data":[]})", false},
      {R"({"code":200,"data":[{"groupId":1}]})", false},
      {R"({"code":200,"data":{}})", true},
      {R"({"code":200,"data":null})", true},
      {R"({"code":200,"data":"x"})", true},
      {R"({"code":200,"data":5})", true},
      {R"({"code":200,"data":[{"groupId":1},"not a group"]})", true},
      {R"({"code":200,"data":[{"groupId":1,"userPads":{}}]})", true},
      {R"({"code":200,"data":[{"groupId":1,"userPads":null}]})", true},
      {R"({"code":200,"data":[{"groupId":1,"userPads":[{"equipmentId":1},7]}]})", true},
  };
  for (const auto& c : cases) {
    Json::Value r;
    ASSERT_TRUE(parseJsonString(c.body, r));
    const PadListReply decoded = decodePadList(r);
    EXPECT_EQ(decoded.malformed, c.malformed) << c.body;
    // Nothing decoded before the bad element is handed on, so a caller cannot apply half a list.
    if (c.malformed) EXPECT_TRUE(decoded.groups.empty()) << c.body;
  }
}

TEST_F(PadListTest, KeysHandledByPresence) {
  Json::Value p = pad(4, "A4");
  apply(reply({p}));
  // A missing authorizeType reads as 1, whereas one present with the wrong type reads as 0, as the
  // test of wrong types shows.
  EXPECT_EQ(record(4).authorizeType, 1);
  EXPECT_EQ(record(4).oversoldStatus, 0);
  EXPECT_FALSE(record(4).hasScheduledRebootTask);
  p["authorizeType"] = 2;
  p["hasScheduledRebootTask"] = true;
  p["createTime"] = "2026-01-05 10:00:00";
  apply(reply({p}));
  EXPECT_EQ(record(4).authorizeType, 2);
  EXPECT_TRUE(record(4).hasScheduledRebootTask);
  EXPECT_GT(record(4).createTimeMs, 0);
}

TEST_F(PadListTest, InstanceChangeIsRecordedOnceAndClearsTheBaiduConnection) {
  apply(reply({pad(1, "OLD", "1")}));
  PadInfo& rec = record(1);
  // The list does not carry these connection members, so they are filled by hand to have something
  // to clear.
  rec.sessionId = "s";
  rec.controlIp = "1.2.3.4";
  rec.controlPort = 9;
  rec.cachedSessionId = "cs";
  rec.cachedAt = 5;
  rec.screenPort = 7;
  // The same device id with another code means a new instance behind it. Its old connection data
  // belongs to the former one and must not be used again.
  auto out = apply(reply({pad(1, "NEW", "1")}));
  EXPECT_TRUE(rec.padCodeChanged);
  EXPECT_EQ(rec.previousPadCode, "OLD");
  EXPECT_EQ(rec.padCode, "NEW");
  EXPECT_TRUE(rec.sessionId.empty() && rec.controlIp.empty() && rec.cachedSessionId.empty());
  EXPECT_EQ(rec.controlPort + rec.screenPort + rec.cachedAt, 0);
  // The outcome only names the recovery to start, with the new code as the second of the pair;
  // starting it is left to the caller.
  ASSERT_EQ(out.baiduRecoveryStarts.size(), 1u);
  EXPECT_EQ(out.baiduRecoveryStarts[0].second, "NEW");
  // The code changes again and the supplier type is no longer "1", so the recovery is cancelled
  // and the id goes into the book's exchange recoveries instead.
  out = apply(reply({pad(1, "NEWER", "2")}));
  EXPECT_EQ(out.baiduRecoveryCancels, std::vector<int>{1});
  EXPECT_EQ(book_.exchangeRecoveryIds, std::vector<int>{1});
  EXPECT_EQ(tables_.padCodeToId.count("NEW"), 0u);
}

TEST_F(PadListTest, PendingExchangeCompletesOnlyOnANewNonEmptyCode) {
  apply(reply({pad(1, "C1")}));
  // Marks an exchange as under way and notes the code it started from, against which later
  // listings are compared.
  record(1).setOperationPrompt(1, "C1");
  apply(reply({pad(1, "C1")}));
  EXPECT_EQ(record(1).operationPrompt(), 1);
  // An empty code differs from "C1" but is no new instance, so the exchange stays open. "C2" then
  // completes it and sets the prompt back to 0.
  apply(reply({pad(1, "")}));
  EXPECT_EQ(record(1).operationPrompt(), 1);
  apply(reply({pad(1, "C2")}));
  EXPECT_EQ(record(1).operationPrompt(), 0);
}

TEST_F(PadListTest, OversoldScreenshotIsKeptANormalOneIsNot) {
  struct Case {
    const char* name;
    int status, cvmStatus, oversoldStatus;
    // The link is kept when status is 1 and either cvmStatus is 114 or the oversold flag is set.
    // Stopped billing, status 2, takes precedence over 114, so that row loses the link.
    bool kept;
  } cases[] = {
      {"oversold by status 114", 1, 114, 0, true},
      {"oversold by flag", 1, 100, 1, true},
      {"billing stopped", 2, 114, 0, false},
      {"normal", 1, 100, 0, false},
  };
  for (const auto& c : cases) {
    Json::Value p = pad(9, "O9");
    p["screenshotLink"] = "https://img/old.png";
    // Gives record 9 its link back before each case, as the case before may have emptied it.
    apply(reply({p}));
    p["screenshotLink"] = "";
    p["status"] = c.status;
    p["cvmStatus"] = c.cvmStatus;
    p["oversoldStatus"] = c.oversoldStatus;
    apply(reply({p}));
    EXPECT_EQ(record(9).screenshotLink.empty(), !c.kept) << c.name;
  }
}

TEST_F(PadListTest, OversoldReplacementCache) {
  apply(reply({pad(1, "OLD")}));
  record(1).padCode = "NEW";  // the client applied the replacement
  record(1).padName = "kept";
  book_.oversoldReplacementCache[1] = {"OLD", "NEW"};
  // The service may go on listing the old code for a while after the replacement. Taking that
  // reply at face value would bring the old phone back.
  Json::Value stale = pad(1, "OLD");
  stale["padName"] = "server's";
  apply(reply({stale}, 8));
  EXPECT_EQ(record(1).padCode, "NEW");
  EXPECT_EQ(record(1).padName, "kept");
  // While the cache entry stands, the device's own members are ignored but its group is still
  // taken from the list, and the device stays in the id list and in the index under its new code.
  EXPECT_EQ(record(1).groupId, 8);
  EXPECT_EQ(tables_.padCodeToId.at("NEW"), 1);
  EXPECT_EQ(tables_.allPadIds, (std::vector<int>{1, 0}));
  EXPECT_EQ(book_.oversoldReplacementCache.count(1), 1u);
  // The listed code now equals the cached new one, so the entry has served its purpose. The record
  // already holds that code, so no instance change is noted.
  apply(reply({pad(1, "NEW")}));
  EXPECT_EQ(book_.oversoldReplacementCache.count(1), 0u);
  EXPECT_FALSE(record(1).padCodeChanged);
}

TEST_F(PadListTest, ExpiryCountCountsOwnDevicesWithinThreeDays) {
  struct Case {
    const char* name;
    std::int64_t stamp;
    std::int64_t owner;
    // The limit itself is outside: at exactly three days ahead a device does not count, one
    // millisecond less does. An expired device counts too, a stamp of 0 means no expiry, and
    // devices owned by another user are left out.
    bool counts;
  } cases[] = {
      {"one ms inside", kNow + kExpiryWindowMs - 1, kUser, true},
      {"exactly three days", kNow + kExpiryWindowMs, kUser, false},
      {"expired", kNow - 1000, kUser, true},
      {"stamp zero", 0, kUser, false},
      {"authorised to us", kNow + 1000, 10002, false},
  };
  for (const auto& c : cases) {
    Json::Value p = pad(1, "E1");
    p["signExpirationTimeTamp"] = Json::Int64(c.stamp);
    p["userId"] = Json::Int64(c.owner);
    // The same device is applied in each round and the count stays 0 or 1, so it is made anew for
    // each reply and does not add up.
    EXPECT_EQ(apply(reply({p})).expiringCount, c.counts ? 1 : 0) << c.name;
  }
}

}  // namespace
