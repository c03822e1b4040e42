// The shared macro list fed by the service's cloud list and the record folder, and the macro
// list window over it, against the local service.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <mutex>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/text_encoding.h"
#include "macrofile/evr_file_info.h"
#include "macro/forms/macro_recording_from.h"
#include "macro/forms/macro_replay_sessions.h"
#include "macrofile/macro_files.h"
#include "macro/macro_list.h"
#include "platform/kit/components/file_dialog.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window.h"
#include "service/routes.h"
#include "service/storage/object_storage.h"
#include "service/switches.h"
#include "tests/macro/macro_list_fixture.h"

namespace macro_test {
namespace {

// A missing file reads as an empty string, so two missing files would compare equal; tests check
// existence where that matters.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the same two touches, at 10 and 60 ms, whatever the total. The total goes into the header
// alone, so files written with 1 and 1000 differ there, which lets a test tell its own copy from
// another.
void writeEvr(const std::filesystem::path& path, std::uint32_t totalMs) {
  std::filesystem::create_directories(path.parent_path());
  EvrHeader header;
  header.totalMs = totalMs;
  const auto bytes = evrBytes(header, {touchAt(10, 0, 0.5f, 0.5f), touchAt(60, 1, 0.5f, 0.5f)});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class MacroList : public MacroListTest {
 protected:
  // Here the type name still means the window class of the program. The fixture declared below
  // takes the same name inside this namespace, so code after it needs the leading :: or auto to
  // reach the window.
  MacroRecordingFrom* openList() {
    auto* window = MacroRecordingFrom::SingletonShow(nullptr, server());
    // Rows and records are filled by a rebuild that ends later; reading them before this wait
    // would see an unfinished list.
    EXPECT_TRUE(runUntil([window] { return !window->isRebuilding(); }));
    return window;
  }
  MacroEntries& records() { return GlobalData::instance().macroRecords(); }
  std::filesystem::path recordFolder() { return macroRecordFolder(); }
  std::filesystem::path accountFolder() { return macroAccountFolder(); }
  // Overrides the service's answer for one API path. It stays until replaced or cleared, or until
  // the service goes with the fixture.
  void setSwitch(const std::string& path, service::Switch s) {
    service_->context().switches().set(service::api(path), s);
  }
};

class MacroRecordingFrom : public MacroList {
 protected:
  // Looks the window up on each call, so it follows a window that was closed and reopened, but one
  // must be open.
  ui::Control* row(int i) { return ::MacroRecordingFrom::instance()->rows()->GetItemAt(i); }
  int rowCount() { return ::MacroRecordingFrom::instance()->rows()->GetCount(); }
  // A control that is not found counts as not shown, so a false result does not prove that the
  // control exists.
  bool shown(ui::Control* r, const wchar_t* name) {
    auto* c = dynamic_cast<ui::Box*>(r)->FindSubControl(name);
    return c && c->IsVisible();
  }
  void closeToasts() {
    while (ui::Window* toast = ui::Window::FindTopWindow(L"Toast", L"Toast")) toast->DestroyWindow();
  }
  // The open-file and folder dialogs answer with the given path.
  void answerDialogs(const std::filesystem::path& path) {
    // Answers at once, inside the request, and ignores what kind of dialog was asked for. The path
    // is copied into the host, so the caller's may go out of scope.
    nim_comp::SetFileDialogHost([path](const nim_comp::FileDialogRequest&, auto done) {
      done({utils::utf8ToWide(path.string())});
    });
  }
  void TearDown() override {
    // The host is global: left in place, it would answer the dialogs of the next test with this
    // test's path.
    nim_comp::SetFileDialogHost(nullptr);
    MacroList::TearDown();
  }
};

TEST_F(MacroList, CloudMacrosAndDiskFilesMakeOneListWithTheDiskOnesFirst) {
  seedCloudMacros({{"云1", 75}, {"云2", 3}, {"云3", 4}});
  writeEvr(recordFolder() / "本地1.evr", 2500);
  writeEvr(recordFolder() / "本地2.evr", 1000);
  // Neither this file, with its upper-case extension, nor the one in the account folder gets an
  // entry of its own: the five expected are the two 本地 files and the three cloud macros.
  writeEvr(recordFolder() / "a.EVR", 1000);
  writeEvr(accountFolder() / "b.evr", 1000);
  openList();
  ASSERT_EQ(records().size(), 5u);
  EXPECT_EQ(records()[0]->cloudId, -1);
  EXPECT_EQ(records()[1]->cloudId, -1);
  // Compared as a set, because the order in which a folder lists its files is not fixed.
  std::set<std::wstring> disk{records()[0]->name, records()[1]->name};
  EXPECT_EQ(disk, (std::set<std::wstring>{L"本地1", L"本地2"}));
  EXPECT_TRUE(records()[0]->isLocal);
  for (int i = 2; i < 5; ++i) {
    // Index 2 is the first cloud macro and has id 101, the first id seedCloudMacros hands out.
    EXPECT_EQ(records()[i]->cloudId, 100 + i - 1);
    EXPECT_FALSE(records()[i]->isLocal);
  }
  EXPECT_EQ(records()[2]->name, L"云1");
  // The cloud counts in seconds and the list in milliseconds: 75 becomes 75000.
  EXPECT_EQ(records()[2]->durationMs, 75000u);
  EXPECT_EQ(::MacroRecordingFrom::instance()->rows()->GetCount(), 5);
}

TEST_F(MacroList, MissingCloudCopiesAreFetchedOnceAndOddNamesNever) {
  // The fixture's macros include "a/b" and "..", which must never become paths.
  writeEvr(accountFolder() / "滑动.evr", 1);
  // The bytes are kept so that the check below can show the download did not overwrite a copy
  // already there.
  const std::string mine = readAll(accountFolder() / "滑动.evr");
  openList();
  ASSERT_EQ(records().size(), 4u);
  for (const auto& entry : records()) {
    const bool odd = entry->name == L"a/b" || entry->name == L"..";
    // The odd names stay in the list but get no path, so there is nothing to fetch to or play
    // from.
    EXPECT_EQ(entry->path.empty(), odd);
  }
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(accountFolder() / "三次点击.evr"); }));
  EXPECT_GT(readEvrDuration(accountFolder() / "三次点击.evr"), 0u);
  EXPECT_EQ(readAll(accountFolder() / "滑动.evr"), mine);
  EXPECT_FALSE(std::filesystem::exists(accountFolder() / "a"));
  EXPECT_FALSE(std::filesystem::exists(recordFolder() / "..evr"));
  EXPECT_FALSE(std::filesystem::exists(accountFolder() / "..evr"));
  // The download leaves no temporary files behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(accountFolder())) files += e.is_regular_file();
  // The copy written above and the fetched 三次点击; a leftover temporary file would make it three.
  EXPECT_EQ(files, 2);
}

TEST_F(MacroList, AListOfAThousandStopsAtNineHundredNinetyNine) {
  std::vector<std::pair<std::string, int>> many;
  for (int i = 1; i <= 1000; ++i) many.push_back({"m" + std::to_string(i), 1});
  seedCloudMacros(many);
  std::atomic<bool> done{false};
  MacroEntries got;
  // Asks for the list without a window. The entries are stored before the atomic flag is set, so
  // the waiting loop sees them complete once it sees the flag.
  requestMacroList(server(), dir_, [&](const MacroReply& reply, const MacroEntries& entries) {
    EXPECT_EQ(reply.kind, MacroReply::kAccepted);
    got = entries;
    done = true;
  });
  ASSERT_TRUE(runUntil([&] { return done.load(); }));
  ASSERT_EQ(got.size(), 999u);
  // The cut keeps the service's order and drops the tail: m1000 is the one left out.
  EXPECT_EQ(got.back()->name, L"m999");
}

TEST_F(MacroList, AFailedListShowsItsBoxAndACutOneShowsNothing) {
  // The disk file must show in each round, whatever becomes of the cloud half of the list.
  writeEvr(recordFolder() / "本地.evr", 1000);
  struct Case {
    const char* what;
    service::Switch answer;
    bool box;
  };
  service::Switch refused;
  refused.body = R"({"code":500,"msg":"服务器错误","data":null})";
  service::Switch empty;
  empty.body = "";
  service::Switch cut;
  cut.cutConnection = true;
  // A reply that is refused or unusable brings the box; a connection cut before a reply stays
  // silent.
  for (const Case& c : {Case{"code 500", refused, true}, Case{"empty", empty, true}, Case{"cut", cut, false}}) {
    SCOPED_TRACE(c.what);
    setSwitch("/macro/list", c.answer);
    auto* window = openList();
    EXPECT_EQ(boxText(), c.box ? L"获取宏列表失败" : L"");
    EXPECT_EQ(boxTitle(), c.box ? L"系统提示" : L"");
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]->name, L"本地");
    closeBoxes();
    // The window is closed and the loop drained, so that the next round opens a new window that
    // asks the service again.
    window->Close(0);
    ui_->RunUntilIdle();
    service_->context().switches().clearAll();
  }
}

TEST_F(MacroList, AnAddSendsWholeSecondsAndTheStartMarksEveryMacroIdle) {
  // 1999 ms is cut down to 1 second, not rounded to 2.
  const MacroReply added = addMacroSync(server(), L"短", utils::utf8ToWide(fixtureLink()), 1999);
  EXPECT_EQ(added.kind, MacroReply::kAccepted) << added.code << " " << utils::wideToUtf8(added.message);
  bool found = false;
  for (const auto& row : serviceMacros()) {
    if (row["name"].asString() != "短") continue;
    found = true;
    EXPECT_EQ(row["timeSeconds"].asInt(), 1);
  }
  EXPECT_TRUE(found);

  // Leaves a mark as if a run had been going when the program ended; applying the startup list has
  // to clear it.
  writeMacroRunState(L"三次点击", true);
  std::atomic<bool> done{false};
  MacroEntries got;
  requestMacroList(server(), accountFolder(), [&](const MacroReply&, const MacroEntries& entries) {
    got = entries;
    done = true;
  });
  ASSERT_TRUE(runUntil([&] { return done.load(); }));
  applyStartupMacroList(got);
  // The four fixture macros and the one added above.
  EXPECT_EQ(records().size(), 5u);
  EXPECT_FALSE(readMacroRunState(L"三次点击"));
  // Reads the file itself: the new macro has a written "0" under its own section, which a missing
  // entry would not show.
  EXPECT_EQ(utils::readIni(utils::utf8ToWide(macroStatePath().string()), L"短", L"name"), L"0");
}

TEST_F(MacroRecordingFrom, TenMacrosRefuseRecordingAndImport) {
  std::vector<std::pair<std::string, int>> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back({"m" + std::to_string(i), 1});
  seedCloudMacros(ten);
  auto* window = openList();
  // Both start buttons are tried. Each is made visible first, and old toasts are closed so that
  // the text read belongs to this attempt.
  for (const wchar_t* start : {L"btn_strat_recording_1", L"btn_strat_recording_2"}) {
    closeToasts();
    window->FindControl(start)->SetVisible(true);
    window->onStartRecordingClick();
    EXPECT_EQ(toastText(), L"录制数据记录条数已达上限");
  }
  closeToasts();
  ASSERT_TRUE(click(window, L"btn_macro_import"));
  EXPECT_EQ(toastText(), L"导入失败，录制数据记录条数已达上限");
}

TEST_F(MacroRecordingFrom, AnImportReachesStorageAndTheCloudList) {
  std::vector<std::pair<std::string, int>> nine;
  // One below the limit of ten, so exactly one more import fits.
  for (int i = 1; i <= 9; ++i) nine.push_back({"m" + std::to_string(i), 1});
  seedCloudMacros(nine);
  auto* window = openList();
  writeEvr(dir_ / "导入的.evr", 4200);
  answerDialogs(dir_ / "导入的.evr");
  ASSERT_TRUE(click(window, L"btn_macro_import"));
  ASSERT_TRUE(runUntil([] { return toastText() == L"导入并上传成功"; }, std::chrono::seconds(20)));
  EXPECT_TRUE(std::filesystem::exists(accountFolder() / "导入的.evr"));
  // Success is toasted before the list has been rebuilt, so the count needs a wait of its own.
  ASSERT_TRUE(runUntil([&] { return !window->isRebuilding() && records().size() == 10; }));
  const Json::Value macros = serviceMacros();
  const Json::Value& added = macros[macros.size() - 1];
  EXPECT_EQ(added["name"].asString(), "导入的");
  // 4200 ms in the header gives 4 whole seconds.
  EXPECT_EQ(added["timeSeconds"].asInt(), 4);
  const std::string prefix = service_->context().store<service::ObjectStorage>().objectUrl("");
  // rfind from position 0 can match only at the start, so a result of 0 means the link begins with
  // the storage prefix. What follows the prefix is the object's key.
  ASSERT_EQ(added["link"].asString().rfind(prefix, 0), 0u);
  EXPECT_TRUE(service_->context().store<service::ObjectStorage>().find(added["link"].asString().substr(prefix.size())));

  // Refused by the cloud list: the file stays, the other toast shows.
  seedCloudMacros({{"一个", 1}});
  // The window still counts ten macros and would refuse the import before reaching the service;
  // the rebuild brings it down to the one just seeded.
  window->UpdataMacroRecording();
  ASSERT_TRUE(runUntil([&] { return !window->isRebuilding(); }));
  closeToasts();
  service::Switch refused;
  refused.body = R"({"code":500,"msg":"不行","data":null})";
  // Only the add is refused, so the file itself still uploads and the import fails at its last
  // step.
  setSwitch("/macro/add", refused);
  writeEvr(dir_ / "第二个.evr", 1000);
  answerDialogs(dir_ / "第二个.evr");
  ASSERT_TRUE(click(window, L"btn_macro_import"));
  ASSERT_TRUE(runUntil([] { return toastText() == L"导入成功，但上传到服务器失败"; }, std::chrono::seconds(20)));
  EXPECT_TRUE(std::filesystem::exists(accountFolder() / "第二个.evr"));
}

// Under "*.*" any file can be chosen; only one the player can load is copied, uploaded and
// registered.
TEST_F(MacroRecordingFrom, AnImportTakesOnlyAFileThePlayerCanLoad) {
  seedCloudMacros({{"x", 1}});
  auto* window = openList();
  auto bytes = [](EvrHeader header, std::vector<MacroEvent> events) {
    const auto raw = evrBytes(header, events);
    return std::string(raw.begin(), raw.end());
  };
  MacroEvent badAction = touchAt(10, 0, 0.5f, 0.5f);
  // Each bad event differs from a valid one in a single field, so a refusal can come from that
  // field alone.
  badAction.action = 7;
  MacroEvent badType = touchAt(10, 0, 0.5f, 0.5f);
  badType.type = 9;
  MacroEvent nanPoint = touchAt(30, 2, 0.5f, 0.5f);
  nanPoint.x = std::numeric_limits<float>::quiet_NaN();
  // One good record behind a good header: a check that stopped there would accept the cases that
  // append rubbish to it.
  const std::string validStart = bytes({2, 1000}, {touchAt(10, 0, 0.5f, 0.5f)});
  const struct {
    const char* name;
    std::string content;
    std::uintmax_t size;  // grown to this size when not 0
    std::wstring toast;
  } cases[] = {
      {"文本.txt", "[宏1]\nname=0\n", 0, L"导入失败，不是有效的宏文件"},
      {"空.evr", "", 0, L"导入失败，不是有效的宏文件"},
      {"只有头.evr", bytes({2, 1000}, {}), 0, L"导入失败，不是有效的宏文件"},
      {"版本7.evr", bytes({7, 1000}, {touchAt(10, 0, 0.5f, 0.5f)}), 0, L"导入失败，不是有效的宏文件"},
      {"动作.evr", bytes({2, 1000}, {badAction}), 0, L"导入失败，不是有效的宏文件"},
      {"类型.evr", bytes({2, 1000}, {badType}), 0, L"导入失败，不是有效的宏文件"},
      // A valid start vouches for nothing after it: the whole file is read.
      {"尾部杂乱.evr", validStart + std::string(800, '\xA5'), 0, L"导入失败，不是有效的宏文件"},
      {"半条记录.evr", validStart + std::string(12, '\0'), 0, L"导入失败，不是有效的宏文件"},
      {"后面类型.evr", bytes({2, 1000}, {touchAt(10, 0, 0.5f, 0.5f), badType}), 0, L"导入失败，不是有效的宏文件"},
      {"坐标.evr", bytes({2, 1000}, {touchAt(10, 0, 0.5f, 0.5f), nanPoint, touchAt(60, 1, 0.5f, 0.5f)}), 0,
       L"导入失败，不是有效的宏文件"},
      {"太大.evr", bytes({2, 1000}, {touchAt(10, 0, 0.5f, 0.5f)}), 256ull * 1024 * 1024 + 1,
       L"导入失败，宏文件超过 256 MB"},
  };
  // Taken once before the loop and compared after it, so a macro registered by any of the cases
  // shows up.
  const int macrosBefore = static_cast<int>(serviceMacros().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir_ / "chosen" / c.name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << c.content;
    // Grows the file to 256 MB plus one byte without building it in memory. Its start is valid,
    // and the different toast shows that the size was the reason.
    if (c.size) std::filesystem::resize_file(file, c.size);
    answerDialogs(file);
    // Closed before the click, as the wait below accepts whichever toast it finds.
    closeToasts();
    ASSERT_TRUE(click(window, L"btn_macro_import"));
    ASSERT_TRUE(runUntil([] { return !toastText().empty(); }));
    EXPECT_EQ(toastText(), c.toast);
    EXPECT_FALSE(std::filesystem::exists(accountFolder() / c.name));
    std::filesystem::remove(file);
  }
  EXPECT_EQ(static_cast<int>(serviceMacros().size()), macrosBefore);
  // A file of the legacy version is still a macro.
  const std::filesystem::path legacy = dir_ / "chosen" / "旧格式.evr";
  // Its records are 28 bytes long: the pointer id is not there.
  std::string legacyBytes = bytes({1, 1000}, {touchAt(10, 0, 0.5f, 0.5f), touchAt(60, 1, 0.5f, 0.5f)});
  // A current record is the 28 legacy bytes plus a 4-byte pointer id at its end. The second id
  // therefore starts at header + 32 + 28, which is header + 2 * 28 + 4. It is erased first;
  // removing the first id earlier would shift this offset by 4.
  legacyBytes.erase(kEvrHeaderBytes + 2 * kEvrLegacyRecordBytes + 4, 4);
  legacyBytes.erase(kEvrHeaderBytes + kEvrLegacyRecordBytes, 4);
  std::ofstream(legacy, std::ios::binary) << legacyBytes;
  answerDialogs(legacy);
  closeToasts();
  ASSERT_TRUE(click(window, L"btn_macro_import"));
  ASSERT_TRUE(runUntil([] { return toastText() == L"导入并上传成功"; }, std::chrono::seconds(20)));
}

TEST_F(MacroRecordingFrom, ADuplicateNameIsRefusedExactly) {
  seedCloudMacros({{"x", 1}});
  auto* window = openList();
  // The name compared is the file name without folder and extension, so this one collides with the
  // cloud's "x".
  writeEvr(dir_ / "sub" / "x.evr", 1000);
  answerDialogs(dir_ / "sub" / "x.evr");
  ASSERT_TRUE(click(window, L"btn_macro_import"));
  ASSERT_TRUE(runUntil([] { return !boxText().empty(); }));
  EXPECT_EQ(boxText(), L"宏文件 \"x\" 已存在，无法导入重复文件");
  EXPECT_EQ(boxTitle(), L"导入提示");
  // The list may have fetched the cloud's own "x" meanwhile; the refused file is not copied.
  const auto kept = accountFolder() / "x.evr";
  // Passes when there is no copy, or when the copy is the cloud's; the two differ in content.
  EXPECT_TRUE(!std::filesystem::exists(kept) || readAll(kept) != readAll(dir_ / "sub" / "x.evr"));
  closeBoxes();
  // Another case is another name.
  writeEvr(dir_ / "sub" / "X.evr", 1000);
  answerDialogs(dir_ / "sub" / "X.evr");
  ASSERT_TRUE(click(window, L"btn_macro_import"));
  ASSERT_TRUE(runUntil([] { return toastText() == L"导入并上传成功"; }, std::chrono::seconds(20)));
}

TEST_F(MacroRecordingFrom, AnExportTakesTheNextFreeName) {
  // With the cloud list empty, the one disk file is sure to be row 0.
  testCall("PUT", "/_test/macros", "[]");
  writeEvr(recordFolder() / "录制1.evr", 1000);
  auto* window = openList();
  const std::filesystem::path out = dir_ / "out";
  std::filesystem::create_directories(out);
  std::ofstream(out / "录制1.evr") << "a";
  // With the plain name and (1) taken, the export has to arrive at (2).
  std::ofstream(out / "录制1(1).evr") << "b";
  closeToasts();
  ASSERT_TRUE(click(window, L"btn_macro_export"));
  // Nothing is ticked yet, so the export stops with this hint before any dialog host is set.
  EXPECT_EQ(toastText(), L"请选择文件");
  ASSERT_TRUE(clickIn(row(0), L"checkbox_macro_item"));
  answerDialogs(out);
  closeToasts();
  ASSERT_TRUE(click(window, L"btn_macro_export"));
  ASSERT_TRUE(runUntil([] { return !toastText().empty(); }));
  EXPECT_EQ(toastText(), L"成功导出 1 个文件");
  EXPECT_EQ(readAll(out / "录制1(2).evr"), readAll(recordFolder() / "录制1.evr"));
  // The file already there keeps its content: the export chose another name instead of
  // overwriting.
  EXPECT_EQ(readAll(out / "录制1.evr"), "a");
}

TEST_F(MacroRecordingFrom, AnExportThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  testCall("PUT", "/_test/macros", "[]");
  writeEvr(recordFolder() / "录制1.evr", 1000);
  auto* window = openList();
  ASSERT_TRUE(clickIn(row(0), L"checkbox_macro_item"));
  // The chosen folder went away before the copy (a removed stick, another program).
  const std::filesystem::path gone = dir_ / "gone";
  // The folder is never created, so the dialog returns a path that cannot be written to.
  answerDialogs(gone);
  closeToasts();
  ASSERT_TRUE(click(window, L"btn_macro_export"));
  ASSERT_TRUE(runUntil([] { return !boxText().empty(); }));
  EXPECT_EQ(boxText(), L"导出失败：数据文件写入失败");
  EXPECT_TRUE(toastText().empty());
  // The failed export must not create the missing folder either.
  EXPECT_FALSE(std::filesystem::exists(gone));
  closeBoxes();
}

TEST_F(MacroRecordingFrom, SelectAllFollowsTicksAndDeletes) {
  seedCloudMacros({{"一", 1}, {"二", 1}, {"三", 1}});
  auto* window = openList();
  auto* all = dynamic_cast<ui::CheckBox*>(window->FindControl(L"checkbox_select_all"));
  // Ticking the last open row turns select-all on by itself, without a click on it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clickIn(row(i), L"checkbox_macro_item"));
  EXPECT_TRUE(all->IsSelected());
  ASSERT_TRUE(clickIn(row(1), L"checkbox_macro_item"));
  EXPECT_FALSE(all->IsSelected());
  EXPECT_EQ(window->selection(), (std::set<int>{0, 2}));
  // Row 1 is the unticked one. When it goes, old row 2 becomes row 1, so the selection {0, 2}
  // turns into {0, 1} and covers the whole list again.
  ASSERT_TRUE(clickIn(row(1), L"btn_macro_recording_delete"));
  EXPECT_TRUE(all->IsSelected());
  EXPECT_EQ(window->selection(), (std::set<int>{0, 1}));
  // The rows change at once, while the service is told by a request that ends later.
  ASSERT_TRUE(runUntil([&] { return serviceMacros().size() == 2; }));
  // The box is on at this point, so the first click clears the selection and the second fills it.
  ASSERT_TRUE(click(window, L"checkbox_select_all"));
  EXPECT_TRUE(window->selection().empty());
  ASSERT_TRUE(click(window, L"checkbox_select_all"));
  EXPECT_EQ(window->selection(), (std::set<int>{0, 1}));
}

TEST_F(MacroRecordingFrom, RunNeedsATickedCardAndRunsTheMacroItsRowShows) {
  seedCloudMacros({{"一", 1}, {"二", 1}, {"三", 1}});
  auto* window = openList();
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(accountFolder() / "三.evr"); }));
  // In the store but not ticked, which is what makes the first run attempt fail.
  addDevice(301, "1", false);
  closeToasts();
  ASSERT_TRUE(clickIn(row(0), L"btn_macro_recording_run"));
  EXPECT_EQ(toastText(), L"至少需要选择一台云机，才允许运行宏功能");
  ui_->RunUntilIdle();
  EXPECT_EQ(ui::Window::FindTopWindow(L"MacroRecordingLoopFrom", L"MacroRecordingLoopFrom"), nullptr);

  // The first row goes; the row now first runs its own macro.
  ASSERT_TRUE(clickIn(row(0), L"btn_macro_recording_delete"));
  // Checks that records and rows moved together: row 0 now has to run 二, not the deleted 一.
  ASSERT_EQ(records()[0]->name, L"二");
  // The cloud forgets it on its own request: the list reopened below reads the cloud again.
  ASSERT_TRUE(runUntil([&] { return serviceMacros().size() == 2; }));
  setTicked(301, true);
  int refreshes = 0;
  // The handler counts into a local variable, so it is unsubscribed before the test returns.
  const int sub = EventBus<>::instance().subscribe("EVENT_REFRESH_PREVIEW_CARD", [&] { ++refreshes; });
  ASSERT_TRUE(clickIn(row(0), L"btn_macro_recording_run"));
  // The loop window opens from a posted task, so it can be found only after the queue has run.
  ui_->RunUntilIdle();
  auto* loop = ui::Window::FindTopWindow(L"MacroRecordingLoopFrom", L"MacroRecordingLoopFrom");
  ASSERT_NE(loop, nullptr);
  ASSERT_TRUE(click(loop, L"btn_loop_run"));
  // The stop button appears once the run has begun; the state file and the device mark are read
  // after that.
  ASSERT_TRUE(runUntil([&] { return shown(row(0), L"btn_macro_recording_stop"); }));
  EXPECT_TRUE(readMacroRunState(L"二"));
  EXPECT_FALSE(shown(row(0), L"btn_macro_recording_run"));
  EXPECT_TRUE(GlobalData::instance().devices()->findPad(301)->macroRunning);
  // Closed and reopened during the run, the row shows stop from the run-state file.
  window->Close(0);
  ui_->RunUntilIdle();
  auto* reopened = openList();
  EXPECT_TRUE(shown(row(0), L"btn_macro_recording_stop"));
  // The macro lasts one second on the hand clock.
  EXPECT_TRUE(advanceUntil([] { return !readMacroRunState(L"二"); }, std::chrono::milliseconds(100)));
  // The reopened window was not told of the end; its next rebuild reads the file again.
  EXPECT_TRUE(shown(row(0), L"btn_macro_recording_stop"));
  // Nothing tells the reopened window that the run is over, so the test asks for the rebuild
  // itself.
  reopened->UpdataMacroRecording();
  ASSERT_TRUE(runUntil([&] { return !reopened->isRebuilding(); }));
  EXPECT_TRUE(shown(row(0), L"btn_macro_recording_run"));
  EXPECT_FALSE(GlobalData::instance().devices()->findPad(301)->macroRunning);
  // A lower bound, since start and end each refresh the cards and further refreshes do no harm.
  EXPECT_GE(refreshes, 2);
  // The attempt refused for want of a ticked device must not have started a run.
  EXPECT_EQ(LogLines::instance().count("MacroReplay run start"), 1);
  EventBus<>::instance().unsubscribe("EVENT_REFRESH_PREVIEW_CARD", sub);
}

// A session that counts what a run asks of it, from worker thread 1.
class CountingPad : public RecordingPad {
 public:
  void reconnect() override { add("reconnect"); }
  void restart() override { add("restart"); }
  // Hides the base class's calls(), which returns the recorded touches and keys. Through a
  // RecordingPad pointer the base version is the one called.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(call);
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// One device meets every condition and the others each miss at least one: the supplier for 402,
// the status for 404, the cvmStatus for 405, the tick for 406. Just the first may be woken and
// released.
TEST_F(MacroRecordingFrom, ARunWakesAndReleasesTheSessionsItTook) {
  struct Device {
    int id;
    const char* supplier;
    int status;
    int cvm;
    bool ticked;
    std::vector<std::string> expected;
  } devices[] = {
      {401, "1", 1, 100, true, {"reconnect", "restart"}},
      {402, "2", 1, 100, true, {}},
      {403, "4", 1, 101, true, {}},
      {404, "1", 2, 100, true, {}},
      {405, "1", 1, 103, true, {}},
      {406, "1", 1, 101, false, {}},
  };
  std::vector<std::shared_ptr<CountingPad>> pads;
  for (const auto& d : devices) {
    // Added without a session, so that the counting one can take its place.
    addDevice(d.id, d.supplier, d.ticked, true);
    {
      auto tables = GlobalData::instance().devices();
      auto pad = tables->findPad(d.id);
      pad->status = d.status;
      pad->cvmStatus = d.cvm;
    }
    pads.push_back(std::make_shared<CountingPad>());
    GlobalData::instance().padControls()->emplace(d.id, pads.back());
  }
  // The choice is made once and passed to both steps, so the release does not depend on how the
  // devices look by then.
  const std::vector<ReplaySession> taken = replaySessionsToPrepare();
  prepareReplaySessions(taken);
  // The release goes by what was taken, even once the devices changed.
  GlobalData::instance().devices()->findPad(401)->selected = false;
  releaseReplaySessions(taken);
  // The pads were added in the order of the table, so equal indexes belong together; the id names
  // the device on a failure.
  for (std::size_t i = 0; i < pads.size(); ++i) EXPECT_EQ(pads[i]->calls(), devices[i].expected) << devices[i].id;
}

TEST_F(MacroRecordingFrom, TheSessionsOfARunAreReleasedAfterTheWindowClosed) {
  seedCloudMacros({{"一", 1}});
  auto* window = openList();
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(accountFolder() / "一.evr"); }));
  addDevice(601, "1", true, true);
  auto pad = std::make_shared<CountingPad>();
  GlobalData::instance().padControls()->emplace(601, pad);
  ASSERT_TRUE(clickIn(row(0), L"btn_macro_recording_run"));
  ui_->RunUntilIdle();
  auto* loop = ui::Window::FindTopWindow(L"MacroRecordingLoopFrom", L"MacroRecordingLoopFrom");
  ASSERT_NE(loop, nullptr);
  ASSERT_TRUE(click(loop, L"btn_loop_run"));
  ASSERT_TRUE(runUntil([&] { return shown(row(0), L"btn_macro_recording_stop"); }));
  // The reconnect has to have arrived before the window closes; otherwise the test would not show
  // a release that outlives it.
  ASSERT_TRUE(runUntil([&] { return pad->calls().size() == 1; }));
  window->Close(0);
  ui_->RunUntilIdle();
  // Proves the window is really gone, so the restart below cannot come from it.
  ASSERT_EQ(::MacroRecordingFrom::instance(), nullptr);
  ASSERT_TRUE(advanceUntil([] { return !readMacroRunState(L"一"); }, std::chrono::milliseconds(100)));
  // The run state is cleared before the release has reached the session, so the second call needs
  // its own wait.
  ASSERT_TRUE(runUntil([&] { return pad->calls().size() == 2; }));
  EXPECT_EQ(pad->calls(), (std::vector<std::string>{"reconnect", "restart"}));
}

}  // namespace
}  // namespace macro_test
