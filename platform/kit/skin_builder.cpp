/*
 * Builds control trees from XML skin files. Create makes a new root box and Fill adds to an
 * existing one; both load the file through a shared cache of parsed trees, apply its colours,
 * classes and fonts, and then build the elements recursively. BuildElement makes one control and
 * sets its attributes, and BuildChildren goes through the elements inside it, following includes
 * into other files. Both entry points set window_ first, because resources met at any depth go to
 * that window, or to the global tables when it is null.
 */
#include "platform/kit/skin_builder.h"

#include <tinyxml2.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/name_table.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window.h"

namespace ui {
namespace {

// A missing attribute and an empty one both give an empty string.
std::wstring Attr(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? Utf8ToWide(v) : std::wstring();
}

// These elements declare something and make no control, so they are passed over when looking for a
// skin's root control.
bool IsResourceTag(const std::string& tag) { return tag == "TextColor" || tag == "Class" || tag == "Font"; }

void ApplyAttributes(Control* control, const SkinNode& node) {
  // The class first, so that the element's own attributes override it.
  if (node.has_class) control->SetClass(node.cls);
  for (const auto& [name, value] : node.attributes) control->SetAttribute(name, value);
}

void ApplyWindowAttributes(const tinyxml2::XMLElement* root, Window* window) {
  for (const tinyxml2::XMLAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
    std::string name = a->Name();
    std::wstring value = Utf8ToWide(a->Value());
    // Values that are not parsed stay 0: "800,600" gives 800, 600, 0, 0, and a text such as "true"
    // gives four zeros.
    int v[4] = {0, 0, 0, 0};
    std::swscanf(value.c_str(), L"%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
    UiRect rc{ScaleByDpi(v[0]), ScaleByDpi(v[1]), ScaleByDpi(v[2]), ScaleByDpi(v[3])};
    // The sizes and the round corner are passed on as written, while the caption and size box
    // rectangles are scaled by DPI first.
    if (name == "size") window->SetInitSize(v[0], v[1]);
    else if (name == "mininfo") window->SetMinInfo(v[0], v[1]);
    else if (name == "maxinfo") window->SetMaxInfo(v[0], v[1]);
    else if (name == "caption") window->SetCaptionRect(rc);
    else if (name == "sizebox") window->SetSizeBox(rc);
    else if (name == "roundcorner") window->SetRoundCorner(v[0], v[1]);
    else if (name == "text") window->SetText(value);
    else if (name == "topmost") window->SetTopMost(value == L"true");
  }
}

void ApplyResource(const tinyxml2::XMLElement* e, Window* window) {
  std::string tag = e->Name();
  if (tag == "TextColor") {
    // For a window the value goes through GetTextColor now and the result is stored; the global
    // table receives the text itself.
    if (window) window->AddWindowColor(Attr(e, "name"), GlobalManager::GetTextColor(Attr(e, "value")));
    else GlobalManager::AddTextColor(Attr(e, "name"), Attr(e, "value"));
  } else if (tag == "Class") {
    if (window) window->AddClass(Attr(e, "name"), Attr(e, "value"));
    else GlobalManager::AddClass(Attr(e, "name"), Attr(e, "value"));
  } else if (tag == "Font") {
    // Fonts are registered globally even when a window is given. A font without a size gets 12.
    FontInfo font;
    font.id = Attr(e, "id");
    font.name = Attr(e, "name");
    font.size = e->IntAttribute("size", 12);
    font.bold = e->BoolAttribute("bold", false);
    font.italic = e->BoolAttribute("italic", false);
    font.underline = e->BoolAttribute("underline", false);
    GlobalManager::AddFont(font, false);
  }
}

// A skin file as parsed, and its elements as the builder reads them.
struct ParsedDoc {
  // The nodes in root hold pointers to elements of xml, so the two must live and die together.
  tinyxml2::XMLDocument xml;
  SkinNode root;
};
using Doc = std::shared_ptr<const ParsedDoc>;

// Copies an element and everything below it. The class is kept apart from the other attributes so
// that it can be applied first wherever it is written in the tag.
SkinNode NodeOf(const tinyxml2::XMLElement* e) {
  SkinNode node;
  node.element = e;
  node.name = e->Name();
  node.tag = Utf8ToWide(node.name);
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    if (std::strcmp(a->Name(), "class") == 0) {
      node.has_class = true;
      node.cls = Utf8ToWide(a->Value());
    } else {
      node.attributes.emplace_back(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
    }
  }
  for (auto* child = e->FirstChildElement(); child; child = child->NextSiblingElement()) {
    node.children.push_back(NodeOf(child));
  }
  return node;
}

// A skin file as parsed, with the size and time it had then.
struct ParsedSkin {
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  Doc doc;
};

// Cards and rows fill thousands of boxes from a handful of files: each file is parsed once, its
// names and values turned into the kit's text once, and every box is built from that tree. A
// file whose size or time has changed since is parsed anew. Boxes are built on the UI thread, but tests build them from several; hence the lock.
Doc LoadDoc(const std::wstring& xml_path, std::string* file) {
  static std::mutex mutex;
  static std::unordered_map<std::string, ParsedSkin> parsed;
  *file = WideToUtf8(SkinBuilder::ResolveSkinPath(xml_path));
  struct stat info {};
  // The resolved path has already been handed to the caller, so it can be used in messages even
  // when loading fails. A directory is refused like a missing file.
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    KitLog(LogLevel::kError, "kit: skin file not found: " + *file);
    return nullptr;
  }
  const std::int64_t size = info.st_size;
  // Nanoseconds tell apart two saves within the same second that leave the size unchanged. The
  // cast comes first so that the multiplication is done in 64 bits.
  const std::int64_t modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  {
    // The lock covers the lookup but not the parsing. Two threads may thus parse the same file at
    // once; the later one replaces the entry, and each goes on with its own valid tree.
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = parsed.find(*file);
    if (found != parsed.end() && found->second.size == size && found->second.modifiedNs == modifiedNs) {
      return found->second.doc;
    }
  }
  auto doc = std::make_shared<ParsedDoc>();
  // Failures are not cached, so a broken file is read again on the next request.
  if (doc->xml.LoadFile(file->c_str()) != tinyxml2::XML_SUCCESS || !doc->xml.RootElement()) {
    KitLog(LogLevel::kError, "kit: malformed skin " + *file + ": " + doc->xml.ErrorStr());
    return nullptr;
  }
  doc->root = NodeOf(doc->xml.RootElement());
  std::lock_guard<std::mutex> hold(mutex);
  // The size and time were read before parsing, so a file changed in between no longer matches and
  // is parsed again next time. Replacing an entry does not free a tree still in use, since its
  // builder holds a shared pointer.
  parsed[*file] = {size, modifiedNs, doc};
  return doc;
}

// The element holding the skin's controls: the Window element's first control, or the document
// itself.
const SkinNode* FirstControlNode(const SkinNode& root) {
  // A file whose root is not Window is itself the control. In a Window only the first control
  // counts; null means that it holds resources alone.
  if (root.name != "Window") return &root;
  for (const SkinNode& child : root.children) {
    if (!IsResourceTag(child.name)) return &child;
  }
  return nullptr;
}

}  // namespace

std::wstring SkinBuilder::ResolveSkinPath(const std::wstring& xml_path) {
  std::wstring path = NormalizePath(xml_path);
  if (!path.empty() && path[0] == L'/') return path;
  // No separator is put between the two parts, so the resource path must bring its own.
  return GlobalManager::GetResourcePath() + path;
}

Control* SkinBuilder::CreateBuiltinControl(const std::wstring& tag) {
  using Make = Control* (*)();
  // Built once, on first use. Each maker returns a new control that the caller owns, and an
  // unknown tag gives null.
  static const NameTable<Make> makers{
      {L"Control", [] () -> Control* { return new Control(); }},
      {L"Box", [] () -> Control* { return new Box(); }},
      {L"HBox", [] () -> Control* { return new HBox(); }},
      {L"VBox", [] () -> Control* { return new VBox(); }},
      {L"TabBox", [] () -> Control* { return new TabBox(); }},
      {L"ScrollableBox", [] () -> Control* { return new ScrollableBox(); }},
      {L"VScrollableBox", [] () -> Control* { return new ScrollableBox(new VLayout()); }},
      {L"HScrollableBox", [] () -> Control* { return new ScrollableBox(new HLayout()); }},
      {L"TileBox", [] () -> Control* { return new TileBox(); }},
      {L"ListBox", [] () -> Control* { return new ListBox(); }},
      {L"VListBox", [] () -> Control* { return new ListBox(); }},
      {L"ListContainerElement", [] () -> Control* { return new ListContainerElement(); }},
      {L"TreeView", [] () -> Control* { return new TreeView(); }},
      {L"TreeNode", [] () -> Control* { return new TreeNode(); }},
      {L"Label", [] () -> Control* { return new Label(); }},
      {L"Button", [] () -> Control* { return new Button(); }},
      {L"ButtonBox", [] () -> Control* { return new ButtonBox(); }},
      {L"CheckBox", [] () -> Control* { return new CheckBox(); }},
      {L"CheckBoxBox", [] () -> Control* { return new CheckBoxBox(); }},
      {L"Option", [] () -> Control* { return new Option(); }},
      {L"OptionBox", [] () -> Control* { return new OptionBox(); }},
      {L"RichEdit", [] () -> Control* { return new RichEdit(); }},
      {L"Combo", [] () -> Control* { return new Combo(); }},
      {L"Progress", [] () -> Control* { return new Progress(); }},
      {L"Slider", [] () -> Control* { return new Slider(); }},
  };
  Make make = nullptr;
  return makers.Find(tag, &make) ? make() : nullptr;
}

// The builder's callback is asked first, then the global factory, then the built-in table, so an
// application can replace a built-in tag. Null from one of them passes the tag on to the next.
Control* SkinBuilder::CreateControl(const std::wstring& tag) {
  if (callback_) {
    if (Control* c = callback_(tag)) return c;
  }
  if (Control* c = GlobalManager::CreateControl(tag)) return c;
  return CreateBuiltinControl(tag);
}

Control* SkinBuilder::BuildElement(const SkinNode& node, const std::string& file, int depth) {
  Control* control = CreateControl(node.tag);
  if (!control) {
    KitLog(LogLevel::kError, "kit: unknown control <" + node.name + "> in " + file + " line " +
                                 std::to_string(node.element->GetLineNum()) + "; a plain control stands in");
    control = new Control();
    ApplyAttributes(control, node);
    return control;
  }
  ApplyAttributes(control, node);
  // The cast tests the object and not the tag, so a custom control derived from Box gets its
  // children too.
  if (Box* box = dynamic_cast<Box*>(control)) {
    BuildChildren(node, box, file, depth + 1);
  } else if (!node.children.empty()) {
    KitLog(LogLevel::kWarning, "kit: <" + node.name + "> in " + file + " holds no children; ignored");
  }
  return control;
}

void SkinBuilder::BuildChildren(const SkinNode& parent_node, Box* parent, const std::string& file, int depth) {
  // Also ends a chain of files that include each other, because every include goes deeper. What
  // was built up to that point is kept.
  if (depth > kMaxDepth) {
    KitLog(LogLevel::kError, "kit: skin nesting too deep in " + file);
    return;
  }
  for (const SkinNode& node : parent_node.children) {
    if (IsResourceTag(node.name)) {
      // Resources are applied as they are reached, so a class declared between two controls is not
      // yet there when the first one is built.
      ApplyResource(node.element, window_);
      continue;
    }
    if (node.name == "Include") {
      std::string inc_file;
      const Doc doc = LoadDoc(Attr(node.element, "source"), &inc_file);
      // An include that cannot be loaded is skipped, and its siblings are still built.
      if (!doc) continue;
      const SkinNode* root = &doc->root;
      if (root->name == "Window") {
        for (const SkinNode& r : root->children) {
          if (IsResourceTag(r.name)) ApplyResource(r.element, window_);
        }
        root = FirstControlNode(*root);
      }
      // An include costs one level more than a plain element: at depth 3 the included root is
      // built at 4 and its children at 5, where a plain element's children would be at 4.
      if (root && depth + 1 <= kMaxDepth) {
        if (Control* c = BuildElement(*root, inc_file, depth + 1)) parent->Add(c);
      }
      continue;
    }
    if (Control* c = BuildElement(node, file, depth)) parent->Add(c);
  }
}

Box* SkinBuilder::Create(const std::wstring& xml_path, Window* window) {
  window_ = window;
  std::string file;
  const Doc doc = LoadDoc(xml_path, &file);
  if (!doc) return nullptr;
  const SkinNode& root = doc->root;
  if (root.name == "Window") {
    if (window) ApplyWindowAttributes(root.element, window);
    // All of the window's resources are applied before any control is built, wherever they stand
    // among its children.
    for (const SkinNode& child : root.children) {
      if (IsResourceTag(child.name)) ApplyResource(child.element, window);
    }
  }
  const SkinNode* first = FirstControlNode(root);
  if (!first) {
    KitLog(LogLevel::kError, "kit: skin " + file + " has no root control");
    return nullptr;
  }
  Control* control = BuildElement(*first, file, 0);
  Box* box = dynamic_cast<Box*>(control);
  if (!box) {
    KitLog(LogLevel::kError, "kit: root of skin " + file + " is no box");
    delete control;
    return nullptr;
  }
  return box;
}

// The given box takes the place of the skin's root element: it receives that element's attributes
// and children, and the element's tag is not checked. Children already in the box stay, and the
// attributes of a Window root are not applied.
bool SkinBuilder::Fill(const std::wstring& xml_path, Box* box) {
  if (!box) return false;
  window_ = box->GetWindow();
  std::string file;
  const Doc doc = LoadDoc(xml_path, &file);
  if (!doc) return false;
  const SkinNode* root = &doc->root;
  if (root->name == "Window") {
    for (const SkinNode& child : root->children) {
      if (IsResourceTag(child.name)) ApplyResource(child.element, window_);
    }
    root = FirstControlNode(*root);
    if (!root) {
      KitLog(LogLevel::kError, "kit: skin " + file + " has no root control");
      return false;
    }
  }
  ApplyAttributes(box, *root);
  BuildChildren(*root, box, file, 0);
  return true;
}

}  // namespace ui
