// Writing a line of many small pieces without a call a piece.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Writes text at the end of a line through a pointer, so that a line of many
// small pieces costs no call a piece. Room for the text expected is made at
// once; every write still checks the room left and makes more when it runs
// out, so the estimate only sets the speed. The line is cut to what was
// written when the cursor goes. Nothing else may change the line meanwhile.
class LineCursor {
  public:
    LineCursor(std::string& line, size_t expected) : line_(line), used_(line.size()) {
        line_.resize(used_ + expected);
    }
    ~LineCursor() { line_.resize(used_); }
    LineCursor(const LineCursor&) = delete;
    LineCursor& operator=(const LineCursor&) = delete;

    void add(std::string_view text) {
        std::char_traits<char>::copy(room(text.size()), text.data(), text.size());
    }
    void add(char c) { *room(1) = c; }

    // Takes back the last count characters written.
    void takeBack(size_t count) { used_ -= count; }

  private:
    // The place of the next size characters, counted as written.
    char* room(size_t size) {
        if (size > line_.size() - used_) {
            grow(size);
        }
        char* const at = &line_[used_];
        used_ += size;
        return at;
    }

    // Makes room for size more characters; kept out of line, so that the
    // writes, which seldom need it, stay small enough to be inlined.
    __attribute__((noinline)) void grow(size_t size) {
        line_.resize(std::max(2 * line_.size(), used_ + size));
    }

    std::string& line_;
    size_t used_; // the size of the line written so far
};
