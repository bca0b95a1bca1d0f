// What a conversion may still take of the machine: memory, and room on the
// file system of the new rule files. Every figure is read when it is asked
// for; none is known where the system does not tell it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

// The text of a small file of /proc or /sys; nothing when it cannot be read.
using SystemFileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Reads the whole file at the path.
std::optional<std::string> readSystemFile(const std::string& path);

// The bytes of memory the process can still take before the system, or a
// memory cgroup it belongs to, runs out: MemAvailable of /proc/meminfo, or
// less when its memory cgroup or one above it has less left below its
// limit (cgroup v1 under /sys/fs/cgroup/memory: memory.limit_in_bytes less
// memory.usage_in_bytes; cgroup v2 under /sys/fs/cgroup or
// /sys/fs/cgroup/unified: memory.max less memory.current). A group's
// inactive file cache (total_inactive_file, inactive_file of memory.stat)
// counts as left: the kernel takes it back before it kills, and the backup
// just read lies there. The groups are those of /proc/self/cgroup; a group
// whose directory is missing (a container shows its own group as the root)
// is left out, its ancestors still count. Nothing when no figure can be
// read. The files are read through read, so that tests can give their text.
std::optional<uint64_t> availableMemory(const SystemFileReader& read = readSystemFile);

// The memory that the steps of one conversion may take, shared by the
// threads that read the two legacy files: each takes what its rules will
// need before it builds them.
class MemoryBudget {
  public:
    // As much as there is: nothing is ever refused.
    MemoryBudget() = default;
    // The bytes given, or as much as there is when none are.
    explicit MemoryBudget(std::optional<uint64_t> bytes);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Takes the bytes when they fit in what is left, and tells whether
    // they did; takes nothing when they do not. Safe on any thread.
    bool take(uint64_t bytes);

  private:
    std::atomic<uint64_t> left_{UINT64_MAX};
};

// The room left on a file system.
struct FileSystemSpace {
    uint64_t available = 0; // bytes that users without privileges may still fill
    uint64_t blockSize = 1; // the unit a file takes room in
};

// The room left on the file system of the directory for files of any user:
// the reserve that only root may fill is never counted (statvfs f_bavail
// times f_frsize). Nothing when the file system does not tell.
std::optional<FileSystemSpace> availableSpace(const std::string& directory);

// The bytes that files of these sizes take, each a whole number of blocks.
uint64_t spaceTaken(std::initializer_list<uint64_t> sizes, uint64_t blockSize);

// Where a conversion learns what it may take of the machine; tests put
// figures of their own in place of the system's.
struct Resources {
    std::function<std::optional<uint64_t>()> memory = [] { return availableMemory(); };
    std::function<std::optional<FileSystemSpace>(const std::string& directory)> space =
        availableSpace;
};
