#pragma once
// Builds control trees from XML skin files.
//
// A skin is either <Window ...> holding window-level <Font>, <TextColor>, <Class> and one root
// control, or a control element at the top. <Include source="file.xml"/> inserts another
// skin's controls. Tags are asked of the callback, then of the program's factory, then are
// the kit's own; an unknown tag becomes a plain Control and is logged.
#include <string>
#include <utility>
#include <vector>

#include "platform/kit/global_manager.h"

namespace tinyxml2 {
class XMLElement;
}

namespace ui {

class Box;
class Control;
class Window;

// One element of a parsed skin, its names and values already in the kit's text: cards and rows
// build thousands of boxes from one file.
struct SkinNode {
  const tinyxml2::XMLElement* element = nullptr;  // for resources, includes and messages
  std::string name;                               // the tag as written
  std::wstring tag;
  bool has_class = false;
  std::wstring cls;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;  // in order, the class left out
  std::vector<SkinNode> children;
};

class SkinBuilder {
 public:
  explicit SkinBuilder(CreateControlCallback callback = {}) : callback_(std::move(callback)) {}
  // The root box of the skin, or nullptr (logged) when the file is missing or malformed or
  // its root is no box. Window attributes and resources go to window when given.
  Box* Create(const std::wstring& xml_path, Window* window);
  // Puts the skin's root attributes on box and its children into box.
  bool Fill(const std::wstring& xml_path, Box* box);
  // The kit's own control for a tag, or nullptr.
  static Control* CreateBuiltinControl(const std::wstring& tag);
  // Absolute path of a skin file given relative to the theme folder.
  static std::wstring ResolveSkinPath(const std::wstring& xml_path);

 private:
  Control* CreateControl(const std::wstring& tag);
  // The control of one element with its subtree; nullptr for elements that make none.
  Control* BuildElement(const SkinNode& node, const std::string& file, int depth);
  void BuildChildren(const SkinNode& node, Box* parent, const std::string& file, int depth);
  // Includes are followed this deep at most, which also stops include loops.
  static constexpr int kMaxDepth = 64;

  CreateControlCallback callback_;
  Window* window_ = nullptr;
};

}  // namespace ui
