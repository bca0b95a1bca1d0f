#include "extraction.h"

#include "file_descriptor.h"
#include "gzip_input.h"
#include "interrupt.h"
#include "legacy_rules.h"
#include "paths.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// How many symbolic links resolving one path follows, as the kernel does.
constexpr int linkLimit = 40;
// How many times the backup is read at the most.
constexpr int passLimit = 16;

// Why an extraction failed; an empty reason is an interruption.
struct Failure {
    ProblemCode code = ProblemCode::Unpack;
    std::string reason;
    std::string file;
    uint64_t size = 0;
};

// A name split into its components as tar extracts it: leading slashes, empty
// and "." components dropped. False when a component is "..".
bool splitName(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string part = name.substr(start, end - start);
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

std::string joinName(const std::vector<std::string>& parts, size_t count) {
    std::string name;
    for (size_t i = 0; i < count; ++i) {
        name += (i == 0 ? "" : "/") + parts[i];
    }
    return name;
}

// The members one pass extracts.
struct Selection {
    bool ruleDirectory = false;  // the rule directory, all below it and the directories above it
    std::set<std::string> names; // members wanted by name
};

// True for the rule directory, what lies below it, and the directories
// above it: everything the first pass extracts.
bool inRuleRegion(const std::string& name) {
    const std::string& rules = firewallRulesDirectory;
    return name == rules || name.compare(0, rules.size() + 1, rules + "/") == 0 ||
           (rules.compare(0, name.size() + 1, name + "/") == 0);
}

bool selects(const Selection& selection, const std::string& name) {
    return (selection.ruleDirectory && inRuleRegion(name)) || selection.names.count(name) != 0;
}

// Hands the decompressed backup to the tar reader a block at a time, and
// counts the bytes.
struct Source {
    GzipInput gzip;
    uint64_t bytes = 0;
};

la_ssize_t readBackup(struct archive* reader, void* data, const void** block) {
    auto* source = static_cast<Source*>(data);
    const ssize_t got = source->gzip.read(block);
    if (got < 0) {
        archive_set_error(reader, EIO, "%s", source->gzip.error().c_str());
    } else {
        source->bytes += static_cast<uint64_t>(got);
    }
    return got;
}

struct ReaderDeleter {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};

// The next block of the current member's data: 1 with a block, 0 at the
// member's end, -1 when the archive is damaged or an interrupting signal was
// recorded (failure then holds the reason, none for a signal).
int nextDataBlock(struct archive* reader, const void*& block, size_t& length, la_int64_t& offset,
                  Failure& failure) {
    if (interruptSignal() != 0) {
        failure.reason.clear();
        return -1;
    }
    const int result = archive_read_data_block(reader, &block, &length, &offset);
    if (result == ARCHIVE_EOF) {
        return 0;
    }
    if (result != ARCHIVE_OK) {
        failure.reason = interruptSignal() != 0 ? "" : "the archive is damaged";
        return -1;
    }
    return 1;
}

// A link whose target member has not been extracted yet.
struct PendingLink {
    std::string name;
    std::string target;
};

// Writes members below the old work tree, never through a symbolic link.
class TreeWriter {
  public:
    TreeWriter(int rootFd, std::string treePath)
        : rootFd_(rootFd), treePath_(std::move(treePath)) {}

    // The directory that holds the last of the parts, made where missing,
    // opened through no symbolic link; invalid, with errno, when it cannot.
    FileDescriptor parentOf(const std::vector<std::string>& parts) const {
        FileDescriptor current(::openat(rootFd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (size_t i = 0; i + 1 < parts.size() && current.valid(); ++i) {
            current = openDirectory(current.get(), parts[i]);
        }
        return current;
    }

    // Writes one member; false with the failure.
    bool write(struct archive* reader, struct archive_entry* entry,
               const std::vector<std::string>& parts, std::vector<PendingLink>& pending,
               Failure& failure) const {
        const std::string name = joinName(parts, parts.size());
        const FileDescriptor parent = parentOf(parts);
        if (!parent.valid()) {
            failure.reason = "cannot make the directory of " + name;
            return false;
        }
        const std::string& base = parts.back();
        if (const char* target = archive_entry_hardlink(entry)) {
            std::vector<std::string> targetParts;
            if (!splitName(target, targetParts) || targetParts.empty()) {
                failure.reason = "a link's target leaves the backup";
                return false;
            }
            if (!link(targetParts, parent.get(), base)) {
                if (errno != ENOENT) {
                    failure.reason = "cannot link " + name;
                    return false;
                }
                pending.push_back({name, joinName(targetParts, targetParts.size())});
            }
            return true;
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            return makeDirectory(parent.get(), base, name, failure);
        case AE_IFLNK:
            return replace(parent.get(), base, name, failure) &&
                   (::symlinkat(archive_entry_symlink(entry), parent.get(), base.c_str()) == 0 ||
                    fail(failure, "cannot make the link " + name));
        case AE_IFREG:
            return writeFile(reader, entry, parent.get(), base, name, failure);
        default:
            // A FIFO, a device or a socket: the readers open none of them,
            // only that something other than a regular file stands here
            // counts. A FIFO stands for each.
            return replace(parent.get(), base, name, failure) &&
                   (::mkfifoat(parent.get(), base.c_str(), 0600) == 0 ||
                    fail(failure, "cannot make " + name));
        }
    }

    // Makes a link that waited for its target; ENOENT when the target is
    // still missing.
    bool link(const std::vector<std::string>& targetParts, int parentFd,
              const std::string& base) const {
        const FileDescriptor targetParent = parentOf(targetParts);
        if (!targetParent.valid()) {
            return false;
        }
        ::unlinkat(parentFd, base.c_str(), 0);
        return ::linkat(targetParent.get(), targetParts.back().c_str(), parentFd, base.c_str(),
                        0) == 0;
    }

  private:
    static bool fail(Failure& failure, std::string reason) {
        failure.reason = std::move(reason);
        return false;
    }

    // Opens the subdirectory name of dirFd, made where missing, through no
    // symbolic link.
    static FileDescriptor openDirectory(int dirFd, const std::string& name) {
        FileDescriptor next(
            ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT &&
            (::mkdirat(dirFd, name.c_str(), 0700) == 0 || errno == EEXIST)) {
            next.reset(
                ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        return next;
    }

    // Removes what stands at base, unless it is a directory: a later member
    // replaces an earlier one of the same name, as tar does.
    static bool replace(int parentFd, const std::string& base, const std::string& name,
                        Failure& failure) {
        if (::unlinkat(parentFd, base.c_str(), 0) == 0 || errno == ENOENT) {
            return true;
        }
        return fail(failure, "cannot replace " + name);
    }

    static bool makeDirectory(int parentFd, const std::string& base, const std::string& name,
                              Failure& failure) {
        struct stat status {};
        if (::mkdirat(parentFd, base.c_str(), 0700) == 0 ||
            (errno == EEXIST &&
             ::fstatat(parentFd, base.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(status.st_mode))) {
            return true;
        }
        return fail(failure, "cannot make the directory " + name);
    }

    bool writeFile(struct archive* reader, struct archive_entry* entry, int parentFd,
                   const std::string& base, const std::string& name, Failure& failure) const {
        const la_int64_t size = archive_entry_size(entry);
        if (size < 0 || static_cast<unsigned long long>(size) > largestLegacyFile) {
            failure.code = ProblemCode::TooLarge;
            failure.file = treePath_ + "/" + name;
            failure.size = static_cast<uint64_t>(size < 0 ? 0 : size);
            failure.reason = "too large";
            return false;
        }
        if (!replace(parentFd, base, name, failure)) {
            return false;
        }
        FileDescriptor file(::openat(parentFd, base.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            return fail(failure, "cannot create " + name);
        }
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        for (int next; (next = nextDataBlock(reader, block, length, offset, failure)) != 0;) {
            if (next < 0) {
                return false;
            }
            if (offset < 0 || static_cast<unsigned long long>(offset) + length >
                                  static_cast<unsigned long long>(size)) {
                return fail(failure, "the data of " + name + " lies beyond its size");
            }
            const char* data = static_cast<const char*>(block);
            while (length > 0) {
                const ssize_t written = ::pwrite(file.get(), data, length, offset);
                if (written < 0 && errno == EINTR && interruptSignal() == 0) {
                    continue;
                }
                if (written <= 0) {
                    return fail(failure, "cannot write " + name);
                }
                data += written;
                length -= static_cast<size_t>(written);
                offset += written;
            }
        }
        // A sparse member may end in a hole.
        if (::ftruncate(file.get(), size) != 0 || !file.close()) {
            return fail(failure, "cannot write " + name);
        }
        return true;
    }

    int rootFd_;
    std::string treePath_; // the tree's path, as messages name its files
};

// Skips the data of a member that is not extracted, noticing an interrupting
// signal between blocks.
bool skipData(struct archive* reader, Failure& failure) {
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int next = 0;
    while ((next = nextDataBlock(reader, block, length, offset, failure)) > 0) {
    }
    return next == 0;
}

// One pass over the whole backup from its start, extracting the members
// selected. Links whose target is not extracted yet are added to pending.
bool extractPass(int backupFd, const TreeWriter& writer, const Selection& selection,
                 std::vector<PendingLink>& pending, Failure& failure) {
    std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
    Source source{GzipInput(backupFd)};
    if (!reader || archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_open(reader.get(), &source, nullptr, readBackup, nullptr) != ARCHIVE_OK) {
        // An empty archive is no archive to the tar reader, and nothing to
        // extract to tar.
        if (reader && source.gzip.error().empty() && source.bytes == 0 && interruptSignal() == 0) {
            return true;
        }
        failure.reason = source.gzip.error().empty() ? "not a tar archive" : source.gzip.error();
        return false;
    }
    std::vector<std::string> parts;
    for (;;) {
        if (interruptSignal() != 0) {
            failure.reason.clear();
            return false;
        }
        struct archive_entry* entry = nullptr;
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF) {
            // What follows the archive's end is read too, as gzip reads it
            // for tar: damage or data there fails the extraction.
            const void* block = nullptr;
            ssize_t got = 0;
            while ((got = source.gzip.read(&block)) > 0) {
            }
            failure.reason = got < 0 ? source.gzip.error() : "";
            return got == 0;
        }
        if (result != ARCHIVE_OK) {
            failure.reason = interruptSignal() != 0         ? ""
                             : !source.gzip.error().empty() ? source.gzip.error()
                                                            : "the archive is damaged";
            return false;
        }
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || !splitName(name, parts)) {
            failure.reason = "a member name leaves the backup";
            return false;
        }
        const std::string member = joinName(parts, parts.size());
        if (parts.empty() || !selects(selection, member)) {
            if (!skipData(reader.get(), failure)) {
                return false;
            }
            continue;
        }
        if (!writer.write(reader.get(), entry, parts, pending, failure)) {
            return false;
        }
    }
}

// The members, not extracted yet, that resolving the path in the extracted
// tree as if it were the root directory needs next: the first missing
// component's name and the names below it on the way. None when the path
// resolves, or fails for a reason that no member can mend.
void membersToResolve(int rootFd, const std::string& path, std::set<std::string>& wanted) {
    std::vector<std::string> remaining;
    splitName(path, remaining);
    std::vector<std::string> resolved;
    int links = 0;
    while (!remaining.empty()) {
        const std::string part = remaining.front();
        remaining.erase(remaining.begin());
        if (part == "..") {
            if (!resolved.empty()) {
                resolved.pop_back();
            }
            continue;
        }
        resolved.push_back(part);
        const std::string name = joinName(resolved, resolved.size());
        struct stat status {};
        if (::fstatat(rootFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return;
            }
            // The missing member, and those below it that the path names.
            std::string chain = name;
            wanted.insert(chain);
            for (const std::string& next : remaining) {
                if (next == "..") {
                    break;
                }
                chain += "/" + next;
                wanted.insert(chain);
            }
            return;
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > linkLimit) {
                return;
            }
            std::string target(static_cast<size_t>(status.st_size) + 1, '\0');
            const ssize_t length = ::readlinkat(rootFd, name.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<size_t>(length) >= target.size()) {
                return;
            }
            target.resize(static_cast<size_t>(length));
            resolved.pop_back();
            if (!target.empty() && target[0] == '/') {
                resolved.clear();
            }
            // The target's components, ".." kept, go before what remains.
            std::vector<std::string> targetParts;
            size_t start = 0;
            while (start <= target.size()) {
                size_t end = target.find('/', start);
                if (end == std::string::npos) {
                    end = target.size();
                }
                const std::string targetPart = target.substr(start, end - start);
                if (!targetPart.empty() && targetPart != ".") {
                    targetParts.push_back(targetPart);
                }
                start = end + 1;
            }
            remaining.insert(remaining.begin(), targetParts.begin(), targetParts.end());
        } else if (!S_ISDIR(status.st_mode)) {
            return;
        }
    }
}

} // namespace

bool extractRuleMembers(int backupFd, bool seekable, Problems& problems,
                        const std::string& treePath) {
    Failure failure;
    const auto fail = [&problems, &failure] {
        if (interruptSignal() == 0 && !failure.reason.empty()) {
            Problem problem(failure.code);
            if (failure.code == ProblemCode::TooLarge) {
                problem.inFile(failure.file).ofSize(failure.size);
            }
            problems.push_back(problem.because(failure.reason));
        }
        return false;
    };
    const FileDescriptor root(
        ::open(treePath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
        failure.reason = "the old work tree cannot be opened";
        return fail();
    }
    const TreeWriter writer(root.get(), treePath);
    std::vector<PendingLink> pending;
    Selection selection;
    selection.ruleDirectory = true;
    std::set<std::string> asked;
    for (int pass = 1;; ++pass) {
        if (!extractPass(backupFd, writer, selection, pending, failure)) {
            return fail();
        }
        // Links made now that their targets are there.
        std::set<std::string> wanted;
        for (auto link = pending.begin(); link != pending.end();) {
            std::vector<std::string> parts;
            std::vector<std::string> targetParts;
            splitName(link->name, parts);
            splitName(link->target, targetParts);
            const FileDescriptor parent = writer.parentOf(parts);
            if (parent.valid() && writer.link(targetParts, parent.get(), parts.back())) {
                link = pending.erase(link);
                continue;
            }
            wanted.insert(link->target);
            ++link;
        }
        for (const std::string* file : {&systemRulesFileName, &networkFlowRulesFileName}) {
            membersToResolve(root.get(), firewallRulesDirectory + "/" + *file, wanted);
        }
        // What the first pass extracted, or a pass asked for already, is
        // not in the backup: resolving fails there, and the readers say so.
        selection = Selection();
        for (const std::string& name : wanted) {
            if (!inRuleRegion(name) && asked.insert(name).second) {
                selection.names.insert(name);
            }
        }
        if (selection.names.empty() || pass == passLimit) {
            // A link to a member that is not in the backup fails as it does
            // when tar extracts it.
            if (!pending.empty()) {
                failure.reason = "a link's target is not in the backup";
                return fail();
            }
            return true;
        }
        if (!seekable || ::lseek(backupFd, 0, SEEK_SET) != 0) {
            failure.reason = "the backup cannot be read twice";
            return fail();
        }
    }
}

bool unpackArchive(const Backup& backup, Problems& problems, struct stat* backupStatus) {
    const auto fail = [&problems](const char* reason) {
        if (interruptSignal() == 0) {
            problems.push_back(Problem(ProblemCode::Unpack).because(reason));
        }
        return false;
    };
    struct stat status {};
    const char* refusal = nullptr;
    const FileDescriptor file = backup.open(status, refusal);
    if (!file.valid()) {
        return fail(refusal);
    }
    if (!extractRuleMembers(file.get(), S_ISREG(status.st_mode), problems)) {
        return false;
    }
    if (backupStatus != nullptr) {
        *backupStatus = status;
    }
    return true;
}
