// The text that legacy and unified rule records view, and loading a legacy
// rule file into it whole.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Owns the text that legacy and unified rule records view: the content of
// each legacy rule file, mapped or read into one buffer a file, and the
// values that cleaning changed. Buffers and mappings never move and are
// freed only with this object (moving the object moves none of them), so a
// record's text stays valid for as long as the RuleText it came from: the
// conversion keeps one for each legacy file for its whole length, declared
// before its record lists.
class RuleText {
  public:
    // Room for size bytes, left uninitialised, that stays where it is.
    // Throws std::bad_alloc when there is no memory.
    char* allocate(size_t size);
    // The first size bytes of the open file, mapped read-only with every
    // page read in, and kept mapped here; null when the file cannot be
    // mapped or a page cannot be read. The file must not be shortened while
    // it is mapped: a page beyond its new end would end the program with
    // SIGBUS. Only files of the conversion's own work tree are mapped, which
    // no other user can reach and no process writes once tar has ended.
    const char* map(int fd, size_t size);

  private:
    struct Free {
        void operator()(char* buffer) const;
    };
    struct Unmap {
        size_t size;
        void operator()(const char* start) const;
    };
    std::vector<std::unique_ptr<char, Free>> buffers_;
    std::vector<std::unique_ptr<const char, Unmap>> mappings_;
};

// The content of a file, whole, in a RuleText.
struct FileContent {
    const char* data = nullptr;
    size_t size = 0;
    bool failed = false;   // a read error, or an interrupting signal
    bool tooLarge = false; // more than the limit came; size tells how much
    bool mapped = false;   // the file is mapped, not copied into memory of its own
};

// The content of the open file whose size, as fstat gave it, is
// expectedSize. A file that holds exactly that many bytes is mapped: its
// bytes are not copied, and no memory is cleared for them. Any other file
// (one that changed, or that tells no size, as those of /proc) is read to
// its end into buffers of text, until more than limit bytes came. An
// interrupting signal is noticed between reads.
// Runs on the side thread that reads the network flow file too, with a
// RuleText of that thread's own.
FileContent loadFileContent(int fd, size_t expectedSize, size_t limit, RuleText& text);
