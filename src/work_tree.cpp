#include "work_tree.h"

#include "file_descriptor.h"
#include "open_resolved.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Opens the subdirectory name of dirFd for reading its entries, never through
// a symbolic link and never into another mounted file system (EXDEV).
int openSubdirectory(int dirFd, const std::string& name) {
    return openResolved(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW,
                        RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS |
                            RESOLVE_NO_XDEV);
}

// One directory on the way down a tree being removed: its name in its parent,
// its identity, which is checked again on the way back up, and its entries
// that must stay (mount points, and entries the file system refused to
// remove).
struct RemovalLevel {
    std::string name;
    dev_t device;
    ino_t inode;
    std::set<std::string> kept;
};

// Removes every entry of the directory fd that is neither a subdirectory nor
// kept, and gives the name of the first subdirectory that is not kept (empty
// when there is none). An entry that cannot be removed is kept, its error in
// failure.
std::string clearUpToSubdirectory(int fd, std::set<std::string>& kept, int& failure) {
    DIR* dir = ::fdopendir(::dup(fd));
    if (dir == nullptr) {
        failure = errno;
        return "";
    }
    ::rewinddir(dir);
    std::string subdirectory;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || kept.count(name) != 0) {
            continue;
        }
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            isDirectory = ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(status.st_mode);
        }
        if (!isDirectory && ::unlinkat(fd, name.c_str(), 0) == 0) {
            continue;
        }
        if (isDirectory || errno == EISDIR) {
            subdirectory = name;
            break;
        }
        if (errno != ENOENT) {
            failure = errno;
            kept.insert(name);
        }
    }
    ::closedir(dir);
    return subdirectory;
}

// Removes the entry name of the directory topFd with everything below it.
// Only one directory below topFd is open at a time, so the depth of the tree
// is not limited by the number of descriptors; the way back up goes through
// "..", whose identity must be the one recorded on the way down. 0, or the
// error of the first entry that had to stay (EBUSY for a mount point).
int removeTreeAt(int topFd, const std::string& name) {
    struct stat status {};
    if (::fstatat(topFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ::unlinkat(topFd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    }
    FileDescriptor fd(openSubdirectory(topFd, name));
    if (!fd.valid()) {
        return errno == EXDEV ? EBUSY : errno;
    }
    if (::fstat(fd.get(), &status) != 0) {
        return errno;
    }
    std::vector<RemovalLevel> levels{{name, status.st_dev, status.st_ino, {}}};
    int failure = 0;
    while (!levels.empty()) {
        RemovalLevel& level = levels.back();
        const std::string subdirectory = clearUpToSubdirectory(fd.get(), level.kept, failure);
        if (!subdirectory.empty()) {
            FileDescriptor child(openSubdirectory(fd.get(), subdirectory));
            if (!child.valid() || ::fstat(child.get(), &status) != 0) {
                failure = errno == EXDEV ? EBUSY : errno;
                level.kept.insert(subdirectory);
                continue;
            }
            levels.push_back({subdirectory, status.st_dev, status.st_ino, {}});
            fd = std::move(child);
            continue;
        }

        // Nothing more of this directory can go: remove it from its parent.
        const RemovalLevel done = std::move(levels.back());
        levels.pop_back();
        int parentFd = topFd;
        if (!levels.empty()) {
            FileDescriptor parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!parent.valid() || ::fstat(parent.get(), &status) != 0) {
                return errno;
            }
            if (status.st_dev != levels.back().device || status.st_ino != levels.back().inode) {
                // The tree was moved while it was being removed.
                return ESTALE;
            }
            fd = std::move(parent);
            parentFd = fd.get();
        } else {
            fd.reset();
        }
        if (!done.kept.empty() || ::unlinkat(parentFd, done.name.c_str(), AT_REMOVEDIR) != 0) {
            if (done.kept.empty()) {
                failure = errno;
            }
            if (!levels.empty()) {
                levels.back().kept.insert(done.name);
            }
        }
    }
    return failure;
}

} // namespace

bool createDirectory(const std::string& path, mode_t mode, Problems& problems) {
    const auto refuse = [&](int error) {
        problems.push_back(Problem(ProblemCode::WorkDirectory).inFile(path).becauseOfError(error));
        return false;
    };
    // Missing directories are made from the top down, each given the mode
    // explicitly, since mkdir applies the file-creation mask.
    std::vector<fs::path> missing;
    for (fs::path p(path); !p.empty(); p = p.parent_path()) {
        struct stat status {};
        if (::stat(p.c_str(), &status) == 0) {
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return refuse(errno);
        }
        missing.push_back(p);
    }
    for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
        if (::mkdir(p->c_str(), mode) == 0) {
            if (::chmod(p->c_str(), mode) != 0) {
                return refuse(errno);
            }
            continue;
        }
        // A directory made meanwhile by someone else stays as it is.
        const int error = errno;
        struct stat status {};
        if (error != EEXIST || ::stat(p->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return refuse(error);
        }
    }
    return true;
}

bool removeDirectory(const std::string& path, Problems& problems) {
    std::string target = path;
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    const fs::path parent = fs::path(target).parent_path();
    const std::string name = fs::path(target).filename().string();
    FileDescriptor parentFd(
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int failure = 0;
    if (!parentFd.valid()) {
        failure = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    } else {
        failure = removeTreeAt(parentFd.get(), name);
    }
    if (failure != 0) {
        problems.push_back(
            Problem(ProblemCode::WorkDirectory).inFile(path).becauseOfError(failure));
        return false;
    }
    return true;
}

namespace {

// Opens the directory that holds the work root; name receives the work
// root's name in it.
FileDescriptor openWorkRootParent(std::string& name) {
    const fs::path workRoot(workRootPath);
    name = workRoot.filename().string();
    return FileDescriptor(
        ::open(workRoot.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

bool removeWorkRoot(Problems& problems) {
    const auto refuse = [&problems](int error) {
        problems.push_back(
            Problem(ProblemCode::RemoveWorkRoot).inFile(workRootPath).becauseOfError(error));
        return false;
    };
    std::string name;
    const FileDescriptor parent = openWorkRootParent(name);
    if (!parent.valid()) {
        return errno == ENOENT || errno == ENOTDIR || refuse(errno);
    }
    struct stat above {};
    struct stat root {};
    if (::fstat(parent.get(), &above) != 0) {
        return refuse(errno);
    }
    if (::fstatat(parent.get(), name.c_str(), &root, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || refuse(errno);
    }
    if (!S_ISDIR(root.st_mode) || root.st_dev == above.st_dev) {
        const int failure = removeTreeAt(parent.get(), name);
        return failure == 0 || refuse(failure);
    }
    // A file system is mounted on the work root: everything on it goes, and
    // the mount point stays, as it must.
    FileDescriptor fd(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) {
        return refuse(errno);
    }
    if (opened.st_dev != root.st_dev || opened.st_ino != root.st_ino) {
        return refuse(ESTALE);
    }
    std::vector<std::string> entries;
    DIR* dir = ::fdopendir(::dup(fd.get()));
    if (dir == nullptr) {
        return refuse(errno);
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") {
            entries.push_back(entryName);
        }
    }
    ::closedir(dir);
    int failure = 0;
    for (const std::string& entry : entries) {
        const int error = removeTreeAt(fd.get(), entry);
        failure = failure != 0 ? failure : error;
    }
    return failure == 0 || refuse(failure);
}

bool prepareWorkRoot(Problems& problems) {
    const auto refuse = [&problems](int error) {
        problems.push_back(
            Problem(ProblemCode::WorkDirectory).inFile(workRootPath).becauseOfError(error));
        return false;
    };
    std::string name;
    const FileDescriptor parent = openWorkRootParent(name);
    if (!parent.valid()) {
        return refuse(errno);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        FileDescriptor root(
            ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root.valid()) {
            struct stat status {};
            if (::fstat(root.get(), &status) != 0) {
                return refuse(errno);
            }
            // Owner first, so that a directory someone else made can no
            // longer be opened up again by its maker.
            if ((status.st_uid != ::geteuid() || status.st_gid != ::getegid()) &&
                ::fchown(root.get(), ::geteuid(), ::getegid()) != 0) {
                return refuse(errno);
            }
            if ((status.st_mode & 07777) != closedDirectoryMode &&
                ::fchmod(root.get(), closedDirectoryMode) != 0) {
                return refuse(errno);
            }
            return true;
        }
        if (errno == ENOENT) {
            if (::mkdirat(parent.get(), name.c_str(), closedDirectoryMode) != 0 &&
                errno != EEXIST) {
                return refuse(errno);
            }
        } else if (errno == ELOOP || errno == ENOTDIR) {
            // A symbolic link or a file stands where the work root belongs:
            // it goes itself, whatever it points to.
            if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                return refuse(errno);
            }
        } else {
            return refuse(errno);
        }
    }
    return refuse(EAGAIN);
}

namespace {

// The path made absolute with every symbolic link of its existing part
// resolved. A relative path whose current directory is gone stays relative:
// it then lies below no absolute directory.
fs::path resolvedPath(std::string path) {
    // Boost takes "//name" for a network root name; on Linux it is "/name".
    while (path.compare(0, 2, "//") == 0) {
        path.erase(0, 1);
    }
    boost::system::error_code error;
    fs::path absolute(path);
    if (absolute.is_relative()) {
        const fs::path current = fs::current_path(error);
        if (error) {
            return absolute.lexically_normal();
        }
        absolute = current / absolute;
    }
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

bool isWithin(const fs::path& path, const fs::path& directory) {
    const fs::path relative = path.lexically_relative(directory);
    return !relative.empty() && *relative.begin() != "..";
}

// True when the directory is the work root or lies below it, compared by
// identity from the directory up to the root directory.
bool isWorkRootOrBelow(int directoryFd) {
    struct stat root {};
    if (::lstat(workRootPath.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
        return false;
    }
    FileDescriptor current(::openat(directoryFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    while (current.valid() && ::fstat(current.get(), &status) == 0) {
        if (status.st_dev == root.st_dev && status.st_ino == root.st_ino) {
            return true;
        }
        FileDescriptor up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up.valid() || ::fstat(up.get(), &above) != 0 ||
            (above.st_dev == status.st_dev && above.st_ino == status.st_ino)) {
            return false; // the root directory
        }
        current = std::move(up);
    }
    return false;
}

} // namespace

bool liesInsideWorkRoot(const Backup& backup) {
    // The work root itself is taken as it stands in the resolved firewall
    // directory: a link there is removed, never followed.
    const fs::path workRoot(workRootPath);
    const fs::path root = resolvedPath(workRoot.parent_path().string()) / workRoot.filename();
    return isWithin(resolvedPath(backup.path()), root) ||
           isWithin(resolvedPath(backup.directoryPath()), root) ||
           (backup.directoryFd() >= 0 && isWorkRootOrBelow(backup.directoryFd()));
}
