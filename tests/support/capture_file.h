// A FILE* that collects what is printed to it, for checking diagnostic lines. A temporary
// file rather than a memory stream, so that the Windows build has it too.
#pragma once

#include <cstdio>
#include <string>

namespace kiv::test {

class CaptureFile {
 public:
  CaptureFile() : file_(std::tmpfile()) {}
  ~CaptureFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  std::FILE* get() { return file_; }
  std::string Text() {
    std::string text;
    if (file_ == nullptr) return text;
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::fseek(file_, start_, SEEK_SET);
    text.resize(static_cast<std::size_t>(end - start_));
    text.resize(std::fread(text.data(), 1, text.size(), file_));
    std::fseek(file_, end, SEEK_SET);
    return text;
  }
  // Takes what was printed so far and starts afresh.
  std::string Take() {
    std::string text = Text();
    if (file_ != nullptr) start_ = std::ftell(file_);
    return text;
  }

 private:
  std::FILE* file_;
  long start_ = 0;
};

}  // namespace kiv::test
