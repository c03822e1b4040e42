/*
 * Checks the system queries in two ways. The parsers get fixed text shaped like os-release, DMI,
 * ALSA and PCI id data, so their results do not depend on the machine. The remaining tests ask the
 * running system and therefore assert just shape, stability or bounds, with separate expectations
 * where there is no machine id or no display.
 */
#include "core/system_info.h"
#include "tests/support/own_temp_path.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(SystemInfoReaders, OsReleaseValue) {
  const std::string text =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
      "ID=debian\nVARIANT='Server Edition'\nNAME_EXTRA=\"x\"\n";
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME", "Debian GNU/Linux"},
      {"VERSION_ID", "12"},
      {"ID", "debian"},
      {"VARIANT", "Server Edition"},
      {"VERSION", ""},
      {"D", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::sysinfo::osReleaseValue(text, c.key), c.value) << c.key;
  EXPECT_EQ(utils::sysinfo::osReleaseValue("", "NAME"), "");
}

TEST(SystemInfoReaders, DeviceIdFromDmiOrMachineId) {
  // A DMI value is upper-cased and cut to the 36 characters of a UUID, so the "-extra" tail is
  // dropped. One that is empty or all blanks gives way to the machine id, which keeps its lower
  // case.
  struct Case {
    const char* dmi;
    const char* machine;
    const char* expected;
  } cases[] = {
      {"4c4c4544-0042-3510-8052-b4c04f4e4d32\n", "abc", "4C4C4544-0042-3510-8052-B4C04F4E4D32"},
      {"4c4c4544-0042-3510-8052-b4c04f4e4d32-extra", "abc", "4C4C4544-0042-3510-8052-B4C04F4E4D32"},
      {"  \n", "3d1219c7c4c5404aaa1f6d2a48adfda4", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::sysinfo::deviceIdFrom(c.dmi, c.machine), c.expected) << c.dmi;
}

TEST(SystemInfoReaders, CaptureStreamsInAsoundPcm) {
  // A single capturing line among several is enough, but the count matters too: "capture 0" is no
  // capture stream.
  struct Case {
    const char* text;
    bool capture;
  } cases[] = {
      {"00-00: ALC3246 Analog : ALC3246 Analog : playback 1 : capture 1\n", true},
      {"00-03: HDMI 0 : HDMI 0 : playback 1\n00-07: HDMI 1 : HDMI 1 : playback 1\n", false},
      {"00-03: HDMI 0 : HDMI 0 : playback 1\n01-00: USB Audio : USB Audio : capture 2\n", true},
      {"00-00: Dummy : Dummy : playback 1 : capture 0\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::sysinfo::asoundHasCapture(c.text), c.capture) << c.text;
}

TEST(SystemInfoReaders, PciDeviceName) {
  // Vendors start at the margin, their devices follow after one tab, and subsystem lines have two
  // tabs.
  const std::string ids =
      "# comment\n10de  NVIDIA Corporation\n\t1c82  GP107 [GeForce GTX 1050 Ti]\n\t\t1043 8613  Sub\n"
      "8086  Intel Corporation\n\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n";
  EXPECT_EQ(utils::sysinfo::pciDeviceName(ids, "8086", "3e92"), "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
  EXPECT_EQ(utils::sysinfo::pciDeviceName(ids, "10de", "1c82"), "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]");
  // Device 3e92 is listed, but under 8086, so the search must stop at the end of the 10de block.
  EXPECT_EQ(utils::sysinfo::pciDeviceName(ids, "10de", "3e92"), "");
  EXPECT_EQ(utils::sysinfo::pciDeviceName(ids, "1002", "3e92"), "");
}

TEST(SystemInfoReaders, RegularFileIsNoCaptureDevice) {
  const auto file = test_support::ownTempPath("kavo_not_a_camera");
  std::ofstream(file) << "x";
  // The first path opens but is no video device; the second cannot be opened at all.
  EXPECT_FALSE(utils::sysinfo::v4l2CanCapture(file));
  EXPECT_FALSE(utils::sysinfo::v4l2CanCapture("/nonexistent/video0"));
  std::filesystem::remove(file);
}

TEST(SystemInfo, FallbackIdentifierShape) {
  const std::string id = utils::makeFallbackDeviceId();
  // Two letters and 19 digits make 21 characters.
  ASSERT_EQ(id.size(), 21u);
  EXPECT_EQ(id.substr(0, 2), "VM");
  for (char c : id.substr(2)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << id;
}

TEST(SystemInfo, DeviceIdIsStableAndNonEmpty) {
  const std::string first = utils::getDeviceId();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(utils::getDeviceId(), first);
}

TEST(SystemInfo, MachineIdHasNoDashesOrBraces) {
  const std::string guid = utils::getMachineGuid();
  if (!std::filesystem::exists("/etc/machine-id")) GTEST_SKIP() << "no machine id on this system";
  // A machine id is 32 hexadecimal digits, so this length also shows that the file's closing
  // newline was removed.
  EXPECT_EQ(guid.size(), 32u);
  EXPECT_EQ(guid.find_first_of("-{}\n"), std::string::npos);
}

TEST(SystemInfo, MachineFactsAreAnswered) {
  EXPECT_GT(utils::getTotalMemory(), 0u);
  EXPECT_FALSE(utils::getCpuName().empty());
  EXPECT_FALSE(utils::getWindowsBuild().empty());
  EXPECT_FALSE(utils::getWindowsName().empty());
  // Presence checks must answer without a device, whatever the answer is.
  (void)utils::hasVideoCaptureDevice();
  (void)utils::hasAudioCaptureDevice();
  (void)utils::getGpuName();
}

}  // namespace

namespace {

TEST(Screen, NullWindowMeansThePrimaryScreen) {
  const int width = utils::screenWidthOf(nullptr);
  const int height = utils::screenHeightOf(nullptr);
  // Without DISPLAY there is no X screen to measure, and each size must come back as 0 rather than
  // fail.
  if (std::getenv("DISPLAY") == nullptr) {
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(utils::workAreaHeight(), 0);
    return;
  }
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_GT(utils::workAreaHeight(), 0);
  // Panels and docks can take space from the work area, so it may be lower than the screen but not
  // higher.
  EXPECT_LE(utils::workAreaHeight(), height);
}

}  // namespace
