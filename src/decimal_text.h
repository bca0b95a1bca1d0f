// Numbers written in decimal without allocating.
#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>

// A number in decimal, in a buffer of its own.
class DecimalText {
  public:
    template <typename Number> explicit DecimalText(Number n) {
        size_ =
            static_cast<size_t>(std::to_chars(digits_, digits_ + sizeof digits_, n).ptr - digits_);
    }
    std::string_view text() const { return std::string_view(digits_, size_); }

  private:
    char digits_[24];
    size_t size_;
};
