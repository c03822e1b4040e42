// The recorder on the hand clock: what it writes, how pauses count, and the name of a new
// recording.
#include <fstream>

#include "macrofile/evr_file_info.h"
#include "macrofile/macro_files.h"
#include "macrofile/macro_record.h"
#include "macro/macro_replay.h"
#include "macro_fixture.h"

namespace macro_test {
namespace {

using std::chrono::milliseconds;

// The fixture bears the recorder's name and hides it inside this namespace, so the tests write
// ::MacroRecord for the class under test.
class MacroRecord : public MacroTest {};

TEST_F(MacroRecord, WhatIsRecordedThroughAPauseReadsBackTheSame) {
  const auto path = dir_ / "round.evr";
  ::MacroRecord recorder;
  ASSERT_TRUE(recorder.start(path, "2", "portrait", 42));
  // The action field has two readings, chosen by key: a touch action (0 down, 2 move, 1 up) or a
  // key type. The two pointers are interleaved, so a mixed-up pointerId would show.
  struct Step {
    int advanceMs;
    bool key;
    int action;  // or key type
    float x, y;
    int pointerId;
  } steps[] = {
      {100, false, 0, 0.10f, 0.20f, 0}, {50, false, 0, 0.60f, 0.70f, 1}, {30, false, 2, 0.11f, 0.21f, 0},
      {30, false, 2, 0.61f, 0.71f, 1},  {40, false, 1, 0.12f, 0.22f, 0}, {0, true, 1, 0, 0, 0},
      {20, true, 2, 0, 0, 0},           {10, false, 1, 0.62f, 0.72f, 1}, {500, true, 3, 0, 0, 0},
  };
  std::vector<MacroEvent> expected;
  // Sums the steps alone, giving 100, 150, 180, 210, 250, 250, 270, 280 and 780: the times the
  // events must carry in the file.
  std::uint32_t at = 0;
  int index = 0;
  for (const Step& s : steps) {
    advance(milliseconds(s.advanceMs));
    at += static_cast<std::uint32_t>(s.advanceMs);
    // The sixth step has advanceMs 0, so the pause falls between two events that both belong at
    // 250. Were its 3000 ms counted, the key after it would read 3250.
    if (index++ == 5) {
      // A pause of 3 s in the middle leaves no trace in the times.
      recorder.setPaused(true);
      advance(milliseconds(3000));
      recorder.writeKeyEvent(9);  // ignored while paused
      recorder.setPaused(false);
    }
    if (s.key) {
      recorder.writeKeyEvent(s.action);
      expected.push_back(keyAt(at, s.action));
    } else {
      recorder.writeMouseEvent(s.action, s.x, s.y, 1080, 1920, s.pointerId);
      expected.push_back(touchAt(at, s.action, s.x, s.y, s.pointerId));
    }
  }
  advance(milliseconds(250));
  recorder.stop();
  // The length runs to the stop, not to the last event: 780 + 250 = 1030.
  EXPECT_EQ(readEvrDuration(path), at + 250);

  auto& replay = ::MacroReplay::instance();
  ASSERT_TRUE(replay.loadFile(path));
  // Must be an ASSERT, because the loop below indexes the loaded events up to expected.size().
  ASSERT_EQ(replay.events().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const MacroEvent& got = replay.events()[i];
    EXPECT_EQ(got.type, expected[i].type);
    EXPECT_EQ(got.timestampMs, expected[i].timestampMs);
    // The floats are compared without tolerance, so a format that rounded them would fail here.
    EXPECT_EQ(got.x, expected[i].x);
    EXPECT_EQ(got.y, expected[i].y);
    // The screen size belongs to touches (type 0); a key reads back with 0 for both sides.
    EXPECT_EQ(got.recordWidth, expected[i].type == 0 ? 1080 : 0);
    EXPECT_EQ(got.recordHeight, expected[i].type == 0 ? 1920 : 0);
    EXPECT_EQ(got.action, expected[i].action);
    EXPECT_EQ(got.pointerId, expected[i].pointerId);
  }
  EXPECT_EQ(replay.lastLoad().totalMs, at + 250);
  // The key written during the pause must be missing from these totals too; with it they would be
  // ten events and four keys.
  EXPECT_EQ(LogLines::instance().count("MacroRecord stop equipmentId=42 supplierType=2 startScreenMode=portrait "
                                       "firstEventOrientation=portrait totalDurationMs=1030 eventCount=9 mouseCount=6 "
                                       "keyCount=3 downCount=2 moveCount=2 upCount=2"),
            1);
}

TEST_F(MacroRecord, PausesAreLeftOutOfTheTimes) {
  const auto path = dir_ / "pause.evr";
  ::MacroRecord recorder;
  ASSERT_TRUE(recorder.start(path, "1", "landscape", 7));
  advance(milliseconds(10000));
  recorder.setPaused(true);
  recorder.setPaused(true);  // a second pause changes nothing
  EXPECT_FALSE(recorder.isRecording());
  advance(milliseconds(5000));
  recorder.setPaused(false);
  recorder.setPaused(false);  // nor does a resume without a pause
  // The clock stands at 15000 since the start, 5000 of it paused, so this touch belongs at 10000.
  // Were the pause taken off twice, it would read 5000.
  recorder.writeMouseEvent(0, 0.5f, 0.5f, 1080, 1920, -1);
  advance(milliseconds(10000));
  recorder.stop();
  EXPECT_EQ(readEvrDuration(path), 20000u);
  ASSERT_TRUE(::MacroReplay::instance().loadFile(path));
  EXPECT_EQ(::MacroReplay::instance().events().at(0).timestampMs, 10000u);
}

TEST_F(MacroRecord, StopWhilePausedAndStopTwice) {
  const auto path = dir_ / "paused.evr";
  ::MacroRecord recorder;
  recorder.stop();  // never started: nothing
  EXPECT_EQ(LogLines::instance().count("MacroRecord stop"), 0);
  ASSERT_TRUE(recorder.start(path, "7", "portrait", 3));
  advance(milliseconds(4000));
  recorder.setPaused(true);
  advance(milliseconds(6000));
  // The length is fixed at the moment of the pause: 4000, not the 10000 that have passed by now.
  recorder.stop();
  recorder.stop();
  EXPECT_EQ(readEvrDuration(path), 4000u);
  EXPECT_EQ(LogLines::instance().count("MacroRecord stop"), 1);
  // With no touch recorded there is nothing to take an orientation or a size from, hence none here
  // and 0x0 below.
  EXPECT_EQ(LogLines::instance().count("firstEventOrientation=none totalDurationMs=4000"), 1);
  EXPECT_EQ(LogLines::instance().count("recordSize=0x0"), 1);
  // Writes after the stop go nowhere.
  recorder.writeKeyEvent(1);
  // The key sent after the stop would have added a record; the file must still be a bare header.
  EXPECT_EQ(std::filesystem::file_size(path), kEvrHeaderBytes);
}

TEST_F(MacroRecord, ARecordingInProgressReadsAsZeroAndAChangeOfSizeIsCounted) {
  const auto path = dir_ / "sizes.evr";
  ::MacroRecord recorder;
  ASSERT_TRUE(recorder.start(path, "2", "portrait", 5));
  recorder.writeMouseEvent(0, 0.1f, 0.1f, 1080, 1920, 0);
  recorder.writeMouseEvent(2, 0.2f, 0.2f, 1920, 1080, 0);
  recorder.writeMouseEvent(1, 0.2f, 0.2f, 1920, 1080, 0);
  EXPECT_EQ(readEvrDuration(path), 0u);
  // Every record is on disk before the stop.
  EXPECT_EQ(std::filesystem::file_size(path), kEvrHeaderBytes + 3 * kEvrRecordBytes);
  // The first touch sets the size to 1080x1920 and the other two differ from it, which makes 2. It
  // is a count of differing events, not of changes, of which there is one.
  EXPECT_EQ(recorder.recordSizeMismatchCount(), 2);
  recorder.stop();
  EXPECT_EQ(LogLines::instance().count("firstEventOrientation=portrait"), 1);
  EXPECT_EQ(LogLines::instance().count("recordSize=1080x1920 recordSizeMismatchCount=2 headerWriteOk=true"), 1);
  ASSERT_TRUE(::MacroReplay::instance().loadFile(path));
  EXPECT_EQ(::MacroReplay::instance().lastLoad().recordSizeMismatchCount, 2);
}

TEST_F(MacroRecord, AFileThatCannotBeCreatedLeavesTheRecorderIdle) {
  ::MacroRecord recorder;
  EXPECT_FALSE(recorder.start(dir_ / "no-such-folder" / "x.evr", "2", "portrait", 9));
  // A failed start reports itself in the log and returns false. The later write and stop must then
  // do nothing, so callers need no check of their own before them.
  EXPECT_EQ(LogLines::instance().count("MacroRecord start result=open-failed equipmentId=9"), 1);
  recorder.writeKeyEvent(1);
  recorder.stop();
  EXPECT_EQ(LogLines::instance().count("MacroRecord stop"), 0);
}

TEST_F(MacroRecord, ANewRecordingIsNamedAfterTheListAndTheFilesOnDisk) {
  auto list = [](std::initializer_list<const wchar_t*> names) {
    std::vector<std::shared_ptr<EvrFileInfo>> out;
    for (const wchar_t* n : names) {
      auto info = std::make_shared<EvrFileInfo>();
      info->name = n;
      out.push_back(info);
    }
    return out;
  };
  const auto folder = dir_ / "account";
  std::filesystem::create_directories(folder);
  // The new number is one above the highest found after the prefix, and gaps stay open: 1 and 3
  // give 4. Reading ends at the first character that is no digit, so 12abc counts as 12. A name
  // already on disk gets a suffix: with 录制2 and 录制2(1) taken, the result is 录制2(2). An overlong
  // number is capped rather than overflowing.
  struct Case {
    std::vector<std::shared_ptr<EvrFileInfo>> macros;
    std::vector<std::string> files;
    std::wstring expected;
  } cases[] = {
      {list({L"录制1", L"录制3", L"录制3(1)", L"导入"}), {}, L"录制4"},
      {list({L"录制12abc"}), {}, L"录制13"},
      {list({}), {}, L"录制1"},
      {list({L"录制", L"录制x"}), {}, L"录制1"},
      {list({L"录制1"}), {"录制2.evr", "录制2(1).evr"}, L"录制2(2)"},
      {list({L"录制99999999999999999999999"}), {}, L"录制10000000000000"},
  };
  for (const Case& c : cases) {
    // Files left by the case before would push the name on to a suffix, so the folder starts empty
    // for each case.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const auto& f : c.files) std::ofstream(folder / f) << "x";
    EXPECT_EQ(nextRecordingName(c.macros, folder), c.expected);
  }
  EXPECT_EQ(macroAccountFolder(), macroRecordFolder() / "13800001111");
  // The path is handed out with its folder already on disk, ready for a recording to be created in
  // it.
  EXPECT_TRUE(std::filesystem::is_directory(macroAccountFolder()));
}

}  // namespace
}  // namespace macro_test
