#include "platform/kit/skin_builder.h"

#include <tinyxml2.h>

#include <sys/stat.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window.h"

namespace ui {
namespace {

std::wstring Attr(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? Utf8ToWide(v) : std::wstring();
}

bool IsResourceTag(const std::string& tag) { return tag == "TextColor" || tag == "Class" || tag == "Font"; }

void ApplyAttributes(Control* control, const tinyxml2::XMLElement* e) {
  // The class first, so that the element's own attributes override it.
  if (const char* cls = e->Attribute("class")) control->SetClass(Utf8ToWide(cls));
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    if (std::string(a->Name()) == "class") continue;
    control->SetAttribute(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
  }
}

void ApplyWindowAttributes(const tinyxml2::XMLElement* root, Window* window) {
  for (const tinyxml2::XMLAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
    std::string name = a->Name();
    std::wstring value = Utf8ToWide(a->Value());
    int v[4] = {0, 0, 0, 0};
    std::swscanf(value.c_str(), L"%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
    UiRect rc{ScaleByDpi(v[0]), ScaleByDpi(v[1]), ScaleByDpi(v[2]), ScaleByDpi(v[3])};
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
    if (window) window->AddWindowColor(Attr(e, "name"), GlobalManager::GetTextColor(Attr(e, "value")));
    else GlobalManager::AddTextColor(Attr(e, "name"), Attr(e, "value"));
  } else if (tag == "Class") {
    if (window) window->AddClass(Attr(e, "name"), Attr(e, "value"));
    else GlobalManager::AddClass(Attr(e, "name"), Attr(e, "value"));
  } else if (tag == "Font") {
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

using Doc = std::shared_ptr<const tinyxml2::XMLDocument>;

// A skin file as parsed, with the size and time it had then.
struct ParsedSkin {
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  Doc doc;
};

// Cards and rows fill thousands of boxes from a handful of files: each file is parsed once and
// every box is built from its tree. A file whose size or time has changed since is parsed
// anew. Boxes are built on the UI thread, but tests build them from several; hence the lock.
Doc LoadDoc(const std::wstring& xml_path, std::string* file) {
  static std::mutex mutex;
  static std::unordered_map<std::string, ParsedSkin> parsed;
  *file = WideToUtf8(SkinBuilder::ResolveSkinPath(xml_path));
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    KitLog(LogLevel::kError, "kit: skin file not found: " + *file);
    return nullptr;
  }
  const std::int64_t size = info.st_size;
  const std::int64_t modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  {
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = parsed.find(*file);
    if (found != parsed.end() && found->second.size == size && found->second.modifiedNs == modifiedNs) {
      return found->second.doc;
    }
  }
  auto doc = std::make_shared<tinyxml2::XMLDocument>();
  if (doc->LoadFile(file->c_str()) != tinyxml2::XML_SUCCESS || !doc->RootElement()) {
    KitLog(LogLevel::kError, "kit: malformed skin " + *file + ": " + doc->ErrorStr());
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(mutex);
  parsed[*file] = {size, modifiedNs, doc};
  return doc;
}

// The element holding the skin's controls: the Window element, or the document itself.
const tinyxml2::XMLElement* FirstControlElement(const tinyxml2::XMLElement* root) {
  if (std::string(root->Name()) != "Window") return root;
  for (auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!IsResourceTag(e->Name())) return e;
  }
  return nullptr;
}

}  // namespace

std::wstring SkinBuilder::ResolveSkinPath(const std::wstring& xml_path) {
  std::wstring path = NormalizePath(xml_path);
  if (!path.empty() && path[0] == L'/') return path;
  return GlobalManager::GetResourcePath() + path;
}

Control* SkinBuilder::CreateBuiltinControl(const std::wstring& tag) {
  if (tag == L"Control") return new Control();
  if (tag == L"Box") return new Box();
  if (tag == L"HBox") return new HBox();
  if (tag == L"VBox") return new VBox();
  if (tag == L"TabBox") return new TabBox();
  if (tag == L"ScrollableBox") return new ScrollableBox();
  if (tag == L"VScrollableBox") return new ScrollableBox(new VLayout());
  if (tag == L"HScrollableBox") return new ScrollableBox(new HLayout());
  if (tag == L"TileBox") return new TileBox();
  if (tag == L"ListBox" || tag == L"VListBox") return new ListBox();
  if (tag == L"ListContainerElement") return new ListContainerElement();
  if (tag == L"TreeView") return new TreeView();
  if (tag == L"TreeNode") return new TreeNode();
  if (tag == L"Label") return new Label();
  if (tag == L"Button") return new Button();
  if (tag == L"ButtonBox") return new ButtonBox();
  if (tag == L"CheckBox") return new CheckBox();
  if (tag == L"CheckBoxBox") return new CheckBoxBox();
  if (tag == L"Option") return new Option();
  if (tag == L"OptionBox") return new OptionBox();
  if (tag == L"RichEdit") return new RichEdit();
  if (tag == L"Combo") return new Combo();
  if (tag == L"Progress") return new Progress();
  if (tag == L"Slider") return new Slider();
  return nullptr;
}

Control* SkinBuilder::CreateControl(const std::wstring& tag) {
  if (callback_) {
    if (Control* c = callback_(tag)) return c;
  }
  if (Control* c = GlobalManager::CreateControl(tag)) return c;
  return CreateBuiltinControl(tag);
}

Control* SkinBuilder::BuildElement(const tinyxml2::XMLElement* e, const std::string& file, int depth) {
  std::wstring tag = Utf8ToWide(e->Name());
  Control* control = CreateControl(tag);
  if (!control) {
    KitLog(LogLevel::kError, "kit: unknown control <" + WideToUtf8(tag) + "> in " + file + " line " +
                                 std::to_string(e->GetLineNum()) + "; a plain control stands in");
    control = new Control();
    ApplyAttributes(control, e);
    return control;
  }
  ApplyAttributes(control, e);
  if (Box* box = dynamic_cast<Box*>(control)) {
    BuildChildren(e, box, file, depth + 1);
  } else if (e->FirstChildElement()) {
    KitLog(LogLevel::kWarning, "kit: <" + WideToUtf8(tag) + "> in " + file + " holds no children; ignored");
  }
  return control;
}

void SkinBuilder::BuildChildren(const tinyxml2::XMLElement* parent_el, Box* parent, const std::string& file,
                                int depth) {
  if (depth > kMaxDepth) {
    KitLog(LogLevel::kError, "kit: skin nesting too deep in " + file);
    return;
  }
  for (auto* e = parent_el->FirstChildElement(); e; e = e->NextSiblingElement()) {
    std::string tag = e->Name();
    if (IsResourceTag(tag)) {
      ApplyResource(e, window_);
      continue;
    }
    if (tag == "Include") {
      std::string inc_file;
      const Doc doc = LoadDoc(Attr(e, "source"), &inc_file);
      if (!doc) continue;
      const tinyxml2::XMLElement* root = doc->RootElement();
      if (std::string(root->Name()) == "Window") {
        for (auto* r = root->FirstChildElement(); r; r = r->NextSiblingElement()) {
          if (IsResourceTag(r->Name())) ApplyResource(r, window_);
        }
        root = FirstControlElement(root);
      }
      if (root && depth + 1 <= kMaxDepth) {
        if (Control* c = BuildElement(root, inc_file, depth + 1)) parent->Add(c);
      }
      continue;
    }
    if (Control* c = BuildElement(e, file, depth)) parent->Add(c);
  }
}

Box* SkinBuilder::Create(const std::wstring& xml_path, Window* window) {
  window_ = window;
  std::string file;
  const Doc doc = LoadDoc(xml_path, &file);
  if (!doc) return nullptr;
  const tinyxml2::XMLElement* root = doc->RootElement();
  if (std::string(root->Name()) == "Window") {
    if (window) ApplyWindowAttributes(root, window);
    for (auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
      if (IsResourceTag(e->Name())) ApplyResource(e, window);
    }
  }
  const tinyxml2::XMLElement* first = FirstControlElement(root);
  if (!first) {
    KitLog(LogLevel::kError, "kit: skin " + file + " has no root control");
    return nullptr;
  }
  Control* control = BuildElement(first, file, 0);
  Box* box = dynamic_cast<Box*>(control);
  if (!box) {
    KitLog(LogLevel::kError, "kit: root of skin " + file + " is no box");
    delete control;
    return nullptr;
  }
  return box;
}

bool SkinBuilder::Fill(const std::wstring& xml_path, Box* box) {
  if (!box) return false;
  window_ = box->GetWindow();
  std::string file;
  const Doc doc = LoadDoc(xml_path, &file);
  if (!doc) return false;
  const tinyxml2::XMLElement* root = doc->RootElement();
  if (std::string(root->Name()) == "Window") {
    for (auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
      if (IsResourceTag(e->Name())) ApplyResource(e, window_);
    }
    root = FirstControlElement(root);
    if (!root) {
      KitLog(LogLevel::kError, "kit: skin " + file + " has no root control");
      return false;
    }
  }
  ApplyAttributes(box, root);
  BuildChildren(root, box, file, 0);
  return true;
}

}  // namespace ui
