// A set of bytes, for scanning values for the bytes they must not hold or
// that are escaped.
#pragma once

#include <array>
#include <string_view>

// A set of bytes, looked up by one table access: values are scanned for the
// bytes they must not hold, or that are escaped, in a single pass.
class ByteSet {
  public:
    // The bytes of the text, and with controls, 0x00 to 0x1F and 0x7F.
    ByteSet(std::string_view bytes, bool controls) {
        for (const char c : bytes) {
            members_[static_cast<unsigned char>(c)] = 1;
        }
        if (controls) {
            for (int c = 0; c < 0x20; ++c) {
                members_[c] = 1;
            }
            members_[0x7f] = 1;
        }
    }

    // The position of the first member in value at or after from, or npos.
    // Values seldom hold a member: eight bytes at a time are tested with one
    // branch, and only the eight that hold one are searched byte by byte.
    size_t findIn(std::string_view value, size_t from = 0) const {
        const auto* const bytes = reinterpret_cast<const unsigned char*>(value.data());
        size_t i = from;
        for (; i + 8 <= value.size(); i += 8) {
            const unsigned char* const p = bytes + i;
            if ((members_[p[0]] | members_[p[1]] | members_[p[2]] | members_[p[3]] |
                 members_[p[4]] | members_[p[5]] | members_[p[6]] | members_[p[7]]) != 0) {
                break;
            }
        }
        for (; i < value.size(); ++i) {
            if (members_[bytes[i]] != 0) {
                return i;
            }
        }
        return std::string_view::npos;
    }

  private:
    std::array<unsigned char, 256> members_{};
};
