#include "conversion_lock.h"

#include "paths.h"
#include "work_tree.h"

#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// True when no other user than root or the process's user can change the
// directory, and every directory above it, by rename, link or replacement:
// the work tree is used by its paths below the firewall's directory, which is
// safe only then (sshd demands the same of the paths it trusts).
bool onlyOwnersCanChange(Problems& problems) {
    std::string directory;
    for (const auto& part : fs::path(firewallRootPath)) {
        directory = (fs::path(directory) / part).string();
        struct stat status {};
        if (::stat(directory.c_str(), &status) != 0) {
            problems.push_back(
                Problem(ProblemCode::WorkDirectory).inFile(directory).becauseOfError(errno));
            return false;
        }
        if ((status.st_uid != 0 && status.st_uid != ::geteuid()) ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            problems.push_back(Problem(ProblemCode::WorkDirectory)
                                   .inFile(directory)
                                   .because("other users can change it"));
            return false;
        }
    }
    return true;
}

} // namespace

FileDescriptor lockConversions(Problems& problems) {
    const auto refuse = [&problems](int error) {
        problems.push_back(
            Problem(ProblemCode::WorkDirectory).inFile(lockFilePath).becauseOfError(error));
        return FileDescriptor();
    };
    if (!createDirectory(firewallRootPath, openDirectoryMode, problems) ||
        !onlyOwnersCanChange(problems)) {
        return FileDescriptor();
    }
    FileDescriptor fd(::open(lockFilePath.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, lockFileMode));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
        return refuse(errno);
    }
    // A lock file that is not the process user's own, or that has other
    // names, is not trusted: another user could hold it.
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
        return refuse(EPERM);
    }
    if ((status.st_mode & 07777) != lockFileMode && ::fchmod(fd.get(), lockFileMode) != 0) {
        return refuse(errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            problems.push_back(Problem(ProblemCode::LockBusy).inFile(firewallRootPath));
            return FileDescriptor();
        }
        return refuse(errno);
    }
    return fd;
}
