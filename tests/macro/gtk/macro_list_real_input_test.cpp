// The macro list window on a real display with real X input (xdotool), against the local
// service: a fixture macro of the cloud list is run twice on three ticked devices of the three
// vendors through the run dialog, the row shows stop while it plays and run after; then the
// macro is renamed by typing in the rename dialog; a new recording's device is found by typing in
// the selection dialog and its uploaded file joins the list.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/text_encoding.h"
#include "devices/phone_windows.h"
#include "macrofile/evr_file_info.h"
#include "macrofile/evr_format.h"
#include "macro/forms/macro_recording_from.h"
#include "macrofile/macro_files.h"
#include "macro/macro_recording_loop_from.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "tests/support/null_pad.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
namespace rd = real_display;

const std::filesystem::path kMacroListHome = test_support::processDataHome("kavo-macro-list-gtk");

// Counts the touches the player sends to one device.
class CountingTouchPad : public NullPad {
 public:
  void sendNormalizedTouch(int, int, float, float, int, int, float, int, const char*) override { ++touches; }
  std::atomic<int> touches{0};
};

ui::Control* rowControl(ui::Control* row, const wchar_t* name) {
  return dynamic_cast<ui::Box*>(row)->FindSubControl(name);
}

TEST(MacroListRealInput, AFixtureMacroRunsTwiceOnThreeVendorsAndIsRenamedByTyping) {
  if (!rd::displayUsable()) GTEST_SKIP() << "no display";
  rd::World world(kMacroListHome);
  ASSERT_TRUE(world.ready());
  real_display::IdThread replay(20);
  replay.Start();
  rd::World::signIn();
  GlobalData& data = GlobalData::instance();
  data.macroRecords().clear();
  std::vector<std::shared_ptr<CountingTouchPad>> pads;
  {
    auto tables = data.devices();
    *tables = DeviceTables();
    data.shownPadIds().clear();
    int id = 700;
    for (const char* supplier : {"2", "7", "1"}) {
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = ++id;
      pad->padCode = "PC" + std::to_string(id);
      pad->supplierType = supplier;
      pad->status = 1;
      pad->cvmStatus = 100;
      pad->selected = true;
      tables->padInfos[id] = pad;
      tables->allPadIds.push_back(id);
      tables->padCodeToId[pad->padCode] = id;
      data.shownPadIds().push_back(id);
      pads.push_back(std::make_shared<CountingTouchPad>());
      data.padControls()->emplace(id, pads.back());
    }
  }
  UploadManagerOptions uploadOptions;
  uploadOptions.http = &world.http();
  uploadOptions.apiBase = world.service().apiBaseUrl();
  UploadManager uploads(uploadOptions);
  MacroServer server{&world.http(), world.service().apiBaseUrl(), &uploads};

  auto* window = MacroRecordingFrom::SingletonShow(nullptr, server);
  window->SetPos(ui::UiRect(80, 80, 720, 560), false, 0);
  ASSERT_TRUE(rd::runUntil([&] { return rd::viewable(window) && !window->isRebuilding(); }, 20s));
  int at = -1;
  for (int i = 0; i < static_cast<int>(data.macroRecords().size()); ++i) {
    if (data.macroRecords()[i]->name == L"三次点击") at = i;
  }
  ASSERT_GE(at, 0);
  const auto file = macroAccountFolder() / "三次点击.evr";
  ASSERT_TRUE(rd::runUntil([&] { return std::filesystem::exists(file); }, 20s));
  rd::settle(200ms);

  ui::Control* row = window->rows()->GetItemAt(at);
  rd::clickControl(rowControl(row, L"btn_macro_recording_run"));
  ui::Window* loop = nullptr;
  ASSERT_TRUE(rd::runUntil([&] {
    loop = ui::Window::FindTopWindow(L"MacroRecordingLoopFrom", L"MacroRecordingLoopFrom");
    return loop && rd::viewable(loop);
  }));
  rd::settle(200ms);
  // The loop count "1" becomes "2"; the pause "5" is emptied, which reads as no pause.
  rd::clickControl(loop, L"rich_loop_number");
  rd::xdo({"key", "End", "BackSpace"});
  rd::xdo({"type", "--delay", "30", "2"});
  rd::clickControl(loop, L"rich_loop_second");
  rd::xdo({"key", "End", "BackSpace"});
  rd::settle(100ms);
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(loop->FindControl(L"rich_loop_number"))->GetText(), L"2");
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(loop->FindControl(L"rich_loop_second"))->GetText(), L"");
  rd::clickControl(loop, L"btn_loop_run");

  row = window->rows()->GetItemAt(at);
  ASSERT_TRUE(rd::runUntil([&] { return rowControl(row, L"btn_macro_recording_stop")->IsVisible(); }));
  EXPECT_FALSE(rowControl(row, L"btn_macro_recording_run")->IsVisible());
  EXPECT_TRUE(readMacroRunState(L"三次点击"));
  ASSERT_TRUE(rd::runUntil([&] { return !MacroRecordingLoopFrom::runPending(); }, 20s));
  ASSERT_TRUE(rd::runUntil([&] { return rowControl(row, L"btn_macro_recording_run")->IsVisible(); }));
  EXPECT_FALSE(rowControl(row, L"btn_macro_recording_stop")->IsVisible());
  EXPECT_FALSE(readMacroRunState(L"三次点击"));
  // The fixture macro holds six touch records; each device gets them twice.
  for (const auto& pad : pads) EXPECT_EQ(pad->touches.load(), 12);

  // Renamed by typing: the cloud list and the file follow.
  rd::settle(200ms);
  rd::clickControl(rowControl(row, L"btn_macro_recording_rename"));
  ui::Window* rename = nullptr;
  ASSERT_TRUE(rd::runUntil([&] {
    rename = ui::Window::FindTopWindow(L"MacroRecordingRenameFrom", L"MacroRecordingRenameFrom");
    return rename && rd::viewable(rename);
  }));
  rd::settle(200ms);
  rd::clickControl(rename, L"rich_macro_recording_rename");
  rd::xdo({"type", "--delay", "30", "tap 3"});
  rd::clickControl(rename, L"btn_rename_yes");
  ASSERT_TRUE(rd::runUntil([&] { return std::filesystem::exists(macroAccountFolder() / "tap3.evr"); }));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(rd::runUntil([&] {
    for (const auto& entry : data.macroRecords()) {
      if (entry->name == L"tap3") return !window->isRebuilding();
    }
    return false;
  }));
  // The next click goes to the list: the rename box, modal over it, must be gone first.
  ASSERT_TRUE(rd::runUntil([&] {
    ui::Window* box = ui::Window::FindTopWindow(L"MacroRecordingRenameFrom", L"MacroRecordingRenameFrom");
    return box == nullptr || !rd::viewable(box);
  }));

  // A new recording: the selection dialog finds the Qiracore device by typing its number and a
  // tick opens its phone window with the recording mark. The phone window's own part (recording,
  // upload, "EVENT_RECORD_FINISHED") is stood in for here.
  bool markedWhenOpened = false;
  int openedId = 0;
  setPhoneWindowOpener(L"PadFormQir", [&](const std::shared_ptr<PadInfo>& pad) {
    openedId = pad->equipmentId;
    markedWhenOpened = pad->macroRecording;
    pad->macroRecording = false;
  });
  rd::clickControl(window, L"btn_strat_recording_2");
  ui::Window* select = nullptr;
  ASSERT_TRUE(rd::runUntil([&] {
    select = ui::Window::FindTopWindow(L"MacroRecordingSelectFrom", L"MacroRecordingSelectFrom");
    return select && rd::viewable(select);
  }));
  rd::settle(200ms);
  rd::clickControl(select, L"rich_macro_recording_select");
  rd::xdo({"type", "--delay", "30", "702"});
  auto* devices = dynamic_cast<ui::ListBox*>(select->FindControl(L"macro_recording_tree"));
  ASSERT_TRUE(rd::runUntil([&] { return devices->GetCount() == 1; }));
  rd::settle(100ms);
  rd::clickControl(rowControl(devices->GetItemAt(0), L"chkbox_show"));
  ASSERT_TRUE(rd::runUntil([&] { return openedId == 702; }));
  EXPECT_TRUE(markedWhenOpened);
  setPhoneWindowOpener(L"PadFormQir", nullptr);

  const std::wstring name = nextRecordingName(data.macroRecords(), macroAccountFolder());
  const auto recorded = macroAccountFolder() / (utils::wideToUtf8(name) + ".evr");
  std::filesystem::copy_file(macroAccountFolder() / "tap3.evr", recorded);
  std::atomic<bool> uploaded{false};
  std::wstring link;
  nbase::PostTask(1, [&] {
    link = uploads.addMacroFile(utils::utf8ToWide(recorded.string()), 702);
    addMacroSync(server, name, link, readEvrDuration(recorded));
    uploaded = true;
  });
  ASSERT_TRUE(rd::runUntil([&] { return uploaded.load(); }, 20s));
  ASSERT_FALSE(link.empty());
  EventBus<>::instance().post("EVENT_RECORD_FINISHED");
  ASSERT_TRUE(rd::runUntil([&] {
    if (window->isRebuilding()) return false;
    for (const auto& entry : data.macroRecords()) {
      if (entry->name == name) return entry->link == link && entry->cloudId > 0;
    }
    return false;
  }));

  data.padControls()->clear();
  *data.devices() = DeviceTables();
  data.shownPadIds().clear();
}

}  // namespace
