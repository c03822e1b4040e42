#pragma once
// The registry values the program reads, answered from Linux sources: the machine GUID
// (HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Cryptography", value "MachineGuid") comes from the
// systemd machine id. Read-only; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace win {

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// The string value, or nothing when the key or value does not exist (RegQueryValueExW failing).
// Key and value names match without regard to ASCII case, as in the registry.
std::optional<std::wstring> RegQueryString(RegistryRoot root, std::wstring_view key,
                                           std::wstring_view value);

// The machine id file's 32 hexadecimal digits as a GUID "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
// nothing when the file is missing or malformed.
std::optional<std::wstring> MachineGuidFromFile(const std::filesystem::path& machine_id_file);

}  // namespace win
