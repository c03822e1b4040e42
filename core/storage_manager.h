#pragma once
// Persistent settings by key in "UserDefault.xml" of the data folder: root "userDefaultRoot",
// one child element per key. Every write rewrites the file at once, and every read looks at the
// file: the values parsed from it are kept and used again only while one stat finds the same
// file (device, inode, size, modification and change times), so a value written anywhere (this
// store, another one, another process, a person's editor) is seen by the next read anywhere. A
// file modified less than a second ago is parsed again at each read, since a write in place
// within one step of the file system's clock may leave all of those the same.
//
// Thread safety: writes (read-modify-write of the whole file) are serialised by one lock and
// replace the file atomically (a temporary file renamed over it), so reads never see a
// half-written file; the kept values are swapped whole under a lock of their own, held only to
// look at or replace them. The file is owner-only (0600) since it holds the login token.
// A write that cannot reach the disk (full, read-only) keeps the old file, logs its cause and
// tells it to the caller, whose window says it when a person asked for the change.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/write_failure.h"

class StorageManager {
 public:
  // The process-wide store over AppEnvironment::dataDir() + "UserDefault.xml".
  static StorageManager& instance();

  // A store over the given file; creates it with an empty root when nothing exists there.
  explicit StorageManager(std::filesystem::path file);
  virtual ~StorageManager() = default;
  StorageManager(const StorageManager&) = delete;
  StorageManager& operator=(const StorageManager&) = delete;

  // A missing key or an element without content gives the default. getBool is true only for
  // the text "true"; getInt and getDouble read the leading number (0 when there is none).
  virtual bool getBool(const std::string& key, bool defaultValue);
  virtual int getInt(const std::string& key, int defaultValue);
  virtual float getFloat(const std::string& key, float defaultValue);
  virtual double getDouble(const std::string& key, double defaultValue);
  virtual std::string getString(const std::string& key, const std::string& defaultValue);
  virtual WriteFailure setBool(const std::string& key, bool value);
  virtual WriteFailure setInt(const std::string& key, int value);
  virtual WriteFailure setFloat(const std::string& key, float value);
  virtual WriteFailure setDouble(const std::string& key, double value);
  virtual WriteFailure setString(const std::string& key, const std::string& value);
  // Every write is already on disk.
  virtual void flush();
  virtual WriteFailure deleteKey(const std::string& key);

  // Whole 64-bit integers (the user id); a value written by setInt reads back unchanged.
  std::int64_t getInt64(const std::string& key, std::int64_t defaultValue);
  WriteFailure setInt64(const std::string& key, std::int64_t value);

  // Writes of this store that failed so far, and the cause of the latest: a window whose change
  // is written by another window's code compares the count around the change to tell it.
  std::uint64_t failedWrites() const { return failedWrites_.load(); }
  WriteFailure lastFailure() const { return lastFailure_.load(); }
  // The cause of the latest failed write that no window has told a person of yet, which is then
  // told (kNone when every failure so far is): whichever of the window a person changed
  // something in and the program's watch over that person's input comes first tells it, once.
  WriteFailure tellFailure();

  const std::filesystem::path& filePath() const { return file_; }
  // Where a file that does not parse is kept before a fresh one replaces it.
  std::filesystem::path badFilePath() const;

 private:
  struct Snapshot;
  // The values of the file as it is now: the kept ones when the file has not changed since.
  std::shared_ptr<const Snapshot> currentSnapshot() const;
  void dropSnapshot();
  bool readText(const std::string& key, std::string& text) const;
  WriteFailure noted(WriteFailure failure);

  const std::filesystem::path file_;
  std::mutex writeMutex_;  // serialises every change of the file
  mutable std::mutex cacheMutex_;  // guards cache_ only: no file is read or written under it
  mutable std::shared_ptr<const Snapshot> cache_;
  std::atomic<std::uint64_t> failedWrites_{0};
  std::atomic<WriteFailure> lastFailure_{WriteFailure::kNone};
  std::atomic<std::uint64_t> toldWrites_{0};  // failedWrites_ as of the latest failure told
};
