#include "backup.h"

#include "interrupt.h"

#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::string outputDirectory(const std::string& backupPath) {
    const std::string directory = boost::filesystem::path(backupPath).parent_path().string();
    if (!directory.empty()) {
        return directory;
    }
    // Boost takes "//name" for a network root name without a parent; on Linux
    // it is a file in the root directory.
    return backupPath.compare(0, 1, "/") == 0 ? "/" : ".";
}

Backup::Backup(std::string path) : path_(std::move(path)), directoryPath_(outputDirectory(path_)) {
    // The last component as the kernel resolves it: what follows the last
    // slash. A path that ends with a slash names a directory, never a
    // backup; "." stands for it, which is opened and refused as one.
    const size_t slash = path_.rfind('/');
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_.empty()) {
        name_ = ".";
    }
}

bool Backup::openDirectory() {
    directory_.reset(::open(directoryPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory_.valid();
}

FileDescriptor Backup::open(struct stat& status, const char*& refusal) const {
    refusal = "not a regular file or a FIFO";
    const FileDescriptor examined(::openat(directory_.get(), name_.c_str(), O_PATH | O_CLOEXEC));
    if (!examined.valid() || ::fstat(examined.get(), &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
        return FileDescriptor();
    }
    // What was examined is opened again through its descriptor, so that no
    // other file can take its name meanwhile; without /proc, by its name in
    // the directory, and it must still be the same file.
    refusal = "cannot be opened";
    const std::string self = "/proc/self/fd/" + std::to_string(examined.get());
    bool byName = false;
    FileDescriptor backup;
    while (!backup.valid()) {
        backup.reset(
            byName ? ::openat(directory_.get(), name_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC)
                   : ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (!backup.valid() && errno == ENOENT && !byName) {
            byName = true;
        } else if (!backup.valid() && (errno != EINTR || interruptSignal() != 0)) {
            return FileDescriptor();
        }
    }
    struct stat opened {};
    if (::fstat(backup.get(), &opened) != 0 || opened.st_dev != status.st_dev ||
        opened.st_ino != status.st_ino) {
        refusal = "replaced while it was opened";
        return FileDescriptor();
    }
    return backup;
}
