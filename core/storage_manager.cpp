#include "core/storage_manager.h"

#include <tinyxml2.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/app_environment.h"
#include "core/log.h"
#include "platform/win/atomic_file.h"

namespace {

constexpr const char* kRootName = "userDefaultRoot";

struct LoadedDocument {
  tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
  tinyxml2::XMLElement* root = nullptr;
  tinyxml2::XMLElement* element = nullptr;
  bool unparsable = false;  // the file had content that is not XML
};

// Reads and parses the whole file and makes a root when there is none.
void parseDocument(const std::filesystem::path& file, LoadedDocument& loaded) {
  // Read through the stream, not its buffer: a file that opens but cannot be read (a read
  // error, a folder in its place) then ends the text instead of throwing.
  std::ifstream in(file, std::ios::binary);
  std::string content;
  char chunk[16 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) content.append(chunk, static_cast<std::size_t>(in.gcount()));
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
}

// parseDocument, then the first element named key (byte-wise).
void loadDocument(const std::filesystem::path& file, const std::string& key, LoadedDocument& loaded) {
  parseDocument(file, loaded);
  for (auto* child = loaded.root->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (key == child->Name()) {
      loaded.element = child;
      break;
    }
  }
}

std::int64_t timeNs(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A file's times come from a clock that may advance in steps (a kernel tick, a whole second on
// some file systems), so a write in place within the step of the last one can leave every field
// of the file's identity as it was. Once a step of this length has passed since the file's
// modification time, any later write gives it another one.
constexpr std::int64_t kSettleNs = 1'000'000'000;

// Replaces the file as a whole (0600), so a full disk or a crash mid-write leaves the old file
// whole; a failure is logged with its cause, since most writes have no window to tell.
WriteFailure saveDocument(const std::filesystem::path& file, tinyxml2::XMLDocument& doc, const std::string& key) {
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  const std::string_view text(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
  int error = 0;
  if (writeFileAtomically(file, text, &error) == FileWriteResult::kOk) return WriteFailure::kNone;
  const WriteFailure failure = writeFailureOfErrno(error);
  kavo::error("StorageManager write failed key={} reason={} errno={}", key, writeFailureName(failure), error);
  return failure;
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
  saveDocument(file_, doc, {});  // a missing data folder is not an error: the next write retries
}

std::filesystem::path StorageManager::badFilePath() const { return file_.string() + ".bad"; }

// The text of the first element of each name (byte-wise), none for one without content, as
// parsed from the file that had the identity.
struct StorageManager::Snapshot {
  // What one stat tells of the file: a write of any StorageManager replaces the file (a new
  // inode and times), a write in place changes its size or times, a change of its permissions
  // its change time.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const Identity&) const = default;
  };
  static Identity identityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, timeNs(info.st_mtim), timeNs(info.st_ctim)};
  }
  bool settled() const {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - identity.modifiedNs >= kSettleNs;
  }

  Identity identity;
  std::unordered_map<std::string, std::optional<std::string>> texts;
};

std::shared_ptr<const StorageManager::Snapshot> StorageManager::currentSnapshot() const {
  struct stat info {};
  const bool known = ::stat(file_.c_str(), &info) == 0;
  const Snapshot::Identity identity = known ? Snapshot::identityOf(info) : Snapshot::Identity{};
  if (known) {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (cache_ && cache_->identity == identity) return cache_;
  }
  // Read after the stat, so that what is kept is never older than the identity it is kept under.
  auto fresh = std::make_shared<Snapshot>();
  fresh->identity = identity;
  LoadedDocument loaded;
  parseDocument(file_, loaded);
  for (auto* child = loaded.root->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const tinyxml2::XMLNode* first = child->FirstChild();
    std::optional<std::string> text;
    if (first && first->Value()) text = first->Value();
    fresh->texts.try_emplace(child->Name(), std::move(text));
  }
  if (known && fresh->settled()) {
    std::shared_ptr<const Snapshot> replaced;  // freed after the lock
    std::lock_guard<std::mutex> lock(cacheMutex_);
    replaced = std::exchange(cache_, fresh);
  }
  return fresh;
}

// After a write of this store, whether it reached the disk or not: the next read then parses
// whatever file is there, without resting on the new file's identity differing from the old.
void StorageManager::dropSnapshot() {
  std::shared_ptr<const Snapshot> dropped;  // freed after the lock
  std::lock_guard<std::mutex> lock(cacheMutex_);
  dropped = std::exchange(cache_, nullptr);
}

bool StorageManager::readText(const std::string& key, std::string& text) const {
  const std::shared_ptr<const Snapshot> snapshot = currentSnapshot();
  const auto found = snapshot->texts.find(key);
  if (found == snapshot->texts.end() || !found->second) return false;
  text = *found->second;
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

WriteFailure StorageManager::setBool(const std::string& key, bool value) { return setString(key, value ? "true" : "false"); }

WriteFailure StorageManager::setInt(const std::string& key, int value) { return setString(key, std::to_string(value)); }

WriteFailure StorageManager::setInt64(const std::string& key, std::int64_t value) { return setString(key, std::to_string(value)); }

WriteFailure StorageManager::setFloat(const std::string& key, float value) { return setDouble(key, value); }

WriteFailure StorageManager::setDouble(const std::string& key, double value) {
  char buffer[50];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  return setString(key, buffer);
}

WriteFailure StorageManager::setString(const std::string& key, const std::string& value) {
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
  const WriteFailure failure = noted(saveDocument(file_, loaded.doc, key));
  dropSnapshot();
  return failure;
}

WriteFailure StorageManager::noted(WriteFailure failure) {
  if (failure != WriteFailure::kNone) {
    lastFailure_.store(failure);
    failedWrites_.fetch_add(1);
  }
  return failure;
}

WriteFailure StorageManager::tellFailure() {
  const std::uint64_t failed = failedWrites_.load();
  return toldWrites_.exchange(failed) == failed ? WriteFailure::kNone : lastFailure_.load();
}

void StorageManager::flush() {}

WriteFailure StorageManager::deleteKey(const std::string& key) {
  WriteFailure failure = WriteFailure::kNone;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    LoadedDocument loaded;
    loadDocument(file_, key, loaded);
    if (loaded.element) {
      loaded.root->DeleteChild(loaded.element);
      failure = noted(saveDocument(file_, loaded.doc, key));
      dropSnapshot();
    }
  }
  flush();
  return failure;
}
