// Preview diagnostics: the switches (read once per process, so each row runs in a child run of
// this program), the report lines and the card-creation line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "video/preview_diag.h"
#include "video_test_support.h"

namespace video_test {
namespace {

// Runs one test of this program in a child process with the given environment words
// ("NAME=value" sets, "-u NAME" unsets) and returns what it printed.
std::string runChild(const std::string& test, const std::string& environment) {
  // The first words drop both switches, so values set for the parent run do not leak into the row.
  // The program's path is resolved here because in the child /proc/self/exe would name the shell
  // or env. The text goes through a shell, so the environment words must not hold characters that
  // the shell treats specially.
  const std::string command = "env -u KAVO_PREVIEW_DIAGNOSTICS -u KAVO_PREVIEW_DIAGNOSTIC_MODE KAVO_VIDEO_TEST_CHILD=1 " +
                              environment + " " + std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=" + test + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result makes the callers' searches fail, so a child that could not be started does
  // not pass unnoticed.
  if (!pipe) return out;
  char buffer[4096];
  // Appends by length, not as a C string, and stops at the first read that yields nothing, which
  // is the end of the child's output.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // The exit status is not looked at. A child that crashes or fails shows up as text missing from
  // its output.
  pclose(pipe);
  return out;
}

// The child side: prints the switches as this process read them, then exercises every
// counting and reporting operation.
TEST(PreviewDiagChild, Switches) {
  // Skipped in an ordinary run, because this test changes the environment of its process and needs
  // switches chosen by the parent.
  if (!std::getenv("KAVO_VIDEO_TEST_CHILD")) GTEST_SKIP() << "run by PreviewDiag.SwitchTable";
  PreviewDiag& diag = PreviewDiag::instance();
  std::printf("switches enabled=%d cardOnly=%d\n", diag.enabled(), diag.cardOnly());
  // Read once: a later change of the environment is not seen.
  setenv("KAVO_PREVIEW_DIAGNOSTICS", diag.enabled() ? "0" : "1", 1);
  std::printf("still enabled=%d\n", PreviewDiag::instance().enabled());
  // Starts after the switch lines, which go to stdout, and collects what the four calls below
  // write to the log. With the switch off they must write nothing.
  LogCapture log;
  diag.addCardCount(1);
  diag.addEvents(PreviewDiag::kBaidu, PreviewDiag::kFramesReceived, 1);
  diag.report("child");
  diag.reportCardCreation(1, diag.sampleMemory(), diag.sampleMemory());
  std::printf("logged %zu\n", log.lines("[PreviewDiag]").size());
}

TEST(PreviewDiag, SwitchTable) {
  struct Row {
    const char* environment;
    bool enabled, cardOnly;
  };
  // The rows fix the rules: 1, true and yes count in upper or lower case, while 01, on, an empty
  // value and an overlong one do not. The mode is heeded only while diagnostics are enabled; d2
  // and card-only both select card-only, and d3 does not.
  const Row rows[] = {
      {"KAVO_PREVIEW_DIAGNOSTICS=1", true, false},
      {"KAVO_PREVIEW_DIAGNOSTICS=TRUE", true, false},
      {"KAVO_PREVIEW_DIAGNOSTICS=Yes", true, false},
      {"KAVO_PREVIEW_DIAGNOSTICS=01", false, false},
      {"KAVO_PREVIEW_DIAGNOSTICS=on", false, false},
      {"KAVO_PREVIEW_DIAGNOSTICS=", false, false},
      {"KAVO_PREVIEW_DIAGNOSTICS=truetruetruetrue", false, false},  // 16 characters
      {"", false, false},
      {"KAVO_PREVIEW_DIAGNOSTIC_MODE=card-only", false, false},
      {"KAVO_PREVIEW_DIAGNOSTICS=yes KAVO_PREVIEW_DIAGNOSTIC_MODE=d2", true, true},
      {"KAVO_PREVIEW_DIAGNOSTICS=1 KAVO_PREVIEW_DIAGNOSTIC_MODE=CARD-ONLY", true, true},
      {"KAVO_PREVIEW_DIAGNOSTICS=1 KAVO_PREVIEW_DIAGNOSTIC_MODE=d3", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.environment);
    const std::string out = runChild("PreviewDiagChild.Switches", row.environment);
    // A bool becomes 0 or 1 in to_string, the same text that the child prints with %d.
    const std::string expected =
        "switches enabled=" + std::to_string(row.enabled) + " cardOnly=" + std::to_string(row.cardOnly);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find("still enabled=" + std::to_string(row.enabled)), std::string::npos) << out;
    // Off: not one line. On: two report lines and the header, and the card line in card-only mode.
    const int lines = row.enabled ? 3 + (row.cardOnly ? 1 : 0) : 0;
    // The newline belongs to the search, so that an expected 3 does not match a longer number
    // beginning with 3.
    EXPECT_NE(out.find("logged " + std::to_string(lines) + "\n"), std::string::npos) << out;
  }
}

TEST(PreviewDiag, ReportLinesCarryTotalsAndChangesSinceTheLastReport) {
  PreviewDiag& diag = PreviewDiag::instance();
  // Needs this program itself to be run with diagnostics on and in card-only mode, as the header
  // line expected below shows. The switches are read once, so the test cannot set them here.
  ASSERT_TRUE(diag.enabled());
  LogCapture log;
  // Takes the current totals as the base for the next report, so the changes checked below are
  // only those made in this test.
  diag.report("reset");  // this program's other tests counted too
  diag.addCardCount(3);
  diag.addCardCount(-1);
  // Sets the count outright, so sinks=7 holds whatever was counted before. The card count only
  // moves by a difference, so its value is left unchecked below.
  diag.setCount(PreviewDiag::kVolcano, PreviewDiag::kSinks, 7);
  diag.addCount(PreviewDiag::kBaidu, PreviewDiag::kPlayers, -1);
  diag.addEvents(PreviewDiag::kVolcano, PreviewDiag::kFirstFrames, 2);
  // Zero and negative event counts must leave the totals alone, which the starts=0 (+0) stops=0
  // (+0) check shows. That check also needs no earlier test in this process to have counted
  // Volcano starts or stops.
  diag.addEvents(PreviewDiag::kVolcano, PreviewDiag::kStarts, 0);
  diag.addEvents(PreviewDiag::kVolcano, PreviewDiag::kStops, -5);

  LogCapture first;
  // A null reason is written as periodic.
  diag.report(nullptr);
  const auto lines = first.lines("[PreviewDiag]");
  ASSERT_EQ(lines.size(), 3u);
  // Finding the text at position 0 makes this a test of how the line begins. The card total after
  // it depends on the other tests.
  EXPECT_EQ(lines[0].rfind("[PreviewDiag] reason=periodic mode=D2-card-only cards=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" intervalSec=30"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("[PreviewDiag] supplier=baidu controls=", 0), 0u) << lines[1];
  EXPECT_NE(lines[2].find("[PreviewDiag] supplier=volcano controls="), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(" sinks=7 "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(" starts=0 (+0) stops=0 (+0) "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(" firstFrames="), std::string::npos);
  // The change in first frames closes the line. Four characters fit a one-digit change such as
  // (+2).
  EXPECT_EQ(lines[2].substr(lines[2].size() - 4), "(+2)") << lines[2];

  LogCapture second;
  diag.report("init");
  const auto again = second.lines("[PreviewDiag]");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_NE(again[0].find("reason=init"), std::string::npos);
  // The report before this one moved the base forward, so with no events in between the change is
  // back to zero while the totals stay.
  EXPECT_EQ(again[2].substr(again[2].size() - 4), "(+0)") << again[2];
  EXPECT_EQ(again[2].find("(+1)"), std::string::npos) << again[2];
  EXPECT_EQ(again[2].find("(+2)"), std::string::npos) << again[2];
}

// Runs in a child because only a fresh process has totals at zero and no earlier report. There
// each change equals its total, for example starts=3 (+3).
TEST(PreviewDiag, FirstReportShowsDeltasEqualToTheTotals) {
  const std::string out = runChild("PreviewDiagChild.FirstReport", "KAVO_PREVIEW_DIAGNOSTICS=1");
  EXPECT_NE(out.find("[PreviewDiag] reason=first mode=normal cards=2 intervalSec=30"), std::string::npos) << out;
  EXPECT_NE(out.find("[PreviewDiag] supplier=baidu controls=1 sessions=0 players=-1 dataSources=0 sinks=0 "
                     "subscriptions=0 starts=3 (+3) stops=1 (+1) framesReceived=5 (+5) framesDispatched=4 (+4) "
                     "firstFrames=1 (+1)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[PreviewDiag] supplier=volcano controls=0 sessions=2 players=0 dataSources=0 sinks=4 "
                     "subscriptions=3 starts=0 (+0) stops=0 (+0) framesReceived=0 (+0) framesDispatched=0 (+0) "
                     "firstFrames=6 (+6)"),
            std::string::npos)
      << out;
  // The child's second report: the same totals, now with changes of zero. The counts without
  // brackets, such as players=-1, may be negative.
  EXPECT_NE(out.find("[PreviewDiag] supplier=baidu controls=1 sessions=0 players=-1 dataSources=0 sinks=0 "
                     "subscriptions=0 starts=3 (+0) stops=1 (+0) framesReceived=5 (+0) framesDispatched=4 (+0) "
                     "firstFrames=1 (+0)"),
            std::string::npos)
      << out;
}

TEST(PreviewDiagChild, FirstReport) {
  if (!std::getenv("KAVO_VIDEO_TEST_CHILD")) GTEST_SKIP() << "run by PreviewDiag.FirstReportShowsDeltasEqualToTheTotals";
  PreviewDiag& diag = PreviewDiag::instance();
  LogCapture log;
  diag.addCardCount(2);
  diag.addCount(PreviewDiag::kBaidu, PreviewDiag::kControls, 1);
  diag.addCount(PreviewDiag::kBaidu, PreviewDiag::kPlayers, -1);
  diag.setCount(PreviewDiag::kVolcano, PreviewDiag::kSessions, 2);
  diag.setCount(PreviewDiag::kVolcano, PreviewDiag::kSinks, 4);
  diag.setCount(PreviewDiag::kVolcano, PreviewDiag::kSubscriptions, 3);
  diag.addEvents(PreviewDiag::kBaidu, PreviewDiag::kStarts, 3);
  diag.addEvents(PreviewDiag::kBaidu, PreviewDiag::kStops, 1);
  diag.addEvents(PreviewDiag::kBaidu, PreviewDiag::kFramesReceived, 5);
  diag.addEvents(PreviewDiag::kBaidu, PreviewDiag::kFramesDispatched, 4);
  diag.addEvents(PreviewDiag::kBaidu, PreviewDiag::kFirstFrames, 1);
  diag.addEvents(PreviewDiag::kVolcano, PreviewDiag::kFirstFrames, 6);
  diag.report("first");
  diag.report("second");
  // Outside card-only mode the card line is not written.
  diag.reportCardCreation(1, diag.sampleMemory(), diag.sampleMemory());
  // Hands the captured log to the parent, which reads this process through its output.
  std::fputs(log.text().c_str(), stdout);
}

TEST(PreviewDiag, CardCreationLine) {
  PreviewDiag& diag = PreviewDiag::instance();
  // Card-only mode is a precondition, since outside it the line is not written at all.
  ASSERT_TRUE(diag.cardOnly());
  // The fields are private bytes, working set, GDI objects, user objects and validity. Whole
  // multiples of 1048576 make the megabyte figures come out even, as 10.000 and 12.000.
  MemorySample before{10 * 1048576ull, 20 * 1048576ull, 100, 3, true};
  MemorySample after{12 * 1048576ull, 19 * 1048576ull, 150, 2, true};
  struct Row {
    std::int64_t cards;
    MemorySample before, after;
    std::string line;
  };
  // Four cards share a growth of 2 MB: 2048 KB / 4 = 512.000 KB each. With no cards that figure is
  // 0.000 instead of a division by zero. A working set that shrinks from 20 to 19 MB must show as
  // -1.000, and a sample that is not valid yields the short failure line without figures.
  const Row rows[] = {
      {4, before, after,
       "[PreviewDiag] D2 card creation complete createdCards=4 privateBeforeMB=10.000 privateAfterMB=12.000 "
       "privateDeltaMB=2.000 privateDeltaPerCardKB=512.000 workingSetBeforeMB=20.000 workingSetAfterMB=19.000 "
       "workingSetDeltaMB=-1.000 gdiBefore=100 gdiAfter=150 gdiDelta=50 userBefore=3 userAfter=2 userDelta=-1"},
      {0, before, after,
       "[PreviewDiag] D2 card creation complete createdCards=0 privateBeforeMB=10.000 privateAfterMB=12.000 "
       "privateDeltaMB=2.000 privateDeltaPerCardKB=0.000 workingSetBeforeMB=20.000 workingSetAfterMB=19.000 "
       "workingSetDeltaMB=-1.000 gdiBefore=100 gdiAfter=150 gdiDelta=50 userBefore=3 userAfter=2 userDelta=-1"},
      {5, MemorySample{}, after,
       "[PreviewDiag] D2 card creation memory capture failed createdCards=5 beforeValid=false afterValid=true"},
  };
  for (const Row& row : rows) {
    LogCapture log;
    diag.reportCardCreation(row.cards, row.before, row.after);
    // Compares the whole log, so an extra line fails as well as a wrong one.
    EXPECT_EQ(log.text(), row.line + "\n");
  }
}

TEST(PreviewDiag, MemorySampleCountsTheProcessAndItsGdiObjects) {
  const MemorySample first = PreviewDiag::instance().sampleMemory();
  ASSERT_TRUE(first.valid);
  EXPECT_GT(first.privateBytes, 0u);
  EXPECT_GT(first.workingSetBytes, 0u);
  win::BITMAPINFO info;
  // 32 MB written and then given back. The sample also counts clean private pages, which the
  // system may drop at any moment on a busy machine: that can hide a growth, never a fall, so
  // the picture's bytes are seen in what its release takes away.
  info.bmiHeader = {40, 4096, -2048, 1, 32, win::BI_RGB};
  void* bits = nullptr;
  win::HBITMAP bitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  // Writes 4096 * 2048 * 4 = 33554432 bytes. Pages that were never touched would take no memory,
  // and their release would not show.
  std::memset(bits, 1, 4096 * 2048 * 4);
  const MemorySample second = PreviewDiag::instance().sampleMemory();
  EXPECT_EQ(second.gdiObjects, first.gdiObjects + 1);
  win::DeleteObject(bitmap);
  const MemorySample third = PreviewDiag::instance().sampleMemory();
  EXPECT_EQ(third.gdiObjects, first.gdiObjects);
  // Asks for a fall of 24 million of the roughly 33.5 million bytes, which leaves about 9.5
  // million for other changes in the process meanwhile.
  EXPECT_GE(second.privateBytes, third.privateBytes + 24'000'000);
}

}  // namespace
}  // namespace video_test
