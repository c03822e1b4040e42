#include "macrofile/macro_files.h"

#include <algorithm>
#include <system_error>

#include "core/app_environment.h"
#include "core/file_helpers.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/user_info.h"
#include "macrofile/evr_file_info.h"

namespace {

const std::wstring kRecordingPrefix = L"录制";

// The number right after the prefix; 0 without digits. Large numbers stop growing rather than
// overflow.
unsigned long long numberAfterPrefix(const std::wstring& name) {
  unsigned long long n = 0;
  for (std::size_t i = kRecordingPrefix.size(); i < name.size() && name[i] >= L'0' && name[i] <= L'9'; ++i) {
    if (n > 1'000'000'000'000ULL) break;
    n = n * 10 + static_cast<unsigned long long>(name[i] - L'0');
  }
  return n;
}

// The profile format trims section names, compares them without ASCII case and ends them at
// the first "]" or line break; those characters are written as %XX so that every name keeps a
// section of its own. Other names stay as they are, readable in the file.
std::wstring stateSection(const std::wstring& name) {
  static const wchar_t* kHex = L"0123456789ABCDEF";
  std::wstring section;
  for (wchar_t c : name) {
    const bool escaped = c == L'%' || c == L'[' || c == L']' || c == L' ' || c < 0x20 || c == 0x7F ||
                         (c >= L'A' && c <= L'Z');
    if (!escaped) {
      section += c;
      continue;
    }
    section += L'%';
    section += kHex[(c >> 4) & 0xF];
    section += kHex[c & 0xF];
  }
  return section;
}

}  // namespace

std::filesystem::path macroRecordFolder() { return AppEnvironment::instance().cacheDir() / "record"; }

std::filesystem::path macroAccountFolder() {
  const std::string phone = GlobalData::instance().readUser([](const UserInfo& u) { return u.mobilePhone; });
  std::filesystem::path folder = macroRecordFolder();
  if (!phone.empty()) folder /= phone;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::wstring nextRecordingName(const std::vector<std::shared_ptr<EvrFileInfo>>& macros,
                               const std::filesystem::path& folder) {
  unsigned long long largest = 0;
  for (const auto& m : macros) {
    if (m && m->name.compare(0, kRecordingPrefix.size(), kRecordingPrefix) == 0) {
      largest = std::max(largest, numberAfterPrefix(m->name));
    }
  }
  const std::wstring base = kRecordingPrefix + std::to_wstring(largest + 1);
  auto taken = [&](const std::wstring& name) {
    for (const auto& m : macros) {
      if (m && m->name == name) return true;
    }
    std::error_code ignored;
    return std::filesystem::exists(folder / (utils::wideToUtf8(name) + ".evr"), ignored);
  };
  std::wstring candidate = base;
  for (int k = 1; taken(candidate); ++k) candidate = base + L"(" + std::to_wstring(k) + L")";
  return candidate;
}

bool anyDeviceRecordingMacro() {
  auto tables = GlobalData::instance().devices();
  for (int id : tables->allPadIds) {
    auto pad = tables->findPad(id);
    if (pad && pad->macroRecording) return true;
  }
  return false;
}

std::filesystem::path macroStatePath() { return AppEnvironment::instance().cacheDir() / "macro_state.ini"; }

WriteFailure writeMacroRunStates(const std::vector<std::wstring>& names, bool running) {
  std::vector<utils::IniValue> values;
  values.reserve(names.size());
  for (const std::wstring& name : names) values.push_back({stateSection(name), L"name", running ? L"1" : L"0"});
  // Every start sets the states back, so a power cut that loses the last rewrite loses nothing;
  // a flush to the disk held the UI thread for as long as the disk took, at every macro.
  const WriteFailure failure =
      utils::writeIniValues(utils::utf8ToWide(macroStatePath().string()), values, FileDurability::kProcess);
  if (failure != WriteFailure::kNone) {
    kavo::error("Macro state write failed running={} reason={}", running, writeFailureName(failure));
  }
  return failure;
}

WriteFailure writeMacroRunState(const std::wstring& name, bool running) { return writeMacroRunStates({name}, running); }

bool readMacroRunState(const std::wstring& name) {
  return utils::readIni(utils::utf8ToWide(macroStatePath().string()), stateSection(name), L"name") == L"1";
}
