#pragma once
// The images a skin gives its controls, and whether the kit finds each from the skin's window.
#include <string>
#include <vector>

namespace ui {
class Window;
}

namespace skins {

struct ImageUse {
  int line = 0;
  std::string control;    // the element's tag and name, as <Button name="x">
  std::string attribute;  // "bkimage", or "bkimage of class x" when a class gives it
  std::wstring image;     // the image text as written
};

// Every image attribute (a name ending in "image") of every element of the skin, its own and
// those its class gives it in that window.
std::vector<ImageUse> imageUses(const std::string& skin, ui::Window& window);

// True when the file the image text names loads the way a control of that window loads it.
bool imageLoads(const std::wstring& imageText, const ui::Window& window);

}  // namespace skins
