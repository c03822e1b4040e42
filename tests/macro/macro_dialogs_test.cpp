// The run dialog and the rename dialog of the macro list.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/text_encoding.h"
#include "macrofile/evr_file_info.h"
#include "macro/forms/macro_recording_rename_from.h"
#include "macrofile/macro_files.h"
#include "macro/macro_recording_loop_from.h"
#include "macro/macro_replay.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/rich_edit.h"
#include "service/request_log.h"
#include "service/routes.h"
#include "tests/macro/macro_list_fixture.h"

namespace macro_test {
namespace {

// Drives the two dialogs the way a user would, with typed keys and clicks in a headless window
// system, against a local service and a clock moved by hand. Each fixture class opens its dialog,
// acts on it and waits for the outcome. The tests then read the result from the player's log, the
// state callbacks, the list entry, the disk and the service's request log. The player is one
// shared object, so a run that was started has to end before the next case or test begins.
std::shared_ptr<EvrFileInfo> dialogsEntry(const std::wstring& name, const std::filesystem::path& path, int cloudId,
                                          bool local) {
  auto entry = std::make_shared<EvrFileInfo>();
  entry->name = name;
  entry->path = utils::utf8ToWide(path.string());
  entry->cloudId = cloudId;
  entry->isLocal = local;
  return entry;
}

// The duration in the header is independent of the two touches: with totalMs 200 the release at 60
// ms leaves 140 ms of idle time at the end.
void dialogsWriteMacro(const std::filesystem::path& path, std::uint32_t totalMs) {
  // An ofstream does not create folders, and a failed open here would go unnoticed until a later
  // check.
  std::filesystem::create_directories(path.parent_path());
  EvrHeader header;
  header.totalMs = totalMs;
  const auto bytes = evrBytes(header, {touchAt(10, 0, 0.5f, 0.5f), touchAt(60, 1, 0.5f, 0.5f)});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Inside this namespace the fixture hides the dialog class of the same name, so the dialog itself
// has to be written with a leading "::".
class MacroRecordingLoopFrom : public MacroListTest {
 protected:
  ::MacroRecordingLoopFrom* open(const std::shared_ptr<EvrFileInfo>& entry) {
    // The callback keeps a pointer to the fixture and may come after the dialog has closed. A test
    // that confirms a run therefore has to wait for its end before it returns.
    auto* dialog = new ::MacroRecordingLoopFrom(entry, [this](const std::string& state) { states.push_back(state); });
    dialog->Create(nullptr, L"MacroRecordingLoopFrom", WS_POPUP, 0);
    dialog->ShowWindow(true, true);
    return dialog;
  }
  ui::RichEdit* box(ui::Window* dialog, const wchar_t* name) {
    return dynamic_cast<ui::RichEdit*>(dialog->FindControl(name));
  }
  // Plays until the run has ended, moving the hand clock, and its end has reached the dialog's owner.
  bool runToEnd() {
    // The end of the run and the owner's "ended" callback are separate moments, so both are
    // awaited, in this order. Callers that run several times must clear the states first, or an
    // old "ended" would satisfy the second wait at once.
    return advanceUntil([] { return !::MacroRecordingLoopFrom::runPending(); }, std::chrono::milliseconds(200)) &&
           runUntil([this] { return !states.empty() && states.back() == "ended"; });
  }
  std::vector<std::string> states;
};

class MacroRecordingRenameFrom : public MacroListTest {
 protected:
  ::MacroRecordingRenameFrom* open(const std::shared_ptr<EvrFileInfo>& entry) {
    auto* dialog = new ::MacroRecordingRenameFrom(entry, server());
    dialog->Create(nullptr, L"MacroRecordingRenameFrom", WS_POPUP, 0);
    dialog->ShowWindow(true, true);
    return dialog;
  }
  // Types the name and confirms; waits for the server's answer when one is asked.
  void confirm(ui::Window* dialog, const std::wstring& name) {
    // The box is emptied because a refused name stays in the open dialog and would be joined to
    // the new one. The click gives the box the focus, since the text is typed at the window and
    // not at the box.
    auto* edit = dynamic_cast<ui::RichEdit*>(dialog->FindControl(L"rich_macro_recording_rename"));
    edit->SetText(L"");
    ui::headless::Click(edit);
    ui::headless::TypeText(dialog, name);
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(click(dialog, L"btn_rename_yes"));
    auto* rename = static_cast<::MacroRecordingRenameFrom*>(dialog);
    // The window lookup must come first: after a successful rename the dialog is gone and its
    // pointer may no longer be used. Only while a window is still found is the dialog asked
    // whether its request is running.
    ASSERT_TRUE(runUntil([&] { return !ui::Window::FindTopWindow(L"MacroRecordingRenameFrom", L"MacroRecordingRenameFrom") || !rename->isRequesting(); }));
    ui_->RunUntilIdle();
  }
  bool dialogOpen() {
    return ui::Window::FindTopWindow(L"MacroRecordingRenameFrom", L"MacroRecordingRenameFrom") != nullptr;
  }
  std::size_t editRequests() {
    std::size_t n = 0;
    // The comparison adds 1 for each logged request to the edit route. A count of 0 proves that a
    // name was refused, or a rename done, without the service.
    for (const auto& r : service_->context().store<service::RequestLog>().all()) n += r.path == service::api("/macro/edit");
    return n;
  }
};

TEST_F(MacroRecordingLoopFrom, TheSecondsBoxKeepsOnlyZeroToFiftyNine) {
  auto* dialog = open(dialogsEntry(L"m", dir_ / "m.evr", -1, true));
  auto* seconds = box(dialog, L"rich_loop_second");
  ASSERT_EQ(seconds->GetText(), L"5");
  // This one click also serves the loop below, where the text is typed at the window and lands in
  // whichever box has the focus.
  ui::headless::Click(seconds);
  ui::headless::TypeText(dialog, L"7");
  EXPECT_EQ(seconds->GetText(), L"57");
  // A character is judged by the text it would produce. "6" and "0" would make 60, so the 0 is
  // dropped and "6" stays, while "5" and "7" above make 57 and pass.
  struct Case {
    std::wstring before;
    std::wstring typed;
    std::wstring after;
  } cases[] = {{L"6", L"0", L"6"}, {L"", L"a", L""}, {L"1", L"x", L"1"}, {L"", L"9", L"9"}};
  for (const auto& c : cases) {
    seconds->SetText(c.before);
    ui::headless::TypeText(dialog, c.typed);
    EXPECT_EQ(seconds->GetText(), c.after) << utils::wideToUtf8(c.before + L"+" + c.typed);
    // Both ends start at -1 so that a call that sets nothing fails the check. The caret has to
    // stand behind the text with nothing selected, or the next key would land in the wrong place
    // or replace digits.
    long start = -1, end = -1;
    seconds->GetSel(start, end);
    EXPECT_EQ(start, static_cast<long>(c.after.size()));
    EXPECT_EQ(end, static_cast<long>(c.after.size()));
  }
  // Reading skips leading blanks, takes a sign and stops at the first character that is no digit;
  // without leading digits the result is 0.
  struct Read {
    std::wstring text;
    int value;
  } reads[] = {{L"", 0}, {L"  12", 12}, {L"-3", -3}, {L"7x", 7}, {L"x7", 0}};
  for (const auto& r : reads) EXPECT_EQ(::MacroRecordingLoopFrom::readNumber(r.text), r.value);
  // The empty text has to be acceptable, or the last digit could not be deleted before typing
  // another.
  EXPECT_TRUE(::MacroRecordingLoopFrom::isAcceptableSeconds(L""));
  EXPECT_FALSE(::MacroRecordingLoopFrom::isAcceptableSeconds(L"60"));
}

TEST_F(MacroRecordingLoopFrom, ConfirmHandsTheCountAndPauseToThePlayer) {
  addDevice(501, "7", true);
  const auto path = dir_ / "m.evr";
  dialogsWriteMacro(path, 200);
  struct Case {
    // The pause is minutes times 60000 plus seconds times 1000: 999 and 59 give 59999000, 1 and 30
    // give 90000. An empty seconds box counts as 0.
    std::wstring loops, minutes, seconds;
    std::string logged;
  } cases[] = {
      {L"-1", L"0", L"5", "configuredLoopCount=-1 delayMs=5000"},
      {L"1", L"999", L"59", "configuredLoopCount=1 delayMs=59999000"},
      {L"2", L"0", L"", "configuredLoopCount=2 delayMs=0"},
      {L"0", L"1", L"30", "configuredLoopCount=0 delayMs=90000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // Both records are emptied for each case, so the log line and the two states found below
    // belong to this run.
    states.clear();
    LogLines::instance().clear();
    auto* dialog = open(dialogsEntry(L"m", path, -1, true));
    box(dialog, L"rich_loop_number")->SetText(c.loops);
    box(dialog, L"rich_loop_minute")->SetText(c.minutes);
    box(dialog, L"rich_loop_second")->SetText(c.seconds);
    ASSERT_TRUE(click(dialog, L"btn_loop_run"));
    ui_->RunUntilIdle();
    EXPECT_EQ(ui::Window::FindTopWindow(L"MacroRecordingLoopFrom", L"MacroRecordingLoopFrom"), nullptr);
    ASSERT_TRUE(runUntil([&] { return !LogLines::instance().matching(c.logged).empty(); }));
    if (c.loops == L"0") {
      // Endless: the pause between plays holds it until a stop.
      for (int i = 0; i < 5; ++i) {
        // Five steps move the clock by 5000 ms, far past the 200 ms macro but well short of the
        // 90000 ms pause, so the run is still pending.
        advance(std::chrono::milliseconds(1000));
        settle();
      }
      EXPECT_TRUE(::MacroRecordingLoopFrom::runPending());
      ::MacroReplay::instance().requestStop("user-request");
    }
    // Only the count 0 needed a stop; the runs with -1, 1 and 2 come to their end by themselves.
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(states, (std::vector<std::string>{"started", "ended"}));
    ::MacroReplay::instance().resetStop();
  }
}

TEST_F(MacroRecordingLoopFrom, ARunOutlivesItsDialogAndASecondOneWhilePlayingIsDropped) {
  addDevice(502, "7", true);
  const auto path = dir_ / "m.evr";
  dialogsWriteMacro(path, 200);
  // Thread 20 is busy when the run is confirmed; the dialog is gone long before it is free.
  std::mutex lock;
  std::condition_variable wake;
  bool free = false;
  // The task holds references to locals of this test, so it has to be released before the test
  // ends. The predicate covers the case that the flag is set before the thread starts to wait.
  nbase::PostTask(20, [&] {
    std::unique_lock<std::mutex> guard(lock);
    wake.wait(guard, [&] { return free; });
  });
  auto* dialog = open(dialogsEntry(L"m", path, -1, true));
  // An endless first run cannot finish early and make room for the second, so a second start line
  // could only come from a run that was not dropped.
  box(dialog, L"rich_loop_number")->SetText(L"0");
  ASSERT_TRUE(click(dialog, L"btn_loop_run"));
  ui_->RunUntilIdle();
  auto* second = open(dialogsEntry(L"m", path, -1, true));
  ASSERT_TRUE(click(second, L"btn_loop_run"));
  ui_->RunUntilIdle();
  {
    std::lock_guard<std::mutex> guard(lock);
    free = true;
  }
  wake.notify_all();
  ASSERT_TRUE(runUntil([] { return LogLines::instance().count("MacroReplay run start") == 1; }));
  ::MacroReplay::instance().requestStop("user-request");
  ASSERT_TRUE(runToEnd());
  // Anything still queued gets its chance to run before the count is taken again, which would
  // reveal a second start that came late.
  settle();
  EXPECT_EQ(LogLines::instance().count("MacroReplay run start"), 1);
}

// The entry has no path, and ".." cannot serve as a file name. The failed load still reports
// "started" and then "ended", so an owner that switched to its playing state is brought back.
TEST_F(MacroRecordingLoopFrom, AMacroWithoutAPlainNameEndsAsNotLoaded) {
  addDevice(503, "7", true);
  auto* dialog = open(dialogsEntry(L"..", std::filesystem::path(), 7, false));
  ASSERT_TRUE(click(dialog, L"btn_loop_run"));
  ui_->RunUntilIdle();
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(LogLines::instance().count("result=open-failed"), 1);
  EXPECT_EQ(states, (std::vector<std::string>{"started", "ended"}));
}

// Blanks, the wide U+3000 included, are removed before the checks: three of them count as empty,
// and "已 有" collides with the existing "已有". The macro's own name is a duplicate too. The entry is
// a cloud one, so a name that slipped through would show up as an edit request.
TEST_F(MacroRecordingRenameFrom, EmptyAndOddNamesAreRefusedBeforeAnyRequest) {
  const auto folder = macroAccountFolder();
  dialogsWriteMacro(folder / "旧.evr", 1000);
  dialogsWriteMacro(folder / "已有.evr", 1000);
  auto entry = dialogsEntry(L"旧", folder / "旧.evr", 1, false);
  auto* dialog = open(entry);
  struct Case {
    std::wstring typed;
    std::wstring box;
    std::wstring title;
  } cases[] = {
      {L"", L"输入的内容不能为空", L"系统提示"},
      {L"  \u3000 ", L"输入的内容不能为空", L"系统提示"},
      {L"已 有", L"已存在相同命名，请重新输入！", L"系统提示"},
      {L"旧", L"已存在相同命名，请重新输入！", L"系统提示"},
      {L"../x", L"重命名失败，请检查文件是否被占用。", L"错误"},
      {L"a\\b", L"重命名失败，请检查文件是否被占用。", L"错误"},
      {L"..", L"重命名失败，请检查文件是否被占用。", L"错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wideToUtf8(c.typed));
    confirm(dialog, c.typed);
    EXPECT_EQ(boxText(), c.box);
    EXPECT_EQ(boxTitle(), c.title);
    // The message is closed so that the next round reads its own box; the rename dialog stays open
    // and is used for all names.
    closeBoxes();
    EXPECT_TRUE(dialogOpen());
    EXPECT_EQ(entry->name, L"旧");
  }
  EXPECT_EQ(editRequests(), 0u);
  EXPECT_TRUE(std::filesystem::exists(folder / "旧.evr"));
  // This is where "../x" would have put the file if the name had been joined to the folder
  // unchecked.
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "x.evr"));
}

TEST_F(MacroRecordingRenameFrom, ALocalMacroMovesItsFileAndEntry) {
  const auto folder = macroRecordFolder();
  dialogsWriteMacro(folder / "本地.evr", 1000);
  auto entry = dialogsEntry(L"本地", folder / "本地.evr", -1, true);
  int finished = 0;
  // The handler refers to a local counter, so it is unsubscribed before the test ends. The event
  // has to come exactly once for the rename.
  const int sub = EventBus<>::instance().subscribe("EVENT_RECORD_FINISHED", [&] { ++finished; });
  confirm(open(entry), L"a b");
  EventBus<>::instance().unsubscribe("EVENT_RECORD_FINISHED", sub);
  EXPECT_FALSE(dialogOpen());
  EXPECT_EQ(entry->name, L"ab");
  EXPECT_EQ(entry->path, utils::utf8ToWide((folder / "ab.evr").string()));
  EXPECT_TRUE(std::filesystem::exists(folder / "ab.evr"));
  EXPECT_FALSE(std::filesystem::exists(folder / "本地.evr"));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(editRequests(), 0u);
}

TEST_F(MacroRecordingRenameFrom, ACloudMacroIsRenamedAtTheServerThenOnDisk) {
  const auto folder = macroAccountFolder();
  // This copy keeps the names from before the renames, and the later steps rely on it; the current
  // state is fetched anew with each serviceMacros() call.
  const Json::Value macros = serviceMacros();
  const int id = macros[0]["id"].asInt();
  const std::wstring old = utils::utf8ToWide(macros[0]["name"].asString());
  dialogsWriteMacro(folder / (macros[0]["name"].asString() + ".evr"), 1200);

  // Refused by the server: its message, and nothing changes.
  auto entry = dialogsEntry(old, folder / (macros[0]["name"].asString() + ".evr"), id, false);
  auto* dialog = open(entry);
  // No file with the second macro's name was written here, so the local duplicate check passes and
  // the refusal comes from the service.
  confirm(dialog, utils::utf8ToWide(macros[1]["name"].asString()));
  EXPECT_EQ(boxText(), L"宏名称已存在");
  EXPECT_EQ(boxTitle(), L"系统提示");
  EXPECT_EQ(entry->name, old);
  closeBoxes();

  confirm(dialog, L"新 名字");
  EXPECT_FALSE(dialogOpen());
  EXPECT_EQ(serviceMacros()[0]["name"].asString(), "新名字");
  EXPECT_EQ(entry->name, L"新名字");
  EXPECT_TRUE(std::filesystem::exists(folder / "新名字.evr"));

  // Not downloaded yet: the server takes the name, the disk cannot follow.
  auto missing = dialogsEntry(utils::utf8ToWide(macros[1]["name"].asString()),
                              folder / (macros[1]["name"].asString() + ".evr"), macros[1]["id"].asInt(), false);
  confirm(open(missing), L"另一个");
  EXPECT_EQ(boxText(), L"本地重命名失败");
  EXPECT_EQ(boxTitle(), L"错误");
  // The entry keeps the old name although the service already has the new one: it changes only
  // when the file was moved as well.
  EXPECT_EQ(missing->name, utils::utf8ToWide(macros[1]["name"].asString()));
  EXPECT_EQ(serviceMacros()[1]["name"].asString(), "另一个");
  // The three are the refused name, the successful one and the one whose file was missing.
  EXPECT_EQ(editRequests(), 3u);
}

}  // namespace
}  // namespace macro_test
