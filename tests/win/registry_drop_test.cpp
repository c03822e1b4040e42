/*
 * Checks the machine GUID lookup and the drop queries. The GUID parser gets files of known
 * content, and the registry query is then compared with what that parser makes of this machine's
 * own id files. The drop queries run on a drop built by hand from two paths and a point.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win/drop_files.h"
#include "platform/win/registry.h"

namespace fs = std::filesystem;

namespace {

TEST(Registry, MachineGuidFromTheMachineIdFile) {
  fs::path file = fs::temp_directory_path() / ("kavo_machine_id_" + std::to_string(::getpid()));
  // 32 hex digits are accepted, put in lower case and grouped 8-4-4-4-12. The refused cases have
  // 31 digits, a final g, and no text.
  struct Case {
    const char* content;
    std::optional<std::wstring> want;
  } cases[] = {
      {"0123456789ABCDEF0123456789abcdef\n", L"01234567-89ab-cdef-0123-456789abcdef"},
      {"0123456789abcdef0123456789abcde\n", std::nullopt},
      {"0123456789abcdef0123456789abcdeg\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Opening truncates the previous case's text, and the temporary stream closes before the file
    // is read.
    std::ofstream(file) << c.content;
    EXPECT_EQ(win::MachineGuidFromFile(file), c.want) << c.content;
  }
  fs::remove(file);
  EXPECT_EQ(win::MachineGuidFromFile(file), std::nullopt);
}

TEST(Registry, OnlyTheMachineGuidIsKnown) {
  auto guid = win::RegQueryString(win::RegistryRoot::kLocalMachine,
                                  L"software\\microsoft\\cryptography", L"MACHINEGUID");
  // The expected value comes from the same two files in order of preference, so the test also
  // holds on a machine with one of them or neither.
  EXPECT_EQ(guid, win::MachineGuidFromFile("/etc/machine-id").has_value()
                      ? win::MachineGuidFromFile("/etc/machine-id")
                      : win::MachineGuidFromFile("/var/lib/dbus/machine-id"));
  EXPECT_EQ(win::RegQueryString(win::RegistryRoot::kCurrentUser, L"SOFTWARE\\Microsoft\\Cryptography",
                                L"MachineGuid"),
            std::nullopt);
  EXPECT_EQ(win::RegQueryString(win::RegistryRoot::kLocalMachine, L"SOFTWARE\\Other", L"MachineGuid"),
            std::nullopt);
}

TEST(DropFiles, QueriesAsDragQueryFileW) {
  HDROP__ files{{"/tmp/a.apk", "/tmp/文件.txt"}, {12, 34}};
  HDROP drop = &files;
  // This index asks for the number of files instead of a path.
  EXPECT_EQ(win::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  // Without a buffer the length comes back, in characters and without the terminator: 5 for
  // "/tmp/", 2 for the name and 4 for ".txt".
  EXPECT_EQ(win::DragQueryFileW(drop, 1, nullptr, 0), 11u);
  wchar_t buf[260];
  EXPECT_EQ(win::DragQueryFileW(drop, 1, buf, 260), 11u);
  EXPECT_EQ(std::wstring(buf), L"/tmp/文件.txt");
  // Five units hold four characters and the terminator; the result counts what was copied.
  EXPECT_EQ(win::DragQueryFileW(drop, 0, buf, 5), 4u);
  EXPECT_EQ(std::wstring(buf), L"/tmp");
  EXPECT_EQ(win::DragQueryFileW(drop, 2, buf, 260), 0u);
  POINT pt;
  EXPECT_TRUE(win::DragQueryPoint(drop, &pt));
  EXPECT_EQ(pt.x, 12);
  EXPECT_EQ(pt.y, 34);
}

}  // namespace
