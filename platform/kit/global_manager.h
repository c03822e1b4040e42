#pragma once
// Process-wide state of the kit: resource folders, theme resources from the global file
// (colours, fonts, classes), the text table, DPI scaling, the image cache, the program's
// control factory, and skin building. UI thread only, unless a function says otherwise.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/ui_types.h"

namespace ui {

class Box;
class Control;
class ImageInfo;
class Window;

// The program's factory for its own skin tags; nullptr when the tag is not the program's.
using CreateControlCallback = std::function<Control*(const std::wstring& class_name)>;

struct FontInfo {
  std::wstring id;
  std::wstring name;  // family
  int size = 12;      // pixels at 100%
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

class GlobalManager {
 public:
  // Starts the kit: resource root (absolute, backslashes allowed), the control factory, DPI
  // adaptation, the theme folder and the language folder below the root. Loads the theme's
  // "global.xml" and the language's "gdstrings.ini". Safe to call again (tests).
  static void Startup(const std::wstring& resource_root, const CreateControlCallback& callback,
                      bool adapt_dpi, const std::wstring& theme = L"themes\\default",
                      const std::wstring& language = L"lang\\zh");
  static void Shutdown();

  // The resource root, and the theme folder where skins and images are (with a trailing
  // separator).
  static std::wstring GetResourceRoot();
  static std::wstring GetResourcePath();
  static std::wstring GetLanguagePath();

  // Theme resources; the window's own tables are asked first by the controls.
  static void AddClass(const std::wstring& name, const std::wstring& attributes);
  static std::wstring GetClassAttributes(const std::wstring& name);
  static void AddTextColor(const std::wstring& name, const std::wstring& value);
  static void AddTextColor(const std::wstring& name, UiColor color);
  // A colour name or "#AARRGGBB"/"#RRGGBB"; 0 when unknown.
  static UiColor GetTextColor(const std::wstring& name);
  static void AddFont(const FontInfo& font, bool is_default = false);
  // The font of that id, or the default font.
  static const FontInfo& GetFont(const std::wstring& id);

  // Decoded image of a resolved path, shared and cached; nullptr when it cannot be loaded.
  static std::shared_ptr<ImageInfo> GetImage(const std::wstring& path);
  // The picture an image text's file names, looked up as a control of a window with that skin
  // folder finds it: relative paths in the skin folder first, then in the theme folder. nullptr
  // when no candidate loads.
  static std::shared_ptr<ImageInfo> FindImage(const std::wstring& file, const std::wstring& skin_folder);
  // Has the picture FindImage would find decoded ahead, unless it is in the cache already.
  static void PrefetchImage(const std::wstring& file, const std::wstring& skin_folder);
  static void RemoveAllImages();

  // The program's factory, then nothing: the builder falls back to the kit's own classes.
  static Control* CreateControl(const std::wstring& class_name);
  // Builds the control tree of a skin file (relative to the theme folder, or absolute) into
  // a new box. callback is asked for unknown tags before the global factory.
  static Box* CreateBox(const std::wstring& xml_path, const CreateControlCallback& callback = {});
  // Builds the skin's tree into an existing box (its attributes are applied to the box, its
  // children added to it). False when the skin cannot be built.
  static bool FillBox(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback = {});
  static bool FillBoxWithCache(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback = {}) {
    return FillBox(box, xml_path, callback);
  }
};

// The text table of the language ("gdstrings.ini": lines id=text).
class MutiLanguage {
 public:
  static MutiLanguage* GetInstance();
  bool LoadStringTable(const std::wstring& file_path);
  void LoadFromText(const std::string& utf8_text);
  void Clear();
  // The text of an id; an empty text (and one log line per id) when the table lacks it.
  std::wstring GetStringViaID(const std::wstring& id);
};

// DPI scaling. With adaptation on the scale follows the backend; otherwise it stays 100.
class DpiManager {
 public:
  static DpiManager* GetInstance();
  int GetScale() const { return scale_; }
  void SetScale(int percent);
  bool IsAdaptDPI() const { return adapt_; }
  void SetAdaptDPI(bool adapt) { adapt_ = adapt; }
  int ScaleInt(int value) const;
  void ScaleSize(UiSize& size) const;
  void ScaleRect(UiRect& rect) const;

 private:
  int scale_ = 100;
  bool adapt_ = false;
};

inline int ScaleByDpi(int value) { return DpiManager::GetInstance()->ScaleInt(value); }

// Text conversion and paths used across the kit.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// Turns backslashes into the native separator.
std::wstring NormalizePath(const std::wstring& path);
// The paths an image text's file may name, in the order FindImage tries them. Any thread.
std::vector<std::wstring> ImageCandidates(const std::wstring& file, const std::wstring& skin_folder,
                                          const std::wstring& resource_path);
// Creates a folder and its missing parents; an existing folder counts as success.
bool CreateDirectoryTree(const std::wstring& path);

// Kit diagnostics (bad skins, missing images, unknown ids). The program may route them into
// its own log; by default they go to stderr. Any thread.
enum class LogLevel { kInfo, kWarning, kError };
using LogHandler = std::function<void(LogLevel level, const std::string& line)>;
void SetLogHandler(LogHandler handler);
void KitLog(LogLevel level, const std::string& line);

}  // namespace ui
