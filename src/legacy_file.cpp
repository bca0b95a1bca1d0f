/*
 * Opens a file for reading after three checks, each on its own descriptor. First, the parent
 * directory is opened and the entry is looked up there without following links, which sets
 * `missing`. Next, an `O_PATH` descriptor shows the entry's type without opening its content.
 * Last, the file is opened for reading and kept only when its device and inode match the examined
 * one.
 */
#include "legacy_file.h"

#include "open_resolved.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

LegacyFile openLegacyFile(const std::string& path, const std::string& root) {
    LegacyFile file;
    FileDescriptor rootFd;
    int base = AT_FDCWD;
    unsigned long long resolve = 0;
    std::string relative = path;
    // The prefix includes the slash, so root "/a" takes "/a/b/c" as "b/c" but leaves "/ab/c" as it
    // is.
    if (path.compare(0, root.size() + 1, root + "/") == 0) {
        rootFd.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd.valid()) {
            file.missing = errno == ENOENT;
            return file;
        }
        base = rootFd.get();
        resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        relative = path.substr(root.size() + 1);
    }
    // Missing means no entry at the path: its directory, or the entry
    // itself, does not exist. A dangling link is an entry.
    const size_t slash = relative.rfind('/');
    // "b/c" splits into "b" and "c", "c" into "." and "c", and an absolute "/c" into "/" and "c".
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const FileDescriptor directoryFd(openResolved(base, directory, O_PATH | O_DIRECTORY, resolve));
    struct stat entry {};
    if (!directoryFd.valid() ||
        ::fstatat(directoryFd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        file.missing = errno == ENOENT;
        return file;
    }

    // An `O_PATH` open reads nothing of the file, so a FIFO or a device is only examined here and
    // refused below.
    const FileDescriptor examined(openResolved(base, relative, O_PATH, resolve));
    struct stat before {};
    if (!examined.valid() || ::fstat(examined.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return file;
    }
    // `O_NONBLOCK` keeps this open from waiting if a FIFO took the entry's place after the check.
    FileDescriptor fd(openResolved(base, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, resolve));
    struct stat status {};
    // On a mismatch or failure, fd is closed when it goes out of scope and `file.fd` stays
    // invalid, with `missing` false.
    if (fd.valid() && ::fstat(fd.get(), &status) == 0 && status.st_dev == before.st_dev &&
        status.st_ino == before.st_ino) {
        file.fd = std::move(fd);
    }
    return file;
}
