/*
 * Gives each test a private folder tree and short helpers to read, write and parse files in it by
 * name.
 */
#pragma once
// A fresh logs folder under the system's temporary folder, removed with everything in it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "telemetry/key_value_text.h"

class TempLogs {
 public:
  TempLogs() {
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kavo_telemetry_XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // Only the root exists at this point; write() creates the logs folder when first needed.
    logs_ = root_ / "razavarireva" / "logs";
  }
  ~TempLogs() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& logs() const { return logs_; }
  std::filesystem::path file(const std::string& name) const { return logs_ / name; }

  // A missing file reads as empty text, so use exists() to tell the two apart.
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(logs_);
    std::ofstream(file(name), std::ios::binary) << text;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
  kavo::telemetry::KeyValueMap values(const std::string& name) const {
    return kavo::telemetry::parseKeyValueText(read(name));
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path logs_;
};
