#include "core/storage_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/app_environment.h"

namespace {

constexpr const char* kRootName = "userDefaultRoot";

struct LoadedDocument {
  tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
  tinyxml2::XMLElement* root = nullptr;
  tinyxml2::XMLElement* element = nullptr;
  bool unparsable = false;  // the file had content that is not XML
};

// Reads and parses the whole file, makes a root when there is none and finds the first element
// named key (byte-wise).
void loadDocument(const std::filesystem::path& file, const std::string& key, LoadedDocument& loaded) {
  std::ifstream in(file, std::ios::binary);
  std::string content;
  if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!content.empty() && loaded.doc.Parse(content.data(), content.size()) != tinyxml2::XML_SUCCESS) {
    loaded.doc.Clear();
    loaded.unparsable = true;
  }
  loaded.root = loaded.doc.FirstChildElement();
  if (!loaded.root) {
    if (loaded.doc.NoChildren()) loaded.doc.InsertEndChild(loaded.doc.NewDeclaration());
    loaded.root = loaded.doc.NewElement(kRootName);
    loaded.doc.InsertEndChild(loaded.root);
  }
  for (auto* child = loaded.root->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (key == child->Name()) {
      loaded.element = child;
      break;
    }
  }
}

// Writes the document to a temporary file beside the target (0600) and renames it over the
// target, so a crash mid-write leaves the old file whole.
bool saveDocument(const std::filesystem::path& file, tinyxml2::XMLDocument& doc) {
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  const std::string text(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path temp =
      file.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

StorageManager& StorageManager::instance() {
  static StorageManager store(AppEnvironment::instance().dataDir() / "UserDefault.xml");
  return store;
}

StorageManager::StorageManager(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code ec;
  if (std::filesystem::exists(file_, ec)) return;
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  doc.InsertEndChild(doc.NewElement(kRootName));
  std::lock_guard<std::mutex> lock(writeMutex_);
  saveDocument(file_, doc);  // a missing data folder is not an error: the next write retries
}

std::filesystem::path StorageManager::badFilePath() const { return file_.string() + ".bad"; }

bool StorageManager::readText(const std::string& key, std::string& text) const {
  LoadedDocument loaded;
  loadDocument(file_, key, loaded);
  if (!loaded.element) return false;
  const tinyxml2::XMLNode* first = loaded.element->FirstChild();
  if (!first || !first->Value()) return false;
  text = first->Value();
  return true;
}

bool StorageManager::getBool(const std::string& key, bool defaultValue) {
  std::string text;
  return readText(key, text) ? text == "true" : defaultValue;
}

int StorageManager::getInt(const std::string& key, int defaultValue) {
  std::string text;
  return readText(key, text) ? static_cast<int>(std::strtol(text.c_str(), nullptr, 10)) : defaultValue;
}

std::int64_t StorageManager::getInt64(const std::string& key, std::int64_t defaultValue) {
  std::string text;
  return readText(key, text) ? static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10)) : defaultValue;
}

float StorageManager::getFloat(const std::string& key, float defaultValue) {
  return static_cast<float>(getDouble(key, defaultValue));
}

double StorageManager::getDouble(const std::string& key, double defaultValue) {
  std::string text;
  return readText(key, text) ? std::atof(text.c_str()) : defaultValue;
}

std::string StorageManager::getString(const std::string& key, const std::string& defaultValue) {
  std::string text;
  return readText(key, text) ? text : defaultValue;
}

void StorageManager::setBool(const std::string& key, bool value) { setString(key, value ? "true" : "false"); }

void StorageManager::setInt(const std::string& key, int value) { setString(key, std::to_string(value)); }

void StorageManager::setInt64(const std::string& key, std::int64_t value) { setString(key, std::to_string(value)); }

void StorageManager::setFloat(const std::string& key, float value) { setDouble(key, value); }

void StorageManager::setDouble(const std::string& key, double value) {
  char buffer[50];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  setString(key, buffer);
}

void StorageManager::setString(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  LoadedDocument loaded;
  loadDocument(file_, key, loaded);
  if (loaded.unparsable) {
    // Keep what could not be read for inspection instead of losing it to the fresh file.
    std::error_code ec;
    std::filesystem::copy_file(file_, badFilePath(), std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (loaded.element) {
    if (auto* first = loaded.element->FirstChild()) {
      first->SetValue(value.c_str());
    } else {
      loaded.element->InsertEndChild(loaded.doc.NewText(value.c_str()));
    }
  } else {
    auto* element = loaded.doc.NewElement(key.c_str());
    element->InsertEndChild(loaded.doc.NewText(value.c_str()));
    loaded.root->InsertEndChild(element);
  }
  saveDocument(file_, loaded.doc);
}

void StorageManager::flush() {}

void StorageManager::deleteKey(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    LoadedDocument loaded;
    loadDocument(file_, key, loaded);
    if (loaded.element) {
      loaded.root->DeleteChild(loaded.element);
      saveDocument(file_, loaded.doc);
    }
  }
  flush();
}
