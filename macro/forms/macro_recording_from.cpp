/*
 * Gathers the cloud and disk macros into one shared list, draws a row for each and acts on the
 * rows' buttons. A rebuild runs from UpdataMacroRecording through the cloud request and a disk
 * scan on a worker to buildRows on the UI thread. A row stores no macro: its position in the list
 * control is the index into the shared list, and selection_ holds such positions, so all three
 * must change together. File copies, uploads and downloads go to worker threads with copied
 * values, and their outcomes return through weak callbacks that do nothing once the window is
 * gone.
 */
#include "macro/forms/macro_recording_from.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/write_failure.h"
#include "macrofile/evr_file_info.h"
#include "macrofile/evr_format.h"
#include "macro/forms/macro_recording_rename_from.h"
#include "macro/forms/macro_recording_select_from.h"
#include "macro/forms/macro_replay_sessions.h"
#include "macrofile/macro_files.h"
#include "macro/macro_recording_loop_from.h"
#include "macro/macro_replay.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/file_dialog.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/win/atomic_file.h"
#include "platform/win/shell.h"
#include "telemetry/telemetry_reporter.h"

namespace {

// Disk scans, import and export copies, uploads and replay session work share this thread, so they
// run one after another and a long copy delays what is queued behind it.
constexpr int kWorkerThread = 1;
constexpr int kDownloadThread = 13;
// The limit counts cloud and disk entries together. Recording tests size >= 10 and import tests
// size > 9, which is the same rule: with 9 entries both go ahead, with 10 both refuse.
constexpr std::size_t kMaxMacros = 10;
constexpr const wchar_t* kHelpPage = L"https://help.kunwa.example/macro";

MacroRecordingFrom*& single() {
  static MacroRecordingFrom* window = nullptr;
  return window;
}

// Gives null when the row is null or no Box, when the child is missing and when it has another
// type, so callers need only one test.
template <typename T>
T* findIn(ui::Control* row, const wchar_t* name) {
  auto* box = dynamic_cast<ui::Box*>(row);
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

std::filesystem::path fsPath(const std::wstring& text) { return std::filesystem::path(utils::wideToUtf8(text)); }

}  // namespace

// A second call brings the open window forward and ignores the server passed in. The pointer is
// stored before Create, so instance() already answers while the window is being set up.
MacroRecordingFrom* MacroRecordingFrom::SingletonShow(HWND owner, MacroServer server) {
  if (MacroRecordingFrom* open = single()) {
    open->ShowWindow(true, true);
    open->ActiveWindow();
    return open;
  }
  auto* window = new MacroRecordingFrom(std::move(server));
  single() = window;
  window->Create(owner, L"MacroRecordingFrom", 0xCA0000, 0);
  window->CenterWindow();
  window->ShowWindow(true, true);
  return window;
}

MacroRecordingFrom* MacroRecordingFrom::instance() { return single(); }

MacroRecordingFrom::MacroRecordingFrom(MacroServer server) : server_(std::move(server)) {}

// An id of 0 means InitWindow never subscribed. The pointer is cleared only if it still names this
// window, because OnFinalMessage may have cleared it already and a new window may have taken the
// place.
MacroRecordingFrom::~MacroRecordingFrom() {
  if (recordFinishedId_) EventBus<>::instance().unsubscribe("EVENT_RECORD_FINISHED", recordFinishedId_);
  if (single() == this) single() = nullptr;
}

void MacroRecordingFrom::InitWindow() {
  macroAccountFolder();
  bindControls();
  if (tabs_) tabs_->SelectItem(0);
  if (selectAll_) selectAll_->Selected(false, false);
  for (const wchar_t* name : {L"btn_macro_import", L"btn_macro_export"}) {
    if (auto* button = FindControl(name)) button->SetEnabled(true);
  }
  // Comes after bindControls because the rebuild ends in buildRows, which needs list_, tabs_ and
  // selectAll_.
  UpdataMacroRecording();
  // The event may be posted from another thread, so the handler touches nothing itself: it posts
  // the rebuild to the UI thread, where the weak flag is checked just before it runs. The rename
  // dialog posts this event as well.
  recordFinishedId_ = EventBus<>::instance().subscribe("EVENT_RECORD_FINISHED", [weak = GetWeakFlag(), this] {
    nbase::PostTask(0, nbase::WeakCallback(weak, [this] { UpdataMacroRecording(); }));
  });
}

void MacroRecordingFrom::OnFinalMessage(HWND hWnd) {
  // Cleared before the base class finishes with the window, so instance() does not hand out a
  // window that is going away.
  if (single() == this) single() = nullptr;
  ui::WindowImplBase::OnFinalMessage(hWnd);
}

void MacroRecordingFrom::bindControls() {
  tabs_ = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_list_macro_recording"));
  list_ = dynamic_cast<ui::ListBox*>(FindControl(L"macro_recording_tree"));
  selectAll_ = dynamic_cast<ui::CheckBox*>(FindControl(L"checkbox_select_all"));
  // Looks the control up by name and skips it when the skin has none. The action is captured by
  // value because this helper's arguments are gone by the time of a click.
  auto onClick = [this](const wchar_t* name, std::function<void()> action) {
    if (auto* control = FindControl(name)) {
      control->AttachEvent(ui::kEventClick, ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  onClick(L"closebtn", [this] { Close(0); });
  onClick(L"btn_macro_help", [] { win::ShellOpen(kHelpPage); });
  onClick(L"btn_strat_recording_1", [this] { onStartRecordingClick(); });
  onClick(L"btn_strat_recording_2", [this] {
    reportClick("PC_CLICK_CLOUD_MACHINE_CLOUD_RECORD_START");
    onStartRecordingClick();
  });
  onClick(L"btn_macro_import", [this] {
    reportClick("PC_CLICK_CLOUD_MACHINE_CLOUD_RECORD_IMPORT");
    importMacro();
  });
  onClick(L"btn_macro_export", [this] {
    reportClick("PC_CLICK_CLOUD_MACHINE_CLOUD_RECORD_EXPORT");
    exportMacros();
  });
  if (selectAll_) {
    // These handlers answer the user's clicks. Code that sets the box passes false as the second
    // argument of Selected so that no event is raised; otherwise syncSelectAll unticking the box
    // would run setAllChecked(false) and wipe the ticks of the other rows.
    selectAll_->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      setAllChecked(true);
      return true;
    }));
    selectAll_->AttachUnSelect(ToWeakCallback([this](ui::EventArgs*) {
      setAllChecked(false);
      return true;
    }));
  }
}

// ---- the list ----

void MacroRecordingFrom::UpdataMacroRecording() {
  kavo::debug("UpdataMacroRecording input");
  // Emptied at once, while the old rows stay on screen until the answer arrives. In between, a
  // click on a row yields a position past the end of the list, which is why the row handlers check
  // their index against its size.
  GlobalData::instance().macroRecords().clear();
  reqMacroList();
}

void MacroRecordingFrom::reqMacroList() {
  // Numbers this rebuild so that only the latest may fill the list. If rebuilds 1 and 2 overlap
  // and the answer to 1 arrives last, it finds generation_ at 2 and is dropped.
  const std::uint64_t generation = ++generation_;
  // Stays true until buildRows runs, so a dropped answer leaves it, and the loading tip, in place
  // for the rebuild that is still open.
  rebuilding_ = true;
  ShowLoadingTips(true);
  const std::filesystem::path account = macroAccountFolder();
  const std::filesystem::path record = macroRecordFolder();
  // Made on the UI thread and carried through both hops, so that the check for a living window and
  // the handling of the answer happen back on the UI thread.
  auto answered = ToWeakCallback([this, generation](const MacroReply& reply, const MacroEntries& cloud,
                                                    const MacroEntries& disk) {
    // Only a refusal with a code other than these three counts as a failure. Any other kind of
    // reply takes the normal path with whatever cloud entries came with it, so the disk macros are
    // still listed.
    const bool failed = reply.kind == MacroReply::kRefused && reply.code != 0 && reply.code != 1026 &&
                        reply.code != 2017;
    if (failed) onMacroListFailed(generation, reply.message, disk);
    else onMacroListResponse(generation, cloud, disk);
  });
  requestMacroList(server_, account, [answered, record](const MacroReply& reply, const MacroEntries& cloud) {
    // The disk scan follows the cloud list on a worker, so the UI thread never lists folders.
    nbase::PostTask(kWorkerThread, [answered, record, reply, cloud] {
      MacroEntries disk = scanLocalMacros(record);
      nbase::PostTask(0, [answered, reply, cloud, disk] { answered(reply, cloud, disk); });
    });
  });
}

void MacroRecordingFrom::onMacroListResponse(std::uint64_t generation, const MacroEntries& cloud,
                                             const MacroEntries& disk) {
  // An overtaken answer must not touch the shared list, since the newer rebuild has cleared it and
  // will fill it itself.
  if (generation != generation_) return;
  auto& records = GlobalData::instance().macroRecords();
  records = cloud;
  records.insert(records.end(), disk.begin(), disk.end());
  downloadMacro();
  buildRows();
}

void MacroRecordingFrom::onMacroListFailed(std::uint64_t generation, const std::wstring& message,
                                           const MacroEntries& disk) {
  if (generation != generation_) return;
  kavo::debug("获取宏列表失败 msg={}", utils::wideToUtf8(message));
  // The disk macros stay usable when the cloud list fails. The rows are built before the message
  // box so that the list is already in place behind it.
  GlobalData::instance().macroRecords() = disk;
  buildRows();
  box(L"获取宏列表失败", L"系统提示");
}

void MacroRecordingFrom::downloadMacro() {
  MacroEntries missing = macrosToDownload(GlobalData::instance().macroRecords());
  if (missing.empty()) return;
  // The task gets its own copies of the server and the entry list, so a rebuild that clears the
  // shared list in the meantime does not take the entries away from it.
  nbase::PostTask(kDownloadThread, [server = server_, missing] { downloadMissingMacros(server, missing); });
}

void MacroRecordingFrom::downloadMissingMacros(const MacroServer& server, const MacroEntries& missing) {
  for (const auto& entry : missing) {
    const std::filesystem::path target = macroPathOf(*entry);
    std::error_code error;
    // Checked again here because an earlier task on this thread may have fetched the file since
    // the list was made. The error_code overload keeps a failed lookup from throwing; it counts as
    // "not there" and the download is tried.
    if (target.empty() || std::filesystem::exists(target, error)) continue;
    const std::string link = utils::wideToUtf8(entry->link);
    server.http->http_download_sync(
        link, target, [link](const std::filesystem::path&) { kavo::debug("Download success:{}", link); },
        [](int code, const std::wstring&) { kavo::debug(" Download fail  hr ={}", code); });
  }
}

// Both outcomes of a rebuild end here, on the UI thread. New rows start unticked, so selection_
// and the select-all box are reset along with them.
void MacroRecordingFrom::buildRows() {
  rebuilding_ = false;
  ShowLoadingTips(false);
  if (!list_) return;
  list_->RemoveAll();
  selection_.clear();
  if (selectAll_) selectAll_->Selected(false, false);
  auto& records = GlobalData::instance().macroRecords();
  // Must come before the rows are added: row i is later taken to be records[i], so sorting the
  // list afterwards would make the buttons act on the wrong macros.
  sortMacroRecords(records);
  if (records.empty()) {
    if (tabs_) tabs_->SelectItem(0);
    return;
  }
  if (tabs_) tabs_->SelectItem(1);
  for (const auto& entry : records) {
    auto* row = new ui::ListContainerElement();
    // The row is filled from its layout before bindRow, which finds the labels and buttons by name
    // inside it.
    ui::GlobalManager::FillBox(row, L"kavo/macro_recording_list_item.xml");
    list_->Add(row);
    bindRow(row, entry);
    // The stored mark is read for each new row, so a macro marked as running still shows its stop
    // button after a rebuild.
    showRunState(row, readMacroRunState(entry->name));
  }
}

// The handlers capture the row pointer and not its position, because positions shift when a row is
// deleted: after row 1 goes, the former row 2 is at 1. positionOf looks the place up anew at each
// click.
void MacroRecordingFrom::bindRow(ui::Control* row, const std::shared_ptr<EvrFileInfo>& entry) {
  if (auto* label = findIn<ui::Label>(row, L"label_macro_recording_name")) label->SetText(entry->name);
  if (auto* label = findIn<ui::Label>(row, L"label_macro_recording_time")) {
    label->SetText(formatMacroDuration(entry->durationMs));
  }
  if (auto* tick = findIn<ui::CheckBox>(row, L"checkbox_macro_item")) {
    tick->Selected(false, false);
    tick->AttachSelect(ToWeakCallback([this, row](ui::EventArgs*) {
      onRowTicked(row, true);
      return true;
    }));
    tick->AttachUnSelect(ToWeakCallback([this, row](ui::EventArgs*) {
      onRowTicked(row, false);
      return true;
    }));
  }
  auto onClick = [this, row](const wchar_t* name, std::function<void(ui::Control*)> action) {
    if (auto* button = findIn<ui::Control>(row, name)) {
      button->AttachEvent(ui::kEventClick, ToWeakCallback([row, action](ui::EventArgs*) {
        action(row);
        return true;
      }));
    }
  };
  onClick(L"btn_macro_recording_rename", [this](ui::Control* r) {
    const int at = positionOf(r);
    auto& records = GlobalData::instance().macroRecords();
    if (at >= 0 && at < static_cast<int>(records.size())) openRenameDialog(records[at]);
  });
  onClick(L"btn_macro_recording_delete", [this](ui::Control* r) { deleteMacro(r); });
  onClick(L"btn_macro_recording_run", [this](ui::Control* r) { onRunMacroClick(r); });
  onClick(L"btn_macro_recording_stop", [this](ui::Control* r) { onStopMacroClick(r); });
}

// Swaps the run and stop buttons and locks rename and delete during a run. The row is found again
// by the macro's name when the run ends, so a rename in between would break that lookup.
void MacroRecordingFrom::showRunState(ui::Control* row, bool running) {
  if (auto* run = findIn<ui::Control>(row, L"btn_macro_recording_run")) run->SetVisible(!running);
  if (auto* stop = findIn<ui::Control>(row, L"btn_macro_recording_stop")) stop->SetVisible(running);
  if (auto* rename = findIn<ui::Control>(row, L"btn_macro_recording_rename")) rename->SetEnabled(!running);
  if (auto* remove = findIn<ui::Control>(row, L"btn_macro_recording_delete")) remove->SetEnabled(!running);
}

int MacroRecordingFrom::positionOf(ui::Control* row) const { return list_ ? list_->GetItemIndex(row) : -1; }

// Relies on row i showing records[i]. The loop stops at the shorter of the two, since a rebuild
// empties the shared list before the rows go. With equal names the first one wins.
ui::Control* MacroRecordingFrom::rowOfMacro(const std::wstring& name) const {
  if (!list_) return nullptr;
  const auto& records = GlobalData::instance().macroRecords();
  for (int i = 0; i < list_->GetCount() && i < static_cast<int>(records.size()); ++i) {
    if (records[i]->name == name) return list_->GetItemAt(i);
  }
  return nullptr;
}

// ---- ticks ----

void MacroRecordingFrom::onRowTicked(ui::Control* row, bool ticked) {
  const int at = positionOf(row);
  // A row that is no longer in the list has no position to record, and -1 must not get into
  // selection_.
  if (at < 0) return;
  if (ticked) selection_.insert(at);
  else selection_.erase(at);
  syncSelectAll();
}

void MacroRecordingFrom::syncSelectAll() {
  if (!selectAll_) return;
  const std::size_t size = GlobalData::instance().macroRecords().size();
  // Comparing sizes is enough because the set holds each position once. With 3 macros, {0, 1}
  // leaves the box unticked and {0, 1, 2} ticks it; an empty list never shows it ticked.
  selectAll_->Selected(size > 0 && selection_.size() == size, false);
}

// Ticks the rows without raising their events, so onRowTicked does not run and selection_ has to
// be filled here by hand with 0 to size - 1.
void MacroRecordingFrom::setAllChecked(bool checked) {
  selection_.clear();
  if (!list_) return;
  for (int i = 0; i < list_->GetCount(); ++i) {
    if (auto* tick = findIn<ui::CheckBox>(list_->GetItemAt(i), L"checkbox_macro_item")) tick->Selected(checked, false);
  }
  if (!checked) return;
  const int size = static_cast<int>(GlobalData::instance().macroRecords().size());
  for (int i = 0; i < size; ++i) selection_.insert(i);
}

// ---- recording, import, export ----

void MacroRecordingFrom::onStartRecordingClick() {
  if (GlobalData::instance().macroRecords().size() >= kMaxMacros) {
    toast(L"录制数据记录条数已达上限", 2000);
    return;
  }
  if (anyDeviceRecordingMacro()) {
    toast(L"已有宏录制正在录制，请先录制完再录制", 2000);
    return;
  }
  // Posted so that the click handler has returned before the dialog opens.
  nbase::PostTask(0, ToWeakCallback([this] { openSelectDialog(); }));
}

void MacroRecordingFrom::importMacro() {
  if (GlobalData::instance().macroRecords().size() > kMaxMacros - 1) {
    toast(L"导入失败，录制数据记录条数已达上限", 2000);
    return;
  }
  nim_comp::CFileDialogEx dialog;
  dialog.SetTitle(L"选择要导入的宏文件");
  dialog.SetFilter({{L"宏文件(*.evr)", L"*.evr"}, {L"所有文件(*.*)", L"*.*"}});
  dialog.SetParentWnd(GetHWND());
  // The call returns at once and the choice arrives later, so the callback is weak in case this
  // window has closed by then. Only result 1 carries a chosen file.
  dialog.AsyncShowOpenFileDlg(ToWeakCallback([this](int result, std::wstring file) {
    if (result == 1) onImportChosen(file);
  }));
}

void MacroRecordingFrom::onImportChosen(const std::wstring& file) {
  const std::filesystem::path source = fsPath(file);
  const std::wstring fileName = utils::utf8ToWide(source.filename().string());
  // Only the last extension is cut: "a.b.evr" becomes "a.b", and a name without a dot is kept
  // whole.
  const std::size_t dot = fileName.rfind(L'.');
  const std::wstring name = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
  // The comparison covers cloud and disk entries alike and is exact, including upper and lower
  // case.
  for (const auto& entry : GlobalData::instance().macroRecords()) {
    if (entry->name == name) {
      nim_comp::ShowMsgBox(GetHWND(), {}, L"宏文件 \"" + name + L"\" 已存在，无法导入重复文件", false, L"导入提示",
                           false, L"确定", false, L"", false);
      return;
    }
  }
  // Only a file the player can load is taken in: anything else would be uploaded whole and
  // registered as a macro that can never run. Reading every record and copying take as long
  // as the file is big (up to 256 MB), so both run on a worker and the outcome comes back here.
  const std::filesystem::path target = macroAccountFolder() / source.filename();
  // An empty refusal means success and starts the upload, so each failing branch on the worker has
  // to set a text.
  auto imported = ToWeakCallback([this, target, name](const std::wstring& refusal) {
    if (!refusal.empty()) {
      toast(refusal, 2000);
      return;
    }
    uploadImported(target, name);
  });
  nbase::PostTask(kWorkerThread, [source, target, name, imported] {
    std::wstring refusal;
    // The file is checked first, then the name, and only then is anything written to the macro
    // folder, so a refused import leaves nothing behind there.
    switch (checkEvrFile(source)) {
      case EvrFileCheck::kOk: {
        if (!isPlainMacroName(name)) {
          refusal = L"导入失败";
          break;
        }
        // Whole or not at all: a full or read-only macro folder keeps no cut-short macro.
        int error = 0;
        const FileWriteResult copied = copyFileAtomically(source, target, &error);
        // A failed read concerns the chosen file and gets the general text. Other failures arose
        // while writing, so their errno selects the message and is logged.
        if (copied == FileWriteResult::kReadFailed) {
          refusal = L"导入失败";
        } else if (copied != FileWriteResult::kOk) {
          kavo::error("macro import could not be saved reason={} errno={}",
                      writeFailureName(writeFailureOfErrno(error)), error);
          refusal = writeFailureMessage(StoredThing::kMacro, writeFailureOfErrno(error));
        }
        break;
      }
      case EvrFileCheck::kNotMacro:
        refusal = L"导入失败，不是有效的宏文件";
        break;
      case EvrFileCheck::kTooLarge:
        refusal = L"导入失败，宏文件超过 256 MB";
        break;
    }
    nbase::PostTask(0, [imported, refusal] { imported(refusal); });
  });
}

void MacroRecordingFrom::uploadImported(const std::filesystem::path& target, const std::wstring& name) {
  // The file is already in the account's folder at this point, so a failed upload or registration
  // still counts as a local import, and the list is rebuilt in either case. uploaded is false when
  // the upload gave no link, and true with a reply that is not accepted when registration failed.
  auto done = ToWeakCallback([this](bool uploaded, const MacroReply& reply) {
    if (uploaded && reply.kind == MacroReply::kAccepted) {
      toast(L"导入并上传成功", 2000);
    } else {
      if (uploaded) kavo::debug("上传宏文件失败 msg ={}", utils::wideToUtf8(reply.message));
      toast(L"导入成功，但上传到服务器失败", 3000);
    }
    UpdataMacroRecording();
  });
  const std::wstring path = utils::utf8ToWide(target.string());
  nbase::PostTask(kWorkerThread, [server = server_, path, name, done] {
    uploadMacro(server, path, name, [done](bool uploaded, const MacroReply& reply) {
      // A registration that got no answer at all shows nothing, as no handler ran.
      if (uploaded && reply.kind == MacroReply::kCut) return;
      nbase::PostTask(0, [done, uploaded, reply] { done(uploaded, reply); });
    });
  });
}

void MacroRecordingFrom::uploadMacro(const MacroServer& server, const std::wstring& path, const std::wstring& name,
                                     const std::function<void(bool, const MacroReply&)>& done) {
  // The registration needs the link, so the upload comes first and an empty link ends the attempt.
  // done is called once on either path, on the calling thread, and the caller has to move the
  // outcome to the UI thread.
  const std::wstring link = server.uploads->addMacroFile(path, 0);
  if (link.empty()) {
    done(false, {});
    return;
  }
  done(true, addMacroSync(server, name, link, readEvrDuration(fsPath(path))));
}

void MacroRecordingFrom::exportMacros() {
  if (selection_.empty()) {
    toast(L"请选择文件", 2000);
    return;
  }
  nim_comp::CFileDialogEx dialog;
  dialog.SetTitle(L"选择导出目录");
  dialog.SetParentWnd(GetHWND());
  dialog.AsyncShowBrowseFolderDlg(ToWeakCallback([this](int result, std::wstring folder) {
    if (result == 1) onExportFolderChosen(folder);
  }));
}

void MacroRecordingFrom::onExportFolderChosen(const std::wstring& folder) {
  // Holds what the worker needs of one macro, copied on the UI thread because the shared list must
  // not be read from the worker.
  struct Export {
    std::filesystem::path source;
    std::wstring name;
  };
  std::vector<Export> exports;
  const auto& records = GlobalData::instance().macroRecords();
  for (int at : selection_) {
    // The list may have been cleared or shortened while the folder dialog was open, so positions
    // past its end are skipped.
    if (at < 0 || at >= static_cast<int>(records.size())) continue;
    exports.push_back({macroPathOf(*records[at]), records[at]->name});
  }
  // Macros can be hundreds of megabytes, and the folder may be full or read-only: the copies run
  // on the worker, each whole or not at all, and the outcome comes back here.
  auto exported = ToWeakCallback([this](int copied, WriteFailure failure) {
    // A failure outweighs the count: if 2 of 3 macros were copied and the third could not be
    // written, only the failure is shown. With nothing copied and no failure, no message appears.
    if (failure != WriteFailure::kNone) {
      box(writeFailureMessage(StoredThing::kExport, failure), L"系统提示");
    } else if (copied > 0) {
      toast(L"成功导出 " + std::to_wstring(copied) + L" 个文件", 2000);
    }
  });
  nbase::PostTask(kWorkerThread, [into = fsPath(folder), exports = std::move(exports), exported] {
    int copied = 0;
    WriteFailure failure = WriteFailure::kNone;
    for (const Export& one : exports) {
      std::error_code missing;
      // A macro whose file is not on disk, such as a cloud macro not yet downloaded, is passed
      // over and not counted.
      if (one.source.empty() || !std::filesystem::exists(one.source, missing)) continue;
      int error = 0;
      const FileWriteResult result = copyFileAtomically(one.source, freeExportPath(into, one.name), &error);
      if (result == FileWriteResult::kOk) {
        ++copied;
      } else if (result != FileWriteResult::kReadFailed) {
        kavo::error("macro export could not be written reason={} errno={}",
                    writeFailureName(writeFailureOfErrno(error)), error);
        // The loop goes on after a failed write, so the remaining macros still get their turn, and
        // the reason is carried along for the single message at the end.
        failure = firstFailure(failure, writeFailureOfErrno(error));
      }
    }
    nbase::PostTask(0, [exported, copied, failure] { exported(copied, failure); });
  });
}

// ---- delete, run, stop ----

void MacroRecordingFrom::deleteMacro(ui::Control* row) {
  auto& records = GlobalData::instance().macroRecords();
  const int at = positionOf(row);
  if (at < 0 || at >= static_cast<int>(records.size())) return;
  const std::shared_ptr<EvrFileInfo> entry = records[at];
  const std::filesystem::path file = macroPathOf(*entry);
  std::error_code error;
  if (!file.empty()) std::filesystem::remove(file, error);
  // A cloud macro must be deleted on the server as well. The row does not wait for the answer,
  // which is handed to the UI thread and shown only if it is a refusal.
  if (!entry->isLocal) {
    auto failed = ToWeakCallback([this](const std::wstring& message) { box(message, L"系统提示"); });
    requestDeleteMacro(server_, entry->cloudId, [failed](const MacroReply& reply) {
      if (reply.kind == MacroReply::kRefused) nbase::PostTask(0, [failed, message = reply.message] { failed(message); });
    });
  }
  // The entry and the row are removed at the same index, which keeps later rows lined up with
  // their macros.
  records.erase(records.begin() + at);
  list_->RemoveAt(static_cast<std::size_t>(at));
  // The positions after the deleted row have moved down by one, so the set is read afresh from the
  // ticks. With {0, 2, 3} ticked out of four, deleting row 1 gives {0, 1, 2}, and syncSelectAll
  // then ticks the select-all box.
  selection_.clear();
  for (int i = 0; i < list_->GetCount(); ++i) {
    auto* tick = findIn<ui::CheckBox>(list_->GetItemAt(i), L"checkbox_macro_item");
    if (tick && tick->IsSelected()) selection_.insert(i);
  }
  syncSelectAll();
  // With no macros left a full rebuild runs, and buildRows switches to the first tab if the list
  // is still empty.
  if (records.empty()) UpdataMacroRecording();
}

void MacroRecordingFrom::onRunMacroClick(ui::Control* row) {
  MacroReplay::instance().resetStop();
  auto& records = GlobalData::instance().macroRecords();
  const int at = positionOf(row);
  if (at < 0 || at >= static_cast<int>(records.size())) return;
  // Counts shown pads that are selected and have a non-zero equipmentId; a run needs at least one.
  // The inner scope lets go of the tables before the toast or the dialog.
  int ticked = 0;
  {
    GlobalData& data = GlobalData::instance();
    auto tables = data.devices();
    for (int id : data.shownPadIds()) {
      auto pad = tables->findPad(id);
      if (pad && pad->equipmentId != 0 && pad->selected) ++ticked;
    }
  }
  if (ticked == 0) {
    toast(L"至少需要选择一台云机，才允许运行宏功能", 2000);
    return;
  }
  const std::shared_ptr<EvrFileInfo> entry = records[at];
  // Fetches whatever cloud copies are missing, not only this one, and does not wait for them: the
  // dialog opens while the downloads run.
  if (!entry->isLocal) downloadMacro();
  nbase::PostTask(0, ToWeakCallback([this, entry] { openLoopDialog(entry); }));
}

void MacroRecordingFrom::onStopMacroClick(ui::Control* row) {
  // The buttons change at once and do not wait for the replay to report its end; the later "ended"
  // sets the same look again.
  showRunState(row, false);
  MacroReplay::instance().requestStop("user-request");
}

// Makes no use of the window on the calling thread: toasts and row changes are posted to the UI
// thread, while the run mark is written right here.
void MacroRecordingFrom::onRunStateChanged(const std::string& state, const std::wstring& macroName) {
  if (state == "started") {
    if (const WriteFailure failure = writeMacroRunState(macroName, true); failure != WriteFailure::kNone) {
      // The run goes on; only its mark is lost, which the person who started it should know.
      nbase::PostTask(0, ToWeakCallback([this, failure] {
        toast(writeFailureMessage(StoredThing::kMacroState, failure), 3000);
      }));
    }
    kavo::debug("fileIniPath={}", macroStatePath().string());
    GlobalData& data = GlobalData::instance();
    {
      auto tables = data.devices();
      // Uses the same conditions as the count in onRunMacroClick, so a pad without equipment or
      // one that is not selected is not marked as running.
      for (int id : data.shownPadIds()) {
        auto pad = tables->findPad(id);
        if (pad && pad->equipmentId != 0 && pad->selected) pad->macroRunning = true;
      }
    }
  }
  const bool running = state == "started";
  nbase::PostTask(0, ToWeakCallback([this, running, macroName] {
    // The row may be missing after a rebuild or a deletion; the preview cards are refreshed
    // regardless.
    if (ui::Control* row = rowOfMacro(macroName)) showRunState(row, running);
    EventBus<>::instance().post("EVENT_REFRESH_PREVIEW_CARD");
  }));
}

// ---- dialogs ----

void MacroRecordingFrom::openRenameDialog(const std::shared_ptr<EvrFileInfo>& entry) {
  // The dialog shares the entry with the list, so a successful rename changes the name and path
  // seen here too.
  auto* dialog = new MacroRecordingRenameFrom(entry, server_);
  dialog->Create(GetHWND(), L"MacroRecordingRenameFrom", WS_POPUP, 0);
  dialog->CenterWindow();
  dialog->ShowModalFake(GetHWND());
}

void MacroRecordingFrom::openLoopDialog(const std::shared_ptr<EvrFileInfo>& entry) {
  // The sessions a run wakes are let go at its end even when this window is gone by then; only
  // the row's look and the run marks follow this window.
  auto sessions = std::make_shared<std::vector<ReplaySession>>();
  auto windowPart = ToWeakCallback(
      [this](const std::string& state, const std::wstring& name) { onRunStateChanged(state, name); });
  // Copied now, so that start and end look for the row under the same name.
  const std::wstring name = entry->name;
  auto onRunState = [sessions, windowPart, name](const std::string& state) {
    windowPart(state, name);
    if (state == "started") {
      // Preparing and releasing go to the same thread, so they run in order and the shared vector
      // needs no lock. An "ended" without a "started" finds it empty.
      nbase::PostTask(kWorkerThread, [sessions] {
        *sessions = replaySessionsToPrepare();
        prepareReplaySessions(*sessions);
      });
    } else if (state == "ended") {
      nbase::PostTask(kWorkerThread, [sessions] { releaseReplaySessions(*sessions); });
    }
  };
  auto* dialog = new MacroRecordingLoopFrom(entry, onRunState);
  dialog->Create(GetHWND(), L"MacroRecordingLoopFrom", WS_POPUP, 0);
  dialog->CenterWindow();
  dialog->ShowModalFake(GetHWND());
}

void MacroRecordingFrom::openSelectDialog() {
  auto* dialog = new MacroRecordingSelectFrom();
  dialog->Create(GetHWND(), L"MacroRecordingSelectFrom", WS_POPUP, 0);
  dialog->CenterWindow();
  dialog->ShowModalFake(GetHWND());
}

void MacroRecordingFrom::reportClick(const std::string& eventId) {
  TelemetryReporter::instance().reportEvent(eventId, {}, "kavo-page-log");
}

void MacroRecordingFrom::toast(const std::wstring& text, int ms) { nim_comp::Toast::ShowToast(text, ms, GetHWND()); }

void MacroRecordingFrom::box(const std::wstring& text, const std::wstring& title) {
  nim_comp::ShowMsgBox(GetHWND(), {}, text, false, title, false, L"STRING_OK", true, L"", false);
}
