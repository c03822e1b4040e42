#include "skin_theme.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

#include "app/control_factory.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window_impl_base.h"

namespace skins {
namespace {

std::string resourceRoot() {
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  return std::string(source ? source : ".") + "/resources/";
}

// A window of the program's kind for one skin: what the program's windows are, with nothing
// of their own behaviour. Rows of a menu, which the program builds one by one into an open menu,
// come with the menu's row tag.
class SkinWindow : public ui::WindowImplBase {
 public:
  SkinWindow(std::wstring folder, std::wstring file, bool menuRows)
      : folder_(std::move(folder)), file_(std::move(file)), menuRows_(menuRows) {}
  std::wstring GetSkinFolder() override { return folder_; }
  std::wstring GetSkinFile() override { return file_; }
  std::wstring GetWindowClassName() const override { return L"SkinCheck"; }
  ui::Control* CreateControl(const std::wstring& tag) override {
    return menuRows_ && tag == L"MenuElement" ? new nim_comp::CMenuElementUI() : nullptr;
  }

 private:
  std::wstring folder_;
  std::wstring file_;
  bool menuRows_;
};

enum class SkinKind { kWindow, kMenu, kMenuRow };

// Menu rows are a tag only the kit's menu knows: a skin holding them is a menu, and one that is
// a row itself is built into an open menu by the program.
SkinKind kindOf(const std::string& skin) {
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile((Theme::themeFolder() + skin).c_str()) != tinyxml2::XML_SUCCESS) return SkinKind::kWindow;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (std::string(root->Name()) == "Window") {
    root = root->FirstChildElement();
    while (root && (std::string(root->Name()) == "Font" || std::string(root->Name()) == "TextColor" ||
                    std::string(root->Name()) == "Class")) {
      root = root->NextSiblingElement();
    }
  }
  if (!root) return SkinKind::kWindow;
  if (std::string(root->Name()) == "MenuElement") return SkinKind::kMenuRow;
  std::function<bool(const tinyxml2::XMLElement&)> hasRows = [&](const tinyxml2::XMLElement& e) {
    if (std::string(e.Name()) == "MenuElement") return true;
    for (const tinyxml2::XMLElement* child = e.FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (hasRows(*child)) return true;
    }
    return false;
  };
  return hasRows(*root) ? SkinKind::kMenu : SkinKind::kWindow;
}

}  // namespace

Theme::Theme() {
  ui::headless::UseHeadlessBackend();
  ui::SetLogHandler([this](ui::LogLevel level, const std::string& line) {
    if (level != ui::LogLevel::kError) return;
    std::lock_guard<std::mutex> guard(errorsLock_);
    errors_.push_back(line);
  });
  ui::GlobalManager::Startup(ui::Utf8ToWide(resourceRoot()), createControl, true, L"themes\\default", L"lang\\zh");
  startErrors_ = takeErrors();
}

Theme::~Theme() {
  for (auto& [skin, built] : built_) {
    if (built.window && built.window->IsWindow()) built.window->DestroyWindow();
  }
  ui_.RunUntilIdle();
  ui::SetLogHandler({});
  ui::GlobalManager::Shutdown();
}

std::string Theme::themeFolder() { return resourceRoot() + "themes/default/"; }

std::vector<std::string> Theme::skinFiles() {
  const std::filesystem::path theme = themeFolder();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(theme)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
    const std::string skin = entry.path().lexically_relative(theme).generic_string();
    if (skin != "global.xml") files.push_back(skin);
  }
  std::sort(files.begin(), files.end());
  return files;
}

const BuiltSkin& Theme::build(const std::string& skin) {
  auto found = built_.find(skin);
  if (found != built_.end()) return found->second;
  // Only what this skin's building logs counts against it.
  takeErrors();
  BuiltSkin built;
  const SkinKind kind = kindOf(skin);
  if (kind == SkinKind::kMenu) {
    auto* menu = new nim_comp::CMenuWnd();
    // A menu that cannot be built has deleted itself.
    if (menu->Init(ui::Utf8ToWide(skin), L"xml", {0, 0})) built.window = menu;
  } else {
    // The program's windows and the menus that hold rows have the top folder as skin folder.
    const std::size_t slash = skin.find('/');
    auto* window = new SkinWindow(ui::Utf8ToWide(skin.substr(0, slash)), ui::Utf8ToWide(skin.substr(slash + 1)),
                                  kind == SkinKind::kMenuRow);
    if (window->Create(nullptr, L"SkinCheck", WS_POPUP, 0)) {
      built.window = window;
    } else {
      delete window;
    }
  }
  ui_.RunUntilIdle();
  built.errors = takeErrors();
  return built_.emplace(skin, std::move(built)).first->second;
}

std::vector<std::string> Theme::takeErrors() {
  std::lock_guard<std::mutex> guard(errorsLock_);
  return std::exchange(errors_, {});
}

}  // namespace skins
