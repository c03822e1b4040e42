// The ".evr" file as the player reads it, well-formed and not, and the run-state file.
#include <cmath>
#include <fstream>
#include <limits>

#include "core/file_helpers.h"
#include "macrofile/macro_files.h"
#include "macro/macro_replay.h"
#include "macro_fixture.h"

namespace macro_test {
namespace {

// Writes small macro files byte by byte or through the encoder, loads them with the shared player
// and compares the events, the load figures and the log line with what the bytes hold. The later
// tests write run states through the helper functions and read them back, partly as raw entries of
// the ini file. The player keeps the events and figures of its latest load, so they are checked
// right after each one. Log lines add up within a test unless they are cleared.
class MacroFile : public MacroTest {};

// Builds a file with the shorter records. Three records come at 100, 200 and 300 ms with the
// actions 0, 2 and 1; a single record is only a press, because the first position is tested before
// the last.
std::vector<unsigned char> legacyBytes(std::int32_t version, int records) {
  std::vector<unsigned char> bytes(kEvrHeaderBytes);
  encodeEvrHeader({version, 500}, bytes.data());
  for (int i = 0; i < records; ++i) {
    unsigned char record[kEvrRecordBytes];
    encodeMacroEvent(touchAt(static_cast<std::uint32_t>(100 * (i + 1)), i == 0 ? 0 : i == records - 1 ? 1 : 2, 0.5f,
                             0.5f, 7),
                     record);
    // The record is encoded at its full 32 bytes and cut to 28, which removes the pointer number
    // at its end. The 7 given above never reaches the file, so the loader has to report -1.
    bytes.insert(bytes.end(), record, record + kEvrLegacyRecordBytes);
  }
  return bytes;
}

TEST_F(MacroFile, MalformedAndOddFilesEndWithTheirResult) {
  // An 8-byte header with version 2 and 400 ms. The events end at 200 ms in most cases that use
  // it, so the duration is not behind them.
  const EvrHeader header{2, 400};
  const std::vector<MacroEvent> two = {touchAt(100, 0, 0.5f, 0.5f, 0), touchAt(200, 1, 0.5f, 0.5f, 0)};
  // Adds bytes that do not fill a record: 31 after the header are one short of 32 and give no
  // event, while 5 after two records are counted and ignored.
  auto withTail = [](std::vector<unsigned char> bytes, std::size_t extra) {
    bytes.resize(bytes.size() + extra, 0x5A);
    return bytes;
  };
  // Every ordered comparison with NaN is false, so a test for "below 0 or above 1" would miss it;
  // the case expects it to be counted once.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Versions 1, -1 and 0x7fffffff are all read with 28-byte records: 64 bytes less the header are
  // exactly two of them. With a duration of 0 and the last event at 200 ms, the header is 200 ms
  // behind and the idle tail stays 0 instead of going negative.
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool loads;
    const char* line;  // a part of the load's log line
    int events;
    std::function<void(const EvrLoadStats&, const std::vector<MacroEvent>&)> check;
  } cases[] = {
      {"empty", {}, false, "result=header-read-failed fileBytes=0", 0, nullptr},
      {"seven bytes", std::vector<unsigned char>(7, 2), false, "result=header-read-failed fileBytes=7", 0, nullptr},
      {"header only", evrBytes(header, {}), false, "result=no-events version=2 totalDurationMs=400 fileBytes=8", 0,
       nullptr},
      {"header and 31 bytes", withTail(evrBytes(header, {}), 31), false, "result=no-events", 0, nullptr},
      {"version 1", legacyBytes(1, 3), true, "recordBytes=28 eventCount=3", 3,
       [](const EvrLoadStats& s, const std::vector<MacroEvent>& events) {
         EXPECT_EQ(s.legacyPointIdCount, 3);
         for (const auto& e : events) EXPECT_EQ(e.pointerId, -1);
       }},
      {"version -1", legacyBytes(-1, 2), true, "version=-1 fileBytes=64", 2, nullptr},
      {"version 0x7fffffff", legacyBytes(0x7fffffff, 2), true, "version=2147483647", 2, nullptr},
      {"five trailing bytes", withTail(evrBytes(header, two), 5), true, "trailingBytes=5 durationBehindMs=0", 2,
       [](const EvrLoadStats& s, const std::vector<MacroEvent>&) { EXPECT_EQ(s.trailingBytes, 5); }},
      {"out of order", evrBytes(header, {touchAt(300, 1, 0.1f, 0.1f), touchAt(100, 0, 0.1f, 0.1f), keyAt(200, 2)}),
       true, "firstTimestampMs=100 lastTimestampMs=300", 3,
       [](const EvrLoadStats&, const std::vector<MacroEvent>& events) {
         // The records were written as 300, 100, 200; the loader sorts them by time, since the
         // player needs them in playing order.
         EXPECT_EQ(events[0].timestampMs, 100u);
         EXPECT_EQ(events[1].type, 2);
         EXPECT_EQ(events[2].timestampMs, 300u);
       }},
      {"x beyond the right edge", evrBytes(header, {touchAt(100, 0, 1.2f, 0.5f), touchAt(200, 1, 1.2f, 0.5f)}), true,
       "outOfRangeCoordinateCount=2 readError", 2,
       [](const EvrLoadStats&, const std::vector<MacroEvent>& events) { EXPECT_FLOAT_EQ(events[0].x, 1.2f); }},
      {"duration 0", evrBytes({2, 0}, two), true, "totalDurationMs=0 tailIdleMs=0", 2,
       [](const EvrLoadStats& s, const std::vector<MacroEvent>&) { EXPECT_EQ(s.durationBehindMs, 200u); }},
      {"NaN and zero sizes",
       evrBytes(header, {touchAt(100, 0, nan, 0.5f, 0, 0, 1920), touchAt(200, 1, 0.5f, 0.5f, 0, 1080, 0)}), true,
       "outOfRangeCoordinateCount=1 readError", 2, nullptr},
      {"types 4, 5 and 9", evrBytes(header, {keyAt(100, 4), keyAt(200, 5), keyAt(300, 9)}), true, "keyCount=3", 3,
       nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines::instance().clear();
    auto& replay = ::MacroReplay::instance();
    const bool loaded = replay.loadFile(writeFile("case.evr", c.bytes));
    EXPECT_EQ(loaded, c.loads);
    // Exactly one line may contain the expected part. On a mismatch the real load line is printed,
    // or a note that there was none.
    EXPECT_EQ(LogLines::instance().count(c.line), 1) << (LogLines::instance().matching("MacroReplay load").empty()
                                                             ? std::string("no load line")
                                                             : LogLines::instance().matching("MacroReplay load")[0]);
    // A load that fails has to leave no events behind.
    EXPECT_EQ(static_cast<int>(replay.events().size()), c.events);
    // Cases without further checks pass nullptr, and calling an empty std::function would throw.
    if (c.check) c.check(replay.lastLoad(), replay.events());
  }
  EXPECT_FALSE(::MacroReplay::instance().loadFile(dir_ / "missing.evr"));
  EXPECT_EQ(LogLines::instance().count("result=open-failed"), 1);
}

TEST_F(MacroFile, AnomaliesAreLoggedOnlyWhenThereAreAny) {
  auto& replay = ::MacroReplay::instance();
  ASSERT_TRUE(replay.loadFile(writeFile("clean.evr", evrBytes({2, 300}, {touchAt(100, 0, 0.5f, 0.5f), touchAt(200, 1, 0.5f, 0.5f)}))));
  EXPECT_EQ(LogLines::instance().count("MacroReplay load anomaly"), 0);
  std::vector<unsigned char> tail = evrBytes({2, 300}, {touchAt(100, 0, 0.5f, 0.5f), touchAt(200, 1, 0.5f, 0.5f)});
  // The five added bytes are zero. They are the only oddity: the 300 ms cover the last touch at
  // 200 ms, and one press meets one release.
  tail.resize(tail.size() + 5);
  ASSERT_TRUE(replay.loadFile(writeFile("tail.evr", tail)));
  const auto anomalies = LogLines::instance().matching("MacroReplay load anomaly");
  ASSERT_EQ(anomalies.size(), 1u);
  EXPECT_NE(anomalies[0].find("readError=false trailingBytes=5 durationBehindMs=0 touchBalance=0 "
                              "outOfRangeCoordinateCount=0"),
            std::string::npos);
}

// The bytes are written by hand because a mistake shared by encoder and decoder would cancel out
// in a round trip. Numbers are little-endian: DC 05 is 0x05DC, or 1500.
TEST_F(MacroFile, AVersion2FileWrittenByteByByteLoads) {
  // Header 2, 1500 ms; one touch: move at 250 ms, (0.25, 0.75) of 720 x 1280, pointer 3, with
  // padding bytes that hold junk; one back key at 900 ms.
  const std::vector<unsigned char> bytes = {
      0x02, 0x00, 0x00, 0x00, 0xDC, 0x05, 0x00, 0x00,                          // header
      0x00, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3E,  // type, ms, x
      0x00, 0x00, 0x40, 0x3F, 0xD0, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,  // y, w, h
      0x02, 0xAB, 0xCD, 0xEF, 0x03, 0x00, 0x00, 0x00,                          // action, padding, pointer
      0x02, 0x00, 0x00, 0x00, 0x84, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // back key
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF};
  const auto path = writeFile("bytes.evr", bytes);
  auto& replay = ::MacroReplay::instance();
  ASSERT_TRUE(replay.loadFile(path));
  ASSERT_EQ(replay.events().size(), 2u);
  const MacroEvent& touch = replay.events()[0];
  EXPECT_EQ(touch.type, 0);
  EXPECT_EQ(touch.timestampMs, 250u);
  EXPECT_FLOAT_EQ(touch.x, 0.25f);
  EXPECT_FLOAT_EQ(touch.y, 0.75f);
  EXPECT_EQ(touch.recordWidth, 720);
  EXPECT_EQ(touch.recordHeight, 1280);
  EXPECT_EQ(touch.action, 2);
  EXPECT_EQ(touch.pointerId, 3);
  const MacroEvent& key = replay.events()[1];
  EXPECT_EQ(key.type, 2);
  EXPECT_EQ(key.timestampMs, 900u);
  // Four FF bytes are -1 as a signed number, the mark for an event without a pointer.
  EXPECT_EQ(key.pointerId, -1);
  // The duration comes from the header alone, so it is 1500 although the last event is at 900 ms.
  EXPECT_EQ(readEvrDuration(path), 1500u);
  // The fingerprint covers the raw file, header and padding included, so two files that play the
  // same can still differ in it.
  EXPECT_EQ(replay.lastLoad().fingerprint, fnv1a64(bytes.data(), bytes.size()));

  // The padding may hold anything: the same file with zero padding reads the same.
  std::vector<unsigned char> zeroed = bytes;
  // The first record starts at byte 8 and its action lies 24 bytes in, at 32; the padding follows
  // at 33 to 35 and the pointer at 36. The key's padding keeps its junk.
  zeroed[33] = zeroed[34] = zeroed[35] = 0;
  ASSERT_TRUE(replay.loadFile(writeFile("zeroed.evr", zeroed)));
  EXPECT_EQ(replay.events()[0].pointerId, 3);
  EXPECT_EQ(replay.events()[0].action, 2);
}

TEST_F(MacroFile, FingerprintDurationAndSize) {
  // Pins the hash to the known 64-bit FNV-1a value for "a", so a change of its constants or of the
  // order of its steps shows up.
  EXPECT_EQ(fnv1a64("a", 1), 0xAF63DC4C8601EC8CULL);
  EXPECT_EQ(readEvrDuration(dir_ / "missing.evr"), 0u);
  // Seven bytes are one short of the header. The result 0 is the same as for a missing file, so
  // callers cannot tell the two apart.
  EXPECT_EQ(readEvrDuration(writeFile("short.evr", {2, 0, 0, 0, 1, 0, 0})), 0u);
  // A value close to the 32-bit limit has to come back unsigned and whole, and the unusual version
  // 7 does not matter for it.
  EXPECT_EQ(readEvrDuration(writeFile("long.evr", evrBytes({7, 0xFFFFFFF0u}, {}))), 0xFFFFFFF0u);

  // A file above 256 MiB is refused before anything is read (the file is sparse).
  const auto big = writeFile("big.evr", evrBytes({2, 1000}, {touchAt(1, 0, 0.5f, 0.5f)}));
  // Growing the file to 300 MiB, or 314572800 bytes, leaves a valid header and first record in
  // front, so only the size can be the reason for the refusal.
  std::filesystem::resize_file(big, 300ull * 1024 * 1024);
  EXPECT_FALSE(::MacroReplay::instance().loadFile(big));
  EXPECT_EQ(LogLines::instance().count("result=too-large fileBytes=314572800"), 1);
  EXPECT_TRUE(::MacroReplay::instance().events().empty());
}

TEST_F(MacroFile, RunStateIsOnePerMacroAndIdleWhenMissing) {
  writeMacroRunState(L"录制1", true);
  writeMacroRunState(L"录制2", true);
  // The later write replaces the state of its own macro and leaves the first one running.
  writeMacroRunState(L"录制2", false);
  EXPECT_TRUE(readMacroRunState(L"录制1"));
  EXPECT_FALSE(readMacroRunState(L"录制2"));
  EXPECT_FALSE(readMacroRunState(L"导入"));
  const std::wstring file = macroStatePath().wstring();
  EXPECT_EQ(macroStatePath().filename(), "macro_state.ini");
  // Fixes the stored form: the macro's name is the section, the key is "name", and the value is 1
  // while running and 0 when idle.
  EXPECT_EQ(utils::readIni(file, L"录制1", L"name"), L"1");
  EXPECT_EQ(utils::readIni(file, L"录制2", L"name"), L"0");
}

TEST_F(MacroFile, RunStatesSetTogetherLeaveTheOthersAsTheyWere) {
  writeMacroRunState(L"录制1", true);
  // One call sets several macros to the same state. The next call names only two of the three, so
  // the one left out has to stay running, like the macro written alone before.
  writeMacroRunStates({L"录制2", L"导入", L"Macro"}, true);
  writeMacroRunStates({L"录制2", L"Macro"}, false);
  EXPECT_TRUE(readMacroRunState(L"录制1"));
  EXPECT_TRUE(readMacroRunState(L"导入"));
  EXPECT_FALSE(readMacroRunState(L"录制2"));
  EXPECT_FALSE(readMacroRunState(L"Macro"));
}

// Names that the profile format would cut, trim or fold together each keep a state of their own,
// and the sections of other macros stay readable.
TEST_F(MacroFile, RunStateKeepsAnyNameApart) {
  // The names aim at the format: "]" ends a section header, a line break could add a key or a
  // whole section, outer blanks get trimmed, and "Macro" and "macro" differ only in case. "50%"
  // and "50%25" would meet if a percent escape left the percent sign itself as it is.
  const std::wstring names[] = {L"a]b", L"a", L"[a]", L"x\nname=1", L"x", L"Macro", L"macro", L" 空格 ",
                                L"空格", L"50%", L"50%25", L"行\r\n[录制1]"};
  writeMacroRunState(L"录制1", false);
  for (std::size_t running = 0; running < std::size(names); ++running) {
    SCOPED_TRACE(running);
    // All names are written before any is read. If "Macro" and "macro" shared a section, the later
    // write of false would wipe out the running state of the first.
    for (std::size_t i = 0; i < std::size(names); ++i) writeMacroRunState(names[i], i == running);
    for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(readMacroRunState(names[i]), i == running) << i;
    // The last name contains the section header of this macro, so a line break stored as it is
    // could switch this state on.
    EXPECT_FALSE(readMacroRunState(L"录制1"));
  }
  EXPECT_EQ(utils::readIni(macroStatePath().wstring(), L"录制1", L"name"), L"0");
}

}  // namespace
}  // namespace macro_test
