#pragma once
// The names one class of the kit knows (a control's attribute names, the builder's tags), each
// to a small id or a maker of the class's own: one look-up in place of a chain of string
// compares. Skins give their elements tags and attributes by name, and the cards and rows of a
// long list are built from thousands of elements, each name compared along every chain it met.
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ui {

template <typename Id>
class NameTable {
 public:
  // The names are literals, which outlive the table. A name given twice keeps its first id, as
  // the first of two equal tests of a chain wins.
  NameTable(std::initializer_list<std::pair<std::wstring_view, Id>> names) : ids_(names.begin(), names.end()) {}
  // False when the name is not in the table.
  bool Find(const std::wstring& name, Id* id) const {
    const auto found = ids_.find(std::wstring_view(name));
    if (found == ids_.end()) return false;
    *id = found->second;
    return true;
  }

 private:
  std::unordered_map<std::wstring_view, Id> ids_;
};

}  // namespace ui
