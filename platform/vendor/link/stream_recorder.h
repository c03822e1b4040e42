#pragma once
// Keeps a stream's video as it arrived (Annex B units, one after another) in a file, so that
// another decoder can check it.
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace phonelink {

class StreamRecorder {
 public:
  explicit StreamRecorder(const std::filesystem::path& file) : file_(std::fopen(file.c_str(), "wb")) {}
  ~StreamRecorder() {
    if (file_) std::fclose(file_);
  }
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;
  void write(std::string_view unit) {
    if (file_) std::fwrite(unit.data(), 1, unit.size(), file_);
  }

 private:
  std::FILE* file_;
};

}  // namespace phonelink
