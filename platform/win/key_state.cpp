/*
 * Keeps one byte for each virtual key, with a down bit and a toggle bit, in a table shared by all
 * threads. Single loads and stores are atomic, but the recording calls read, change and store in
 * separate steps, so they must all run on one thread.
 */
#include "platform/win/key_state.h"

#include <array>
#include <atomic>

#include "platform/win/key_map.h"
#include "platform/win/virtual_keys.h"

namespace win {
namespace {

constexpr unsigned char kDown = 0x80;
constexpr unsigned char kToggled = 0x01;

std::array<std::atomic<unsigned char>, 256>& States() {
  static std::array<std::atomic<unsigned char>, 256> states{};
  return states;
}

short StateOf(unsigned char s) {
  return static_cast<short>(((s & kDown) ? 0x8000 : 0) | ((s & kToggled) ? 1 : 0));
}

}  // namespace

short GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  auto& states = States();
  unsigned char s = states[vk].load();
  auto either = [&](int l, int r) {
    return static_cast<unsigned char>((states[l].load() | states[r].load()) & kDown);
  };
  // The generic slot alone is not enough: with both Shifts held, releasing the left clears its
  // down bit, and the right one must still count.
  if (vk == VK_SHIFT) s |= either(VK_LSHIFT, VK_RSHIFT);
  if (vk == VK_CONTROL) s |= either(VK_LCONTROL, VK_RCONTROL);
  if (vk == VK_MENU) s |= either(VK_LMENU, VK_RMENU);
  return StateOf(s);
}

void RecordKeyTransition(int vk, bool down) {
  if (vk <= 0 || vk > 255) return;
  auto& slot = States()[vk];
  unsigned char s = slot.load();
  // Auto-repeat reports a held key as down again; only a change from up to down may flip the
  // toggle.
  if (down && !(s & kDown)) s ^= kToggled;
  s = down ? (s | kDown) : (s & ~kDown);
  slot.store(s);
  int generic = GenericVirtualKey(vk);
  if (generic != vk) {
    auto& g = States()[generic];
    unsigned char gs = g.load();
    if (down && !(gs & kDown)) gs ^= kToggled;
    g.store(down ? (gs | kDown) : (gs & ~kDown));
  }
}

void RecordKeyToggle(int vk, bool on) {
  if (vk <= 0 || vk > 255) return;
  auto& slot = States()[vk];
  unsigned char s = slot.load();
  slot.store(on ? (s | kToggled) : (s & ~kToggled));
}

void ResetKeyState() {
  for (auto& s : States()) s.store(s.load() & kToggled);
}

}  // namespace win
