// A FILE* that collects what is printed to it, for checking diagnostic lines.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kiv::test {

class CaptureFile {
 public:
  CaptureFile() : file_(open_memstream(&data_, &size_)) {}
  ~CaptureFile() {
    std::fclose(file_);
    std::free(data_);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  std::FILE* get() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }
  // Takes what was printed so far and starts afresh.
  std::string Take() {
    std::string text = Text();
    std::rewind(file_);
    std::fflush(file_);
    size_ = 0;
    return text;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace kiv::test
