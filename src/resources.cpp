#include "resources.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>

std::optional<std::string> readSystemFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ::close(fd);
            if (got < 0) {
                return std::nullopt;
            }
            return text;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

namespace {

// The decimal number at the start of the text, after blanks; nothing when
// there is none, or when it does not fit.
std::optional<uint64_t> leadingNumber(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos || text[start] < '0' || text[start] > '9') {
        return std::nullopt;
    }
    uint64_t number = 0;
    for (size_t i = start; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (number > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    return number;
}

// The number after the label that starts a line of the text ("MemAvailable:"
// of /proc/meminfo, "inactive_file" of memory.stat).
std::optional<uint64_t> labelledNumber(std::string_view text, std::string_view label) {
    for (size_t line = 0; line < text.size();) {
        const size_t end = std::min(text.find('\n', line), text.size());
        const std::string_view row = text.substr(line, end - line);
        if (row.size() > label.size() && row.substr(0, label.size()) == label &&
            (row[label.size()] == ' ' || row[label.size()] == '\t')) {
            return leadingNumber(row.substr(label.size()));
        }
        line = end + 1;
    }
    return std::nullopt;
}

// Where one version of memory cgroups lies, and the names of its files.
struct CgroupLayout {
    const char* limit;    // the group's limit: a number, or "max" for none
    const char* usage;    // the memory the group uses now
    const char* inactive; // the label of memory.stat for its inactive file cache
};

const CgroupLayout version1 = {"memory.limit_in_bytes", "memory.usage_in_bytes",
                               "total_inactive_file"};
const CgroupLayout version2 = {"memory.max", "memory.current", "inactive_file"};

// A limit at least this large is no limit (cgroup v1 writes its "none" as
// the largest multiple of the page size).
constexpr uint64_t noLimit = uint64_t{1} << 62;

// What is left below the limit of the group in the directory; nothing when
// it has no limit or tells none.
std::optional<uint64_t> leftInGroup(const std::string& directory, const CgroupLayout& layout,
                                    const SystemFileReader& read) {
    const std::optional<std::string> limitText = read(directory + "/" + layout.limit);
    const std::optional<uint64_t> limit =
        limitText ? leadingNumber(*limitText) : std::optional<uint64_t>();
    if (!limit || *limit >= noLimit) {
        return std::nullopt;
    }
    const std::optional<std::string> usageText = read(directory + "/" + layout.usage);
    const std::optional<uint64_t> usage =
        usageText ? leadingNumber(*usageText) : std::optional<uint64_t>();
    if (!usage) {
        return std::nullopt;
    }
    const std::optional<std::string> stat = read(directory + "/memory.stat");
    const uint64_t inactive = std::min(
        *usage, (stat ? labelledNumber(*stat, layout.inactive) : std::nullopt).value_or(0));
    const uint64_t used = *usage - inactive;
    return *limit > used ? *limit - used : 0;
}

// The least left in the group at the path (as /proc/self/cgroup names it)
// below the mount point, and in every group above it.
std::optional<uint64_t> leftInGroups(const std::string& mountPoint, std::string path,
                                     const CgroupLayout& layout, const SystemFileReader& read) {
    std::optional<uint64_t> least;
    for (;;) {
        while (!path.empty() && path.back() == '/') {
            path.pop_back();
        }
        const std::optional<uint64_t> left = leftInGroup(mountPoint + path, layout, read);
        if (left) {
            least = std::min(least.value_or(UINT64_MAX), *left);
        }
        if (path.empty()) {
            return least;
        }
        path.erase(path.rfind('/'));
    }
}

void takeLeast(std::optional<uint64_t>& least, std::optional<uint64_t> figure) {
    if (figure) {
        least = std::min(least.value_or(UINT64_MAX), *figure);
    }
}

} // namespace

std::optional<uint64_t> availableMemory(const SystemFileReader& read) {
    std::optional<uint64_t> least;
    if (const std::optional<std::string> meminfo = read("/proc/meminfo")) {
        const std::optional<uint64_t> kilobytes = labelledNumber(*meminfo, "MemAvailable:");
        if (kilobytes && *kilobytes <= UINT64_MAX / 1024) {
            least = *kilobytes * 1024;
        }
    }
    const std::optional<std::string> groups = read("/proc/self/cgroup");
    const std::string_view text = groups ? std::string_view(*groups) : std::string_view();
    // Lines of "hierarchy:controllers:path"; cgroup v2 is hierarchy 0 with
    // no controllers named.
    for (size_t line = 0; line < text.size();) {
        const size_t end = std::min(text.find('\n', line), text.size());
        const std::string_view row = text.substr(line, end - line);
        line = end + 1;
        const size_t first = row.find(':');
        const size_t second = first == std::string_view::npos ? first : row.find(':', first + 1);
        if (second == std::string_view::npos || row.size() == second + 1 ||
            row[second + 1] != '/') {
            continue;
        }
        const std::string_view hierarchy = row.substr(0, first);
        const std::string_view controllers = row.substr(first + 1, second - first - 1);
        const std::string path(row.substr(second + 1));
        if (hierarchy == "0" && controllers.empty()) {
            takeLeast(least, leftInGroups("/sys/fs/cgroup", path, version2, read));
            takeLeast(least, leftInGroups("/sys/fs/cgroup/unified", path, version2, read));
            continue;
        }
        for (size_t at = 0; at <= controllers.size();) {
            const size_t comma = std::min(controllers.find(',', at), controllers.size());
            if (controllers.substr(at, comma - at) == "memory") {
                takeLeast(least, leftInGroups("/sys/fs/cgroup/memory", path, version1, read));
            }
            at = comma + 1;
        }
    }
    return least;
}

MemoryBudget::MemoryBudget(std::optional<uint64_t> bytes) : left_(bytes.value_or(UINT64_MAX)) {}

bool MemoryBudget::take(uint64_t bytes) {
    uint64_t left = left_.load();
    do {
        if (bytes > left) {
            return false;
        }
    } while (!left_.compare_exchange_weak(left, left - bytes));
    return true;
}

std::optional<FileSystemSpace> availableSpace(const std::string& directory) {
    struct statvfs status {};
    if (::statvfs(directory.c_str(), &status) != 0 || status.f_frsize == 0) {
        return std::nullopt;
    }
    FileSystemSpace space;
    space.blockSize = status.f_frsize;
    const uint64_t blocks = status.f_bavail;
    space.available = blocks > UINT64_MAX / space.blockSize ? UINT64_MAX : blocks * space.blockSize;
    return space;
}

uint64_t spaceTaken(std::initializer_list<uint64_t> sizes, uint64_t blockSize) {
    const uint64_t block = std::max<uint64_t>(blockSize, 1);
    uint64_t total = 0;
    for (const uint64_t size : sizes) {
        total += (size / block + (size % block != 0)) * block;
    }
    return total;
}
