#pragma once
// What the client knows about the machine it runs on. Every call asks the system again;
// failures give a neutral value ("", "Unknown", 0 or false). Any thread may call these.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/kit/win_messages.h"

namespace utils {

// The machine's SMBIOS UUID when readable, else the machine id, else a "VM" identifier made
// once per process, so the answer is the same on every call. Never blocks.
std::string getDeviceId();
// "VM", the local time as yyyyMMddHHmmss and five random digits (21 characters).
std::string makeFallbackDeviceId();
// The machine id (32 hexadecimal digits, dashes and braces removed), "" when unreadable.
std::string getMachineGuid();
// The system's display name ("Debian GNU/Linux 12 (bookworm)").
std::string getWindowsVersionName();
// The system's version number ("12"), else the kernel release, else "Unknown".
std::string getWindowsBuild();
// The system's family name ("Debian GNU/Linux"), "Unknown" when unreadable.
std::string getWindowsName();
// The processor brand string as the processor reports it.
std::string getCpuName();
// The first graphics adapter's name when known, else its driver name, else "". The first call
// reads the adapter tables (slow); later calls, from any thread, return the same text at once.
std::string getGpuName();
// Total physical memory in bytes; 0 when unknown.
std::uint64_t getTotalMemory();
// At least one video capture device (V4L2) is present.
bool hasVideoCaptureDevice();
// At least one sound card offers a capture stream.
bool hasAudioCaptureDevice();
// Tests: the two answers above come from here instead of the machine until reset.
void setCaptureDevicesForTesting(bool video, bool audio);
void resetCaptureDevicesForTesting();

// Screen measures, on the UI thread: the whole monitor nearest to the window, or the primary
// screen for a null window or an unknown one.
int screenWidthOf(HWND window);
int screenHeightOf(HWND window);
// Height of the primary work area (the desktop without panels); 0 when unknown.
int workAreaHeight();

// The readers behind the functions above, on given text, for the tests.
namespace sysinfo {
// The device id from the DMI UUID text and the machine id; "" when neither is usable.
std::string deviceIdFrom(const std::string& dmiUuid, const std::string& machineId);
// The value of key in os-release text, quotes removed; "" when absent.
std::string osReleaseValue(const std::string& text, const std::string& key);
// Whether /proc/asound/pcm text lists a capture stream.
bool asoundHasCapture(const std::string& text);
// The "Vendor Device" name of a PCI id pair in pci.ids text; "" when absent.
std::string pciDeviceName(const std::string& pciIds, const std::string& vendor, const std::string& device);
// Whether the video device at path can capture (V4L2 capability query).
bool v4l2CanCapture(const std::filesystem::path& device);
}  // namespace sysinfo

}  // namespace utils
