#pragma once
// Virtual-key and scan-code tables of the US keyboard, and the mapping from X key events.
namespace win {

inline constexpr unsigned MAPVK_VK_TO_VSC = 0;
inline constexpr unsigned MAPVK_VSC_TO_VK = 1;
inline constexpr unsigned MAPVK_VK_TO_CHAR = 2;
inline constexpr unsigned MAPVK_VSC_TO_VK_EX = 3;

// MapVirtualKeyW for the four map types above; 0 when there is no translation.
unsigned MapVirtualKeyW(unsigned code, unsigned map_type);

struct ScanCode {
  unsigned code = 0;      // set-1 scan code, bits 16..23 of a key message's lParam
  bool extended = false;  // bit 24
};

// The scan code of a side-aware virtual key (VK_RCONTROL is 0x1D, extended).
ScanCode ScanCodeOfVirtualKey(int vk);
// The side-aware virtual key of a scan code; 0 when unknown.
int VirtualKeyOfScanCode(ScanCode scan);
// The scan code of an X hardware keycode of the evdev driver (evdev code + 8).
ScanCode ScanCodeOfX11Keycode(unsigned keycode);
// The virtual key of a GDK keyval, side-aware for Shift, Ctrl and Alt; 0 when unknown.
int VirtualKeyOfKeyval(unsigned keyval);
// The generic key of a side-aware one (VK_LSHIFT -> VK_SHIFT); others unchanged.
int GenericVirtualKey(int vk);

}  // namespace win
