#pragma once
// The video quality menu that drops down under a phone window's "btn_quality", and the texts the
// Baidu window's button shows for the four levels (0 the best picture, 3 the smoothest). UI thread.
#include <functional>
#include <string>

namespace ui {
class WindowImplBase;
}

// Menu items of the quality menu skins, indexed by level.
inline constexpr const wchar_t* kQualityMenuItems[4] = {L"menu_high", L"menu_standard", L"menu_flow", L"menu_speed"};

// Shows the menu of `skin` under the window's "btn_quality"; choosing an item calls `choose` with
// its level. `choose` must be bound to the window. Nothing without the button.
void showQualityMenu(ui::WindowImplBase* window, const std::wstring& skin, std::function<void(int level)> choose);

// The Baidu button's text of a level; a level without one (a stored setting may hold any number)
// shows level 1's.
const wchar_t* baiduQualityName(int level);
