#pragma once
// The macro list window: the macros of the shared list with their durations, and from here a
// new recording, import and upload, export, rename, delete, run and stop. At most one exists.
//
// Threads: the window and the shared list live on the UI thread. The cloud list request runs on
// the API manager's workers and the disk scan on thread 1; their result comes back to the UI
// thread bound to the window and applies only when it belongs to the latest rebuild. Missing
// cloud copies are fetched on thread 13 from a copy of the entries taken on the UI thread. The
// upload of an import runs on thread 1.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "macro/forms/macro_server.h"
#include "macro/macro_list.h"
#include "platform/kit/window_impl_base.h"

#include "platform/kit/label.h"

class EvrFileInfo;
namespace ui {
class ListBox;
class TabBox;
}  // namespace ui

class MacroRecordingFrom : public ui::WindowImplBase {
 public:
  static MacroRecordingFrom* SingletonShow(HWND owner, MacroServer server = MacroServer::process());
  // The open window, or nullptr.
  static MacroRecordingFrom* instance();

  explicit MacroRecordingFrom(MacroServer server);
  ~MacroRecordingFrom() override;

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"macro_recording_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"MacroRecordingFrom"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;

  // Rebuilds the shared list (cloud, then disk) and then the rows.
  void UpdataMacroRecording();
  void reqMacroList();
  void onMacroListResponse(std::uint64_t generation, const MacroEntries& cloud, const MacroEntries& disk);
  void onMacroListFailed(std::uint64_t generation, const std::wstring& message, const MacroEntries& disk);
  // Fetches the missing cloud copies of the shared list on thread 13.
  void downloadMacro();
  // Thread 13.
  static void downloadMissingMacros(const MacroServer& server, const MacroEntries& missing);

  void onStartRecordingClick();
  void importMacro();
  void onImportChosen(const std::wstring& file);
  // Uploads and registers a file import has copied into the account's folder.
  void uploadImported(const std::filesystem::path& target, const std::wstring& name);
  // Thread 1: uploads the copy and registers it; the outcome comes back through done on thread 1.
  static void uploadMacro(const MacroServer& server, const std::wstring& path, const std::wstring& name,
                          const std::function<void(bool uploaded, const MacroReply& reply)>& done);
  void exportMacros();
  void onExportFolderChosen(const std::wstring& folder);
  void setAllChecked(bool checked);
  void deleteMacro(ui::Control* row);
  void onRunMacroClick(ui::Control* row);
  void onStopMacroClick(ui::Control* row);
  // "started" or "ended" of a run of the macro; the row is found by the macro's name.
  void onRunStateChanged(const std::string& state, const std::wstring& macroName);
  void openRenameDialog(const std::shared_ptr<EvrFileInfo>& entry);
  void openLoopDialog(const std::shared_ptr<EvrFileInfo>& entry);
  void openSelectDialog();
  void reportClick(const std::string& eventId);

  const std::set<int>& selection() const { return selection_; }
  bool isRebuilding() const { return rebuilding_; }
  ui::ListBox* rows() const { return list_; }

 private:
  void bindControls();
  void buildRows();
  void bindRow(ui::Control* row, const std::shared_ptr<EvrFileInfo>& entry);
  void showRunState(ui::Control* row, bool running);
  void onRowTicked(ui::Control* row, bool ticked);
  void syncSelectAll();
  // The row's position in the list, or -1.
  int positionOf(ui::Control* row) const;
  ui::Control* rowOfMacro(const std::wstring& name) const;
  void toast(const std::wstring& text, int ms);
  void box(const std::wstring& text, const std::wstring& title);

  MacroServer server_;
  ui::TabBox* tabs_ = nullptr;
  ui::ListBox* list_ = nullptr;
  ui::CheckBox* selectAll_ = nullptr;
  std::set<int> selection_;
  std::uint64_t generation_ = 0;
  bool rebuilding_ = false;
  int recordFinishedId_ = 0;
};
