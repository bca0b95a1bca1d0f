#include "rule_text.h"

#include "huge_pages.h"
#include "interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

void RuleText::Free::operator()(char* buffer) const {
    std::free(buffer);
}

char* RuleText::allocate(size_t size) {
    // A large buffer (a legacy file's content when it is read, the room for
    // its cleaned values) is laid out in whole huge pages, so that it can be
    // backed by them.
    const bool large = size >= hugePageSize;
    const size_t rounded = large ? (size + hugePageSize - 1) / hugePageSize * hugePageSize : size;
    char* buffer = static_cast<char*>(large ? std::aligned_alloc(hugePageSize, rounded)
                                            : std::malloc(size == 0 ? 1 : size));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    buffers_.emplace_back(buffer);
    if (large) {
        adviseHugePages(buffer, rounded);
    }
    return buffer;
}

void RuleText::Unmap::operator()(const char* start) const {
    ::munmap(const_cast<char*>(start), size);
}

const char* RuleText::map(int fd, size_t size) {
    void* const start = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (start == MAP_FAILED) {
        return nullptr;
    }
    std::unique_ptr<const char, Unmap> mapping(static_cast<const char*>(start), Unmap{size});
    // Every page is brought in here, in one call that reports a page that
    // cannot be read: a failed read of a page touched later would end the
    // program with SIGBUS instead of a message. Without this call (an older
    // kernel) the file is read instead.
    if (::madvise(start, size, MADV_POPULATE_READ) != 0) {
        return nullptr;
    }
    const char* const bytes = mapping.get();
    mappings_.push_back(std::move(mapping));
    return bytes;
}

namespace {

// Reads the file to its end into a buffer of text that its size, as fstat
// gave it, fills. A file that grew since moves to larger buffers, until more
// than limit bytes came. An interrupting signal is noticed between reads.
FileContent readContent(int fd, size_t expectedSize, size_t limit, RuleText& text) {
    // The reads are large, yet short enough for a signal to be noticed at
    // once.
    constexpr size_t readSize = 16 << 20;
    FileContent content;
    // One byte more than expected shows a file that grew.
    size_t capacity = std::min(expectedSize, limit) + 1;
    char* buffer = text.allocate(capacity);
    content.data = buffer;
    for (;;) {
        if (interruptSignal() != 0) {
            content.failed = true;
            return content;
        }
        if (content.size == capacity) {
            if (content.size > limit) {
                content.tooLarge = true;
                return content;
            }
            capacity = std::min(capacity * 2, limit + 1);
            char* larger = text.allocate(capacity);
            std::memcpy(larger, buffer, content.size);
            buffer = larger;
            content.data = buffer;
        }
        const ssize_t got =
            ::read(fd, buffer + content.size, std::min(capacity - content.size, readSize));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            content.failed = got < 0;
            return content;
        }
        content.size += static_cast<size_t>(got);
    }
}

} // namespace

FileContent loadFileContent(int fd, size_t expectedSize, size_t limit, RuleText& text) {
    char beyond = 0;
    struct stat status {};
    if (expectedSize > 0 && expectedSize <= limit &&
        ::pread(fd, &beyond, 1, static_cast<off_t>(expectedSize)) == 0 &&
        ::fstat(fd, &status) == 0 && static_cast<size_t>(status.st_size) == expectedSize) {
        const char* const mapped = text.map(fd, expectedSize);
        if (mapped != nullptr) {
            FileContent content;
            content.data = mapped;
            content.size = expectedSize;
            content.mapped = true;
            return content;
        }
    }
    return readContent(fd, expectedSize, limit, text);
}
