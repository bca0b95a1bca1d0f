// The work directories: creating them with exact modes, removing whole trees
// without following links, and telling whether a path lies in the work root.
#include "problem_fields.h"
#include "temp_dir.h"
#include "work_tree.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// A private scratch directory, removed after each test.
class WorkTreeTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return temp_.file(name); }

    static mode_t modeOf(const std::string& p) {
        struct stat status {};
        EXPECT_EQ(::lstat(p.c_str(), &status), 0) << p;
        return status.st_mode & 07777;
    }

    static void writeFile(const std::string& p, const std::string& content) {
        TempDir::writeFile(p, content);
    }
    static std::string readFile(const std::string& p) { return TempDir::read(p); }

    // Every test of a call that succeeds ends with no problem.
    void TearDown() override { EXPECT_EQ(problemFields(problems_), std::vector<std::string>()); }

    TempDir temp_{"mervex-work-tree"};
    const std::string dir_ = temp_.path();
    Problems problems_;
};

// Every directory made, the named one and the parents made on the way, gets
// exactly the mode asked for, the open and the closed mode of the converter
// among others: the file-creation mask neither opens it up nor closes it.
TEST_F(WorkTreeTest, EveryCreatedDirectoryGetsExactlyItsModeWhateverTheMask) {
    struct Case {
        mode_t mask;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {0000, openDirectoryMode},   {0022, openDirectoryMode},
        {0077, openDirectoryMode},   {0277, openDirectoryMode},
        {0000, closedDirectoryMode}, {0022, closedDirectoryMode},
        {0077, closedDirectoryMode}, {0022, 0750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.mask) + ", mode " + std::to_string(c.mode));
        const std::string top = path("m" + std::to_string(c.mask) + "-" + std::to_string(c.mode));
        const std::string target = top + "/b/rules";
        {
            UmaskGuard guard(c.mask);
            EXPECT_TRUE(createDirectory(target, c.mode, problems_));
        }
        ASSERT_TRUE(fs::is_directory(target));
        for (const std::string& made : {target, top + "/b", top}) {
            EXPECT_EQ(modeOf(made), c.mode) << made;
        }
    }
    // The open mode lets everybody read and search; the closed mode lets
    // nobody in but the owner.
    EXPECT_EQ(openDirectoryMode, 0755u);
    EXPECT_EQ(closedDirectoryMode, 0700u);
}

TEST_F(WorkTreeTest, CreateLeavesWhateverExistsAtThePathUnchanged) {
    const std::string existing = path("existing");
    ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(existing.c_str(), 0700), 0);
    EXPECT_TRUE(createDirectory(existing, openDirectoryMode, problems_));
    EXPECT_EQ(modeOf(existing), 0700u);

    const std::string file = path("file");
    writeFile(file, "content");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_TRUE(createDirectory(file, openDirectoryMode, problems_));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(readFile(file), "content");
    EXPECT_EQ(modeOf(file), 0600u);
}

// A refusal of the file system is a problem naming the path and the reason.
TEST_F(WorkTreeTest, CreateBelowARegularFileIsAProblem) {
    const std::string file = path("file");
    writeFile(file, "x");
    Problems problems;
    EXPECT_FALSE(createDirectory(file + "/sub", openDirectoryMode, problems));
    EXPECT_EQ(problemFields(problems),
              std::vector<std::string>{problemFields(Problem(ProblemCode::WorkDirectory)
                                                         .inFile(file + "/sub")
                                                         .because(std::strerror(ENOTDIR)))});
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(WorkTreeTest, RemoveDeletesTreesAndFilesAndIgnoresNothing) {
    const std::string tree = path("tree");
    ASSERT_TRUE(fs::create_directories(tree + "/a/b"));
    writeFile(tree + "/a/b/f", "x");
    writeFile(tree + "/top", "y");
    EXPECT_TRUE(removeDirectory(tree, problems_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));

    const std::string file = path("file");
    writeFile(file, "x");
    EXPECT_TRUE(removeDirectory(file, problems_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

    EXPECT_TRUE(removeDirectory(path("missing"), problems_));
    EXPECT_TRUE(removeDirectory(path("missing/below"), problems_));
    EXPECT_TRUE(fs::is_directory(dir_));
}

// An entry the file system refuses to remove is a WorkDirectory problem with
// the path and the reason. No user, root included, may remove a file of
// /proc.
TEST_F(WorkTreeTest, RemovalTheFileSystemRefusesIsAProblem) {
    const std::string refused = "/proc/self/comm";
    Problems problems;
    EXPECT_FALSE(removeDirectory(refused, problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].code, ProblemCode::WorkDirectory);
    EXPECT_EQ(problems[0].file, refused);
    ASSERT_TRUE(problems[0].reason.has_value());
    EXPECT_FALSE(problems[0].reason->empty());
    EXPECT_TRUE(fs::exists(refused));
}

TEST_F(WorkTreeTest, RemoveTakesASymlinkItselfNotItsTarget) {
    const std::string target = path("target");
    ASSERT_TRUE(fs::create_directories(target + "/inner"));
    writeFile(target + "/inner/keep", "keep");

    const std::string link = path("link");
    fs::create_directory_symlink(target, link);
    EXPECT_TRUE(removeDirectory(link, problems_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(readFile(target + "/inner/keep"), "keep");

    // A dangling link is removed as well.
    const std::string dangling = path("dangling");
    fs::create_symlink(path("nowhere"), dangling);
    EXPECT_TRUE(removeDirectory(dangling, problems_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
}

// A chain of directories below dir, made through descriptors so that its
// paths may grow beyond PATH_MAX; returns false when a step fails.
bool makeDeepChain(const std::string& dir, int depth) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const int made = ::mkdirat(fd, "d", 0755);
        const int next = made == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
        if (i % 100 == 0 && next >= 0) {
            ::close(::openat(next, "file", O_WRONLY | O_CREAT, 0644));
        }
        ::close(fd);
        fd = next;
    }
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Restores the limit of open descriptors when it goes out of scope.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        struct rlimit lowered = previous_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    struct rlimit previous_ {};
};

// A tree whose paths are far longer than PATH_MAX and deeper than the
// descriptors a process may hold is removed whole.
TEST_F(WorkTreeTest, RemoveHasNoLimitOfDepthOrPathLength) {
    const std::string tree = path("deep");
    ASSERT_TRUE(fs::create_directory(tree));
    const int depth = 3000; // paths of 6,000 bytes
    ASSERT_TRUE(makeDeepChain(tree, depth));
    {
        DescriptorLimit limit(64);
        EXPECT_TRUE(removeDirectory(tree, problems_));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

// Links inside the tree are removed themselves; what they point to, a
// directory or a file outside, stays whole.
TEST_F(WorkTreeTest, RemoveNeverFollowsALinkInsideTheTree) {
    const std::string outside = path("outside");
    ASSERT_TRUE(fs::create_directories(outside + "/inner"));
    writeFile(outside + "/inner/keep", "keep");
    writeFile(outside + "/file", "file");
    const std::string tree = path("tree");
    ASSERT_TRUE(fs::create_directories(tree + "/a/b"));
    fs::create_directory_symlink(outside, tree + "/a/to-dir");
    fs::create_symlink(outside + "/file", tree + "/a/b/to-file");
    fs::create_directory_symlink("../../..", tree + "/a/b/up");
    EXPECT_TRUE(removeDirectory(tree, problems_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(readFile(outside + "/inner/keep"), "keep");
    EXPECT_EQ(readFile(outside + "/file"), "file");
}

// Special files and a path written with a trailing separator.
TEST_F(WorkTreeTest, RemoveTakesSpecialFilesAndTrailingSeparators) {
    const std::string tree = path("tree");
    ASSERT_TRUE(fs::create_directories(tree + "/sub"));
    ASSERT_EQ(::mkfifo((tree + "/sub/fifo").c_str(), 0600), 0);
    EXPECT_TRUE(removeDirectory(tree + "/", problems_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

// A backup, or the directory its archive would go to, below the work root
// would be removed with it.
TEST(LiesInsideWorkRoot, BackupAndOutputDirectoryBelowTheWorkRoot) {
    struct Case {
        std::string backup;
        bool inside;
    };
    const std::vector<Case> cases = {
        {"/opt/varno-firewall/tmp/backup.tar.gz", true},
        {"/opt/varno-firewall/tmp/old/a/backup.tar.gz", true},
        {"/opt/varno-firewall/tmp", true},
        {"/opt/varno-firewall/tmp/", true},
        {"/opt/varno-firewall/tmp/sub/../backup.tar.gz", true},
        {"//opt//varno-firewall//tmp//backup.tar.gz", true},
        {"/opt/varno-firewall/backup.tar.gz", false},
        {"/opt/varno-firewall/tmp/../backup.tar.gz", false},
        {"/opt/varno-firewall/tmpfiles/backup.tar.gz", false},
        {"/var/backups/backup.tar.gz", false},
        {"backup.tar.gz", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(liesInsideWorkRoot(Backup(c.backup)), c.inside) << c.backup;
    }
}

} // namespace
