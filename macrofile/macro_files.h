#pragma once
// Where macro files live, what a new recording is called, whether a recording may start, and
// the run-state file "macro_state.ini" that marks the macros being replayed.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/write_failure.h"

class EvrFileInfo;

// The cache folder's "record" folder and the logged-in account's folder inside it (created
// when missing; the record folder itself when the account has no phone number).
std::filesystem::path macroRecordFolder();
std::filesystem::path macroAccountFolder();

// "录制" followed by one more than the largest number that follows "录制" in the list, then
// "(1)", "(2)"... while the list holds that name or a file of that name exists in folder.
std::wstring nextRecordingName(const std::vector<std::shared_ptr<EvrFileInfo>>& macros,
                               const std::filesystem::path& folder);

// Any device of the full list records a macro (only one recording runs in the program).
bool anyDeviceRecordingMacro();

// "macro_state.ini" of the cache folder: one section per macro name (any text; the characters
// the format cannot hold in a section name are escaped), key "name", "1" while it runs.
std::filesystem::path macroStatePath();
// A failed write keeps the file as it was, is logged, and says why.
WriteFailure writeMacroRunState(const std::wstring& name, bool running);
// The same state for every name, with one write of the file.
WriteFailure writeMacroRunStates(const std::vector<std::wstring>& names, bool running);
bool readMacroRunState(const std::wstring& name);
