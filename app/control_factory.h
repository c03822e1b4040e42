#pragma once
// The program's own skin tags: the window kit asks here before its own classes.
#include <string>

namespace ui {
class Control;
}

// A new control for one of the program's tags (exact, case-sensitive name), owned by the kit
// once returned; nullptr for any other name.
ui::Control* createControl(const std::wstring& className);
