// Formatted pieces appended to a fixed buffer: what does not fit is cut, and the text
// stays terminated. Nothing is allocated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <span>

namespace kiv {

class TextAppender {
 public:
  explicit TextAppender(std::span<char> buffer) : buffer_(buffer) {
    if (!buffer_.empty()) buffer_[0] = '\0';
  }

  template <typename... Values>
  void Add(const char* format, Values... values) {
    if (used_ + 1 >= buffer_.size()) return;
    const int written =
        std::snprintf(buffer_.data() + used_, buffer_.size() - used_, format, values...);
    if (written > 0)
      used_ = std::min(buffer_.size() - 1, used_ + static_cast<std::size_t>(written));
  }

  std::size_t Length() const { return used_; }

 private:
  std::span<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace kiv
