#include "output_archive.h"

#include "interrupt.h"
#include "paths.h"
#include "subprocess.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The file tar packs the output archive into, before it has a final name:
// unnamed where the file system allows it, else under a hidden name made
// exclusively. The hidden name goes with the object.
class ArchiveTemporary {
  public:
    ArchiveTemporary(int directoryFd, mode_t mode) : directoryFd_(directoryFd) {
        fd_.reset(::openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd_.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
            return;
        }
        for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
            const std::string name = "." + generateID() + ".tar.gz.tmp";
            fd_.reset(::openat(directoryFd, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd_.valid()) {
                hiddenName_ = name;
            } else if (errno != EEXIST) {
                return;
            }
        }
    }
    ~ArchiveTemporary() {
        if (!hiddenName_.empty()) {
            ::unlinkat(directoryFd_, hiddenName_.c_str(), 0);
        }
    }
    ArchiveTemporary(const ArchiveTemporary&) = delete;
    ArchiveTemporary& operator=(const ArchiveTemporary&) = delete;

    int fd() const { return fd_.get(); }

    // Links the file under name in the directory; an existing name is never
    // replaced (EEXIST). 0 or the error.
    int linkAs(const std::string& name) const {
        if (::linkat(fd_.get(), "", directoryFd_, name.c_str(), AT_EMPTY_PATH) == 0) {
            return 0;
        }
        if (errno == EEXIST) {
            return EEXIST;
        }
        // Linking a descriptor by itself needs a capability on some kernels.
        if (!hiddenName_.empty()) {
            return ::linkat(directoryFd_, hiddenName_.c_str(), directoryFd_, name.c_str(), 0) == 0
                       ? 0
                       : errno;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        return ::linkat(AT_FDCWD, self.c_str(), directoryFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    }

  private:
    int directoryFd_;
    FileDescriptor fd_;
    std::string hiddenName_;
};

} // namespace

OutputArchive::~OutputArchive() {
    discard();
}

void OutputArchive::discard() {
    if (!kept_ && !name_.empty()) {
        ::unlinkat(directoryFd_, name_.c_str(), 0);
        name_.clear();
        path_.clear();
    }
}

bool packArchive(const Backup& backup, const struct stat& backupStatus, OutputArchive& archive,
                 Problems& problems) {
    const auto fail = [&problems](const char* reason) {
        if (interruptSignal() == 0) {
            problems.push_back(Problem(ProblemCode::Pack).because(reason));
        }
        return false;
    };
    const int directoryFd = backup.directoryFd();
    if (directoryFd < 0) {
        return fail("the directory cannot be opened");
    }
    // Nobody may reach the archive who cannot reach the backup. It is made
    // for its owner alone, and what the directory would add is taken away
    // before any byte is written: an access ACL inherited from a default ACL
    // of the directory, and the group a setgid directory gives.
    ArchiveTemporary temporary(directoryFd, 0600);
    if (temporary.fd() < 0 || ::fchmod(temporary.fd(), 0600) != 0 ||
        (::fremovexattr(temporary.fd(), "system.posix_acl_access") != 0 && errno != ENODATA &&
         errno != ENOTSUP)) {
        return fail("the archive cannot be created");
    }
    // The backup's group, and its read and write bits without write for
    // group or others. A user who cannot give the archive the backup's
    // group gives no group any bit.
    mode_t permissions = backupStatus.st_mode & 0644;
    if (::fchown(temporary.fd(), static_cast<uid_t>(-1), backupStatus.st_gid) != 0) {
        permissions &= 0604;
    }
    // ISA-L's igzip at its best level compresses many times as fast as gzip,
    // into standard gzip that every reader takes.
    const std::string command = "exec tar -c --use-compress-program='igzip -3' -C " +
                                shellQuote(newWorkTreePath) + " -f - " + firewallRulesMember + " " +
                                suricataRulesMember + " 2>/dev/null";
    if (!runShellCommand(command, -1, temporary.fd())) {
        return fail("tar failed");
    }
    if (::fchmod(temporary.fd(), permissions) != 0 || ::fsync(temporary.fd()) != 0) {
        return fail("the archive cannot be synced");
    }

    std::string name;
    int linked = EEXIST;
    for (int attempt = 0; attempt < 1000 && linked == EEXIST; ++attempt) {
        name = generateID() + ".tar.gz";
        linked = temporary.linkAs(name);
    }
    if (linked != 0) {
        return fail("the archive cannot be named");
    }
    if (::fsync(directoryFd) != 0) {
        ::unlinkat(directoryFd, name.c_str(), 0);
        return fail("the directory cannot be synced");
    }
    archive.directoryFd_ = directoryFd;
    archive.name_ = name;
    archive.path_ = backup.directoryPath() + "/" + name;
    return true;
}

std::string generateID() {
    static const char alphanum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static std::mt19937 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937(seed);
    }();
    std::uniform_int_distribution<int> position(0, sizeof(alphanum) - 2);

    std::string id;
    for (int i = 0; i < 8; ++i) {
        id += alphanum[position(generator)];
    }
    return id;
}
