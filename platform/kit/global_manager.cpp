/*
 * Holds the kit's shared resources in one KitState (classes, colours, fonts, pictures, texts) and
 * answers lookups from it. Startup resets that state, sets paths and scale, then reads global.xml
 * and the text table; Shutdown empties it again. A picture request tries the cache, then the
 * pictures decoded ahead, then the disk. State() takes no lock, so its users must keep to one
 * thread or synchronise themselves, while logging has a mutex of its own.
 */
#include "platform/kit/global_manager.h"

#include <glib.h>
#include <tinyxml2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/image.h"
#include "platform/kit/image_prefetch.h"
#include "platform/kit/render.h"
#include "platform/kit/skin_builder.h"

namespace ui {
namespace {

struct KitState {
  std::wstring root;
  std::wstring theme;
  std::wstring language;
  CreateControlCallback factory;
  std::map<std::wstring, std::wstring> classes;
  std::map<std::wstring, UiColor> colors;
  std::map<std::wstring, FontInfo> fonts;
  FontInfo default_font{L"", L"WenQuanYi Micro Hei", 12};
  // Weak references: whoever holds the shared pointer keeps the picture alive. An entry may have
  // expired, and the picture is then loaded again.
  std::map<std::wstring, std::weak_ptr<ImageInfo>> images;
  // Where FindImage found an image text's file (by skin folder, file and scale): its picture is
  // not decoded ahead again while the cache holds it.
  std::map<std::wstring, std::wstring> found_images;
  std::map<std::wstring, std::wstring> strings;
  std::set<std::wstring> missing_ids;
};

// Built on first use, so a lookup before Startup finds empty tables and the default font.
KitState& State() {
  static KitState state;
  return state;
}

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

// Kept outside KitState, so the handler survives the resets in Startup and Shutdown.
LogHandler& Handler() {
  static LogHandler handler;
  return handler;
}

std::wstring WithSeparator(std::wstring path) {
  if (!path.empty() && path.back() != L'/') path += L'/';
  return path;
}

// Takes #RRGGBB, made opaque, or #AARRGGBB: "#102030" gives 0xFF102030. On failure *color stays as
// it was, so callers set their fallback first.
bool ParseHexColor(const std::wstring& text, UiColor* color) {
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != L'#') return false;
  try {
    std::size_t used = 0;
    unsigned long v = std::stoul(text.substr(1), &used, 16);
    // stoul stops quietly at the first character that is not hex: "#12345G" uses 5 of 6 characters
    // and is refused here.
    if (used != text.size() - 1) return false;
    *color = text.size() == 7 ? (0xFF000000u | static_cast<UiColor>(v)) : static_cast<UiColor>(v);
    return true;
  } catch (...) {
    return false;
  }
}

// A file that cannot be loaded is logged and startup goes on with the built-in defaults. A later
// entry with the same name or id replaces the earlier one.
void LoadGlobalXml(const std::filesystem::path& file) {
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS) {
    KitLog(LogLevel::kError, "kit: cannot load global resources " + file.string() + ": " + doc.ErrorStr());
    return;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  for (auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    std::string tag = e->Name();
    auto attr = [e](const char* name) {
      const char* v = e->Attribute(name);
      return v ? Utf8ToWide(v) : std::wstring();
    };
    if (tag == "TextColor") {
      GlobalManager::AddTextColor(attr("name"), attr("value"));
    } else if (tag == "Class") {
      GlobalManager::AddClass(attr("name"), attr("value"));
    } else if (tag == "Font") {
      FontInfo font;
      font.id = attr("id");
      font.name = attr("name");
      font.size = e->IntAttribute("size", 12);
      font.bold = e->BoolAttribute("bold", false);
      font.italic = e->BoolAttribute("italic", false);
      font.underline = e->BoolAttribute("underline", false);
      GlobalManager::AddFont(font, e->BoolAttribute("default", false));
    } else {
      KitLog(LogLevel::kWarning, "kit: unknown element <" + tag + "> in " + file.string());
    }
  }
}

}  // namespace

void SetLogHandler(LogHandler handler) {
  std::lock_guard<std::mutex> guard(LogLock());
  Handler() = std::move(handler);
}

// The handler runs with the lock held, which keeps lines of different threads apart. It must not
// call KitLog or SetLogHandler itself, as std::mutex is not recursive.
void KitLog(LogLevel level, const std::string& line) {
  std::lock_guard<std::mutex> guard(LogLock());
  if (Handler()) {
    Handler()(level, line);
    return;
  }
  const char* tag = level == LogLevel::kError ? "error" : level == LogLevel::kWarning ? "warning" : "info";
  std::fprintf(stderr, "[%s] %s\n", tag, line.c_str());
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  glong n = 0;
  // This GLib variant does not validate, so the text has to be valid UTF-8 already.
  gunichar* chars = g_utf8_to_ucs4_fast(text.c_str(), static_cast<glong>(text.size()), &n);
  for (glong i = 0; i < n; ++i) out.push_back(static_cast<wchar_t>(chars[i]));
  g_free(chars);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    // g_unichar_to_utf8 writes up to 6 bytes and no terminator, hence the append by length.
    char buf[6];
    int len = g_unichar_to_utf8(static_cast<gunichar>(wc), buf);
    out.append(buf, len);
  }
  return out;
}

std::wstring NormalizePath(const std::wstring& path) {
  std::wstring out = path;
  for (auto& c : out) {
    if (c == L'\\') c = L'/';
  }
  return out;
}

bool CreateDirectoryTree(const std::wstring& path) {
  std::error_code ec;
  std::filesystem::path p(WideToUtf8(NormalizePath(path)));
  std::filesystem::create_directories(p, ec);
  // The answer comes from this check because create_directories also returns false when the tree
  // already exists. A plain file at the path gives false.
  return std::filesystem::is_directory(p, ec);
}

void GlobalManager::Startup(const std::wstring& resource_root, const CreateControlCallback& callback,
                            bool adapt_dpi, const std::wstring& theme, const std::wstring& language) {
  KitState& s = State();
  s = KitState();
  s.root = WithSeparator(NormalizePath(resource_root));
  // Both folders are taken relative to the root: root "res" and theme "themes\blue" give
  // "res/themes/blue/".
  s.theme = WithSeparator(s.root + NormalizePath(theme));
  s.language = WithSeparator(s.root + NormalizePath(language));
  s.factory = callback;
  DpiManager::GetInstance()->SetAdaptDPI(adapt_dpi);
  DpiManager::GetInstance()->SetScale(adapt_dpi ? GetBackend().GetDpiPercent() : 100);
  LoadGlobalXml(std::filesystem::path(WideToUtf8(s.theme)) / "global.xml");
  // Labels without a font of their own show the default one.
  PrepareFont(L"");
  MutiLanguage::GetInstance()->LoadStringTable(s.language + L"gdstrings.ini");
}

void GlobalManager::Shutdown() {
  EndTextSetup();
  ForgetPrefetchedImages();
  // Only weak references to pictures go here; a picture still held elsewhere lives on.
  State() = KitState();
}

std::wstring GlobalManager::GetResourceRoot() { return State().root; }
std::wstring GlobalManager::GetResourcePath() { return State().theme; }
std::wstring GlobalManager::GetLanguagePath() { return State().language; }

void GlobalManager::AddClass(const std::wstring& name, const std::wstring& attributes) {
  State().classes[name] = attributes;
}

std::wstring GlobalManager::GetClassAttributes(const std::wstring& name) {
  auto it = State().classes.find(name);
  return it == State().classes.end() ? std::wstring() : it->second;
}

void GlobalManager::AddTextColor(const std::wstring& name, const std::wstring& value) {
  UiColor color = 0;
  if (!ParseHexColor(value, &color)) {
    KitLog(LogLevel::kWarning, "kit: bad colour value '" + WideToUtf8(value) + "' for " + WideToUtf8(name));
    return;
  }
  State().colors[name] = color;
}

void GlobalManager::AddTextColor(const std::wstring& name, UiColor color) { State().colors[name] = color; }

// A "#" value is parsed on the spot, anything else is looked up. Empty, unknown and malformed
// names all give 0, which a caller cannot tell from a colour that is really 0.
UiColor GlobalManager::GetTextColor(const std::wstring& name) {
  if (name.empty()) return 0;
  UiColor color = 0;
  if (name[0] == L'#') {
    ParseHexColor(name, &color);
    return color;
  }
  auto it = State().colors.find(name);
  return it == State().colors.end() ? 0 : it->second;
}

void GlobalManager::AddFont(const FontInfo& font, bool is_default) {
  State().fonts[font.id] = font;
  // The default is a copy: adding the same id again without is_default leaves the default as it
  // was.
  if (is_default) State().default_font = font;
}

// Unknown ids get the default font. The reference points into the shared state, so it must not be
// kept across Startup or Shutdown.
const FontInfo& GlobalManager::GetFont(const std::wstring& id) {
  auto it = State().fonts.find(id);
  return it == State().fonts.end() ? State().default_font : it->second;
}

namespace {

// The scale belongs to the key because a file is loaded for one scale: "a.png" at 150 is
// "a.png@150".
std::wstring ImageKey(const std::wstring& path, int scale) { return path + L"@" + std::to_wstring(scale); }

std::wstring FoundKey(const std::wstring& file, const std::wstring& skin_folder, int scale) {
  return skin_folder + L"|" + file + L"@" + std::to_wstring(scale);
}

std::shared_ptr<ImageInfo> CachedImage(const std::wstring& key) {
  auto it = State().images.find(key);
  return it == State().images.end() ? nullptr : it->second.lock();
}

}  // namespace

// Places to look, in order of preference. "a.png" with skin folder "main" and resource path "/r/"
// gives "/r/main/a.png", then "/r/a.png"; an absolute path is its own only candidate.
std::vector<std::wstring> ImageCandidates(const std::wstring& file, const std::wstring& skin_folder,
                                          const std::wstring& resource_path) {
  const std::wstring path = NormalizePath(file);
  if (!path.empty() && path[0] == L'/') return {path};
  std::vector<std::wstring> candidates;
  if (!skin_folder.empty()) candidates.push_back(resource_path + NormalizePath(skin_folder) + L"/" + path);
  candidates.push_back(resource_path + path);
  return candidates;
}

std::shared_ptr<ImageInfo> GlobalManager::GetImage(const std::wstring& path) {
  int scale = DpiManager::GetInstance()->GetScale();
  std::wstring key = ImageKey(path, scale);
  if (auto image = CachedImage(key)) return image;
  auto image = LoadImageFile(WideToUtf8(path), scale);
  // Failures are not cached, so a later call tries the file again.
  if (image) State().images[key] = image;
  return image;
}

std::shared_ptr<ImageInfo> GlobalManager::FindImage(const std::wstring& file, const std::wstring& skin_folder) {
  KitState& s = State();
  const int scale = DpiManager::GetInstance()->GetScale();
  const std::wstring found_key = FoundKey(file, skin_folder, scale);
  // Found before and still held: thousands of cards show the same few pictures, and looking for
  // each card's files on the disk again cost the frame that first drew them.
  if (auto it = s.found_images.find(found_key); it != s.found_images.end()) {
    if (auto cached = CachedImage(ImageKey(it->second, scale))) return cached;
  }
  PrefetchedImage ahead;
  if (TakePrefetchedImage(file, skin_folder, scale, &ahead)) {
    if (!ahead.errors.empty()) KitLog(LogLevel::kError, ahead.errors);
    // An attempt made ahead that ended without a picture settles this call; the disk is not
    // searched again.
    if (!ahead.image) return nullptr;
    s.found_images[found_key] = ahead.path;
    const std::wstring key = ImageKey(ahead.path, scale);
    // Decoded meanwhile by a control that did not wait for the thread: one picture is kept.
    if (auto cached = CachedImage(key)) return cached;
    s.images[key] = ahead.image;
    return ahead.image;
  }
  for (const auto& candidate : ImageCandidates(file, skin_folder, GetResourcePath())) {
    std::error_code ec;
    if (!std::filesystem::exists(WideToUtf8(candidate), ec)) continue;
    // A file that exists but does not load does not end the search; the next candidate still gets
    // its turn.
    if (auto image = GetImage(candidate)) {
      s.found_images[found_key] = candidate;
      return image;
    }
  }
  return nullptr;
}

void GlobalManager::PrefetchImage(const std::wstring& file, const std::wstring& skin_folder) {
  const int scale = DpiManager::GetInstance()->GetScale();
  const auto& found = State().found_images;
  if (auto it = found.find(FoundKey(file, skin_folder, scale)); it != found.end() && CachedImage(ImageKey(it->second, scale))) {
    return;
  }
  // The ui:: is needed: inside this method the plain name would find the method itself, not the
  // free function.
  ui::PrefetchImage(file, skin_folder, scale);
}

void GlobalManager::RemoveAllImages() {
  ForgetPrefetchedImages();
  // found_images can stay, since its entries count only while CachedImage still yields the
  // picture.
  State().images.clear();
}

Control* GlobalManager::CreateControl(const std::wstring& class_name) {
  return State().factory ? State().factory(class_name) : nullptr;
}

// Only the callback given here reaches the builder; the factory kept by Startup is not passed on.
Box* GlobalManager::CreateBox(const std::wstring& xml_path, const CreateControlCallback& callback) {
  SkinBuilder builder(callback);
  return builder.Create(xml_path, nullptr);
}

bool GlobalManager::FillBox(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback) {
  SkinBuilder builder(callback);
  return builder.Fill(xml_path, box);
}

MutiLanguage* MutiLanguage::GetInstance() {
  static MutiLanguage instance;
  return &instance;
}

bool MutiLanguage::LoadStringTable(const std::wstring& file_path) {
  std::ifstream in(WideToUtf8(NormalizePath(file_path)), std::ios::binary);
  if (!in) {
    KitLog(LogLevel::kError, "kit: cannot open text table " + WideToUtf8(file_path));
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  LoadFromText(ss.str());
  return true;
}

// Adds to the texts already loaded, and a repeated id takes the last value. Blank lines, lines
// starting with ";", "#" or "[", and lines without "=" are skipped.
void MutiLanguage::LoadFromText(const std::string& utf8_text) {
  std::string text = utf8_text;
  // Left in place, the UTF-8 byte order mark would become part of the first line's id.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first "=" splits the line and only the id's end is trimmed: "greet = a=b" gives id
    // "greet" and value " a=b", leading space included.
    std::string id = line.substr(0, eq);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    std::string value = line.substr(eq + 1);
    // "\n" and "\r" in a value are a line feed and a carriage return.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash before any other character stays as it is. There is no escape for the
      // backslash itself, so two of them and an "n" give one backslash and a line feed.
      if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == 'n' || value[i + 1] == 'r')) {
        unescaped += value[i + 1] == 'n' ? '\n' : '\r';
        ++i;
      } else {
        unescaped += value[i];
      }
    }
    State().strings[Utf8ToWide(id)] = Utf8ToWide(unescaped);
  }
}

void MutiLanguage::Clear() {
  State().strings.clear();
  State().missing_ids.clear();
}

std::wstring MutiLanguage::GetStringViaID(const std::wstring& id) {
  auto it = State().strings.find(id);
  if (it != State().strings.end()) return it->second;
  // insert succeeds only the first time, so an id asked for again and again logs one warning until
  // Clear or a state reset.
  if (State().missing_ids.insert(id).second) {
    KitLog(LogLevel::kWarning, "kit: text id not found: " + WideToUtf8(id));
  }
  return std::wstring();
}

DpiManager* DpiManager::GetInstance() {
  static DpiManager instance;
  return &instance;
}

// Scales below 100 are raised to 100. The picture cache is emptied even when the scale stays the
// same, so the next lookups load afresh.
void DpiManager::SetScale(int percent) {
  scale_ = percent < 100 ? 100 : percent;
  GlobalManager::RemoveAllImages();
}

// Division truncates toward zero: 5 at 150 gives 7. Marker lengths must be kept out, as
// DUI_LENGTH_AUTO (-2) would turn into -3.
int DpiManager::ScaleInt(int value) const {
  if (scale_ == 100) return value;
  return value * scale_ / 100;
}

void DpiManager::ScaleSize(UiSize& size) const {
  size.cx = ScaleInt(size.cx);
  size.cy = ScaleInt(size.cy);
}

// Each edge is scaled by itself, so adjoining rectangles still meet, but a width may differ from
// its own scaled value: edges 1 and 4 at 150 become 1 and 6, a width of 5, while ScaleInt(3) is 4.
void DpiManager::ScaleRect(UiRect& rect) const {
  rect.left = ScaleInt(rect.left);
  rect.top = ScaleInt(rect.top);
  rect.right = ScaleInt(rect.right);
  rect.bottom = ScaleInt(rect.bottom);
}

}  // namespace ui
