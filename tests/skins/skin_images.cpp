/*
 * Walks a skin's XML depth first and gathers image texts from two sources: attributes written on
 * each element, and those its class hands to a throwaway control tied to the built window. That
 * window must therefore exist before the walk. A text found can then be parsed for its file, which
 * is searched for from the same window's skin folder.
 */
#include "skin_images.h"

#include <tinyxml2.h>

#include <functional>
#include <utility>

#include "platform/kit/control.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/image.h"
#include "platform/kit/window.h"
#include "skin_theme.h"

namespace skins {
namespace {

bool isImageAttribute(const std::string& name) {
  const std::string suffix = "image";
  // The length test comes first, as the subtraction would wrap for a shorter name. For "bkimage",
  // 7 - 5 = 2, so "image" is compared.
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Takes down what the kit hands a control when a class is applied to it.
class AttributeRecorder : public ui::Control {
 public:
  // The base is not called: values are only noted, in order, repeats included.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override { given.emplace_back(name, value); }
  std::vector<std::pair<std::wstring, std::wstring>> given;
};

std::string describe(const tinyxml2::XMLElement& e) {
  const char* name = e.Attribute("name");
  return std::string("<") + e.Name() + (name ? std::string(" name=\"") + name + "\"" : std::string()) + ">";
}

}  // namespace

std::vector<ImageUse> imageUses(const std::string& skin, ui::Window& window) {
  std::vector<ImageUse> uses;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile((Theme::themeFolder() + skin).c_str()) != tinyxml2::XML_SUCCESS) return uses;
  std::function<void(const tinyxml2::XMLElement&)> visit = [&](const tinyxml2::XMLElement& e) {
    for (const tinyxml2::XMLAttribute* a = e.FirstAttribute(); a; a = a->Next()) {
      if (isImageAttribute(a->Name())) {
        uses.push_back({e.GetLineNum(), describe(e), a->Name(), ui::Utf8ToWide(a->Value())});
      }
    }
    if (const char* cls = e.Attribute("class")) {
      AttributeRecorder recorder;
      recorder.SetWindow(&window, nullptr, false);
      recorder.SetClass(ui::Utf8ToWide(cls));
      for (const auto& [name, value] : recorder.given) {
        const std::string attribute = ui::WideToUtf8(name);
        if (isImageAttribute(attribute)) {
          // The line is that of the element using the class, not of the class's definition.
          uses.push_back({e.GetLineNum(), describe(e), attribute + " of class " + cls, value});
        }
      }
    }
    for (const tinyxml2::XMLElement* child = e.FirstChildElement(); child; child = child->NextSiblingElement()) {
      visit(*child);
    }
  };
  visit(*doc.RootElement());
  return uses;
}

bool imageLoads(const std::wstring& imageText, const ui::Window& window) {
  ui::ImageAttribute attribute;
  // Parse runs first because it fills in the file; text it rejects counts as not loading.
  return attribute.Parse(imageText) &&
         ui::GlobalManager::FindImage(attribute.file, window.GetSkinFolderPath()) != nullptr;
}

}  // namespace skins
