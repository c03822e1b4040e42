/*
 * Answers questions about the machine by reading kernel and system text files, asking the
 * processor, the kernel or a video device directly, or going through the win:: layer. The public
 * functions mostly fetch raw text with readText and hand it to the parsers in utils::sysinfo,
 * which work on the given text alone. An unreadable file becomes an empty string, which callers
 * take as the sign to try their next source or give a neutral answer. What stays between calls is
 * the fallback device id, the adapter name and the two test answers for capture devices.
 */
#include "core/system_info.h"

#include <atomic>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/log.h"
#include "platform/kit/window.h"
#include "platform/win/monitor.h"
#include "platform/win/registry.h"
#include "platform/win/wide_text.h"

namespace fs = std::filesystem;

namespace utils {
namespace {

// Copies the stream until it ends instead of asking for a size first, because files under /proc
// report a size of 0. A missing file and an empty one both give "".
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The second path is read only when the first file gives no text at all; a key absent from a
// readable first file is not looked up in the second.
std::string osRelease(const std::string& key) {
  std::string text = readText("/etc/os-release");
  if (text.empty()) text = readText("/usr/lib/os-release");
  return sysinfo::osReleaseValue(text, key);
}

// Turns a sysfs id such as "0x10ab\n" into "10ab", the bare form that the lines of pci.ids begin
// with.
std::string hexOf(const std::string& text) {
  std::string value = trim(text);
  if (value.rfind("0x", 0) == 0) value = value.substr(2);
  return value;
}

// An empty result covers both a null handle and one that belongs to no kit window; the screen
// measures then fall back on the system metrics.
std::optional<win::MonitorInfo> monitorOf(HWND window) {
  const ui::Window* kitWindow = window ? ui::Window::FromHWND(window) : nullptr;
  if (!kitWindow) return std::nullopt;
  const ui::UiRect pos = kitWindow->GetPos();
  return win::MonitorFromRect({pos.left, pos.top, pos.right, pos.bottom});
}

// The key must stand at the very start of a line and include its own delimiter, as in "DRIVER=";
// the first such line wins and the rest of it is returned untrimmed.
std::string lineValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

}  // namespace

std::string getDeviceId() {
  const std::string machineId = getMachineGuid();
  kavo::debug("utils::getDeviceId 获取当前系统的唯一id {}", machineId);
  // The DMI file is commonly readable by root only, so an ordinary user often gets "" here and
  // ends up with the machine id.
  const std::string id = sysinfo::deviceIdFrom(readText("/sys/class/dmi/id/product_uuid"), machineId);
  if (!id.empty()) return id;
  kavo::debug("utils::getDeviceId UUID fail");
  // Made once so that every caller in this run sends the same identifier.
  static const std::string fallback = makeFallbackDeviceId();
  return fallback;
}

std::string makeFallbackDeviceId() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The stamp takes 14 characters and a terminator, so 16 bytes suffice; strftime would leave no
  // usable text in a smaller buffer than 15.
  char stamp[16] = {};
  std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
  std::mt19937 generator(std::random_device{}());
  std::uniform_int_distribution<int> digits(0, 99999);
  char random[8] = {};
  std::snprintf(random, sizeof(random), "%05d", digits(generator));
  return std::string("VM") + stamp + random;
}

std::string getMachineGuid() {
  const auto value = win::RegQueryString(win::RegistryRoot::kLocalMachine, L"SOFTWARE\\Microsoft\\Cryptography",
                                         L"MachineGuid");
  std::string guid;
  for (char c : value ? win::WideToUtf8(*value) : std::string()) {
    if (c != '-' && c != '{' && c != '}') guid += c;
  }
  return guid;
}

std::string getWindowsVersionName() {
  std::string name = osRelease("PRETTY_NAME");
  return name.empty() ? osRelease("NAME") : name;
}

std::string getWindowsBuild() {
  const std::string version = osRelease("VERSION_ID");
  if (!version.empty()) return version;
  utsname info{};
  if (uname(&info) == 0) return info.release;
  return "Unknown";
}

std::string getWindowsName() {
  const std::string name = osRelease("NAME");
  return name.empty() ? "Unknown" : name;
}

std::string getCpuName() {
#if defined(__x86_64__) || defined(__i386__)
  // Three leaves of 16 bytes fill at most 48 of the 64 zeroed bytes, so the text stays terminated
  // even when the processor supplies no terminator. If the first leaf is unsupported, brand stays
  // empty and /proc/cpuinfo is used.
  char brand[64] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned regs[4] = {};
    if (!__get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3])) break;
    std::memcpy(brand + leaf * 16, regs, sizeof(regs));
  }
  if (brand[0] != '\0') return brand;
#endif
  return trim(lineValue(readText("/proc/cpuinfo"), "model name\t: "));
}

namespace {

std::string scanGpuName() {
  std::error_code ec;
  std::vector<fs::path> cards;
  // With the error_code overload a missing directory yields an empty range instead of an
  // exception, and the result is then "".
  for (const auto& entry : fs::directory_iterator("/sys/class/drm", ec)) {
    const std::string name = entry.path().filename().string();
    // "card0" is an adapter; "card0-HDMI-A-1" one of its outputs.
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the choice of the first adapter repeatable.
  std::sort(cards.begin(), cards.end());
  for (const auto& card : cards) {
    const std::string uevent = readText(card / "device" / "uevent");
    const std::string driver = lineValue(uevent, "DRIVER=");
    const std::string vendor = hexOf(readText(card / "device" / "vendor"));
    const std::string device = hexOf(readText(card / "device" / "device"));
    // The name table needs both ids. Without them, or without a match in either copy of the table,
    // the driver name serves; a card that has neither leaves the turn to the next card.
    if (!vendor.empty() && !device.empty()) {
      for (const char* ids : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        std::string name = sysinfo::pciDeviceName(readText(ids), vendor, device);
        if (!name.empty()) return name;
      }
    }
    if (!driver.empty()) return driver;
  }
  return {};
}

}  // namespace

// The PCI name table is megabytes of text: it is scanned once per process.
std::string getGpuName() {
  static const std::string name = scanGpuName();
  return name;
}

std::uint64_t getTotalMemory() {
  struct ::sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes. Widening before the multiplication keeps the product
  // from overflowing where unsigned long has 32 bits.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

namespace {

// -1 asks the machine; 0 or 1 is a test's answer.
std::atomic<int> testVideoDevice{-1};
std::atomic<int> testAudioDevice{-1};

}  // namespace

void setCaptureDevicesForTesting(bool video, bool audio) {
  testVideoDevice = video ? 1 : 0;
  testAudioDevice = audio ? 1 : 0;
}

void resetCaptureDevicesForTesting() {
  testVideoDevice = -1;
  testAudioDevice = -1;
}

bool hasVideoCaptureDevice() {
  // A test's answer is read once and returned before the machine is touched.
  if (const int answer = testVideoDevice.load(); answer >= 0) return answer == 1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev", ec)) {
    // The name alone is not enough, since a video node may serve output or metadata; each
    // candidate is asked for its capabilities until one can capture.
    if (entry.path().filename().string().rfind("video", 0) == 0 && sysinfo::v4l2CanCapture(entry.path())) {
      return true;
    }
  }
  return false;
}

bool hasAudioCaptureDevice() {
  if (const int answer = testAudioDevice.load(); answer >= 0) return answer == 1;
  return sysinfo::asoundHasCapture(readText("/proc/asound/pcm"));
}

int screenWidthOf(HWND window) {
  const auto monitor = monitorOf(window);
  return monitor ? monitor->monitor.width() : win::GetSystemMetrics(win::SM_CXSCREEN);
}

int screenHeightOf(HWND window) {
  const auto monitor = monitorOf(window);
  return monitor ? monitor->monitor.height() : win::GetSystemMetrics(win::SM_CYSCREEN);
}

int workAreaHeight() {
  win::Rect area;
  return win::GetWorkArea(&area) ? area.height() : 0;
}

namespace sysinfo {

std::string deviceIdFrom(const std::string& dmiUuid, const std::string& machineId) {
  // Trimming removes the newline that ends the sysfs text, and 36 is the length of a UUID with its
  // dashes. An empty UUID passes the machine id through unchanged, and if that is empty too,
  // getDeviceId uses its fallback.
  std::string uuid = trim(dmiUuid).substr(0, 36);
  if (!uuid.empty()) {
    // The unsigned char parameter matters: toupper is undefined for negative values other than
    // EOF.
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    return uuid;
  }
  return machineId;
}

std::string osReleaseValue(const std::string& text, const std::string& key) {
  std::string value;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Anchoring at the line start keeps NAME from matching PRETTY_NAME, and the "=" keeps VERSION
    // from matching VERSION_ID. The loop runs on after a match, so the last assignment of a key
    // wins.
    if (line.rfind(key + "=", 0) != 0) continue;
    value = trim(line.substr(key.size() + 1));
    // Quotes go only as a matching pair; the size check keeps a single quote character from
    // counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
  }
  return value;
}

bool asoundHasCapture(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // "00-00: ALC3246 Analog : ALC3246 Analog : playback 1 : capture 1"
    const auto at = line.find(": capture ");
    // The 10 skips the length of ": capture ", so atoi starts at the stream count: "capture 1"
    // gives 1 and counts, while a count of 0 does not.
    if (at != std::string::npos && std::atoi(line.c_str() + at + 10) > 0) return true;
  }
  return false;
}

// Relies on the layout of pci.ids: vendors start in the first column, their devices follow after
// one tab, and subsystems after two. For "10ab" and "0001", the lines "10ab  Maker" and "\t0001
// Model" give "Maker Model". The ids must have the same letter case as the table.
std::string pciDeviceName(const std::string& pciIds, const std::string& vendor, const std::string& device) {
  std::istringstream lines(pciIds);
  std::string vendorName;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      // The next unindented line ends the vendor's block, so the same device id under another
      // vendor cannot match.
      if (!vendorName.empty()) return {};
      if (line.rfind(vendor + "  ", 0) == 0) vendorName = line.substr(vendor.size() + 2);
      continue;
    }
    if (!vendorName.empty() && line.size() > 1 && line[1] != '\t' && line.rfind("\t" + device + "  ", 0) == 0) {
      // Skips the tab, the id and the two spaces after it: 1 + 4 + 2 = 7 characters for a
      // four-digit id.
      return vendorName + " " + line.substr(device.size() + 3);
    }
  }
  return {};
}

bool v4l2CanCapture(const fs::path& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  ::close(fd);
  if (!queried) return false;
  // capabilities describes the physical device as a whole, device_caps only the opened node.
  // Preferring the latter, when the driver fills it, keeps a camera's metadata node from passing
  // as a capture device.
  const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

}  // namespace sysinfo
}  // namespace utils
