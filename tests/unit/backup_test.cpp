// The backup's directory, opened once, and the backup opened in it.
#include "backup.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(OutputDirectory, IsTheParentOfTheBackupOrTheCurrentDirectory) {
    struct Case {
        std::string backup;
        std::string directory;
    };
    const std::vector<Case> cases = {
        {"/var/backups/fw.tar.gz", "/var/backups"},
        {"backups/fw.tar.gz", "backups"},
        {"backups//fw.tar.gz", "backups"},
        {"/fw.tar.gz", "/"},
        // Two leading slashes still name a file in the root directory.
        {"//fw.tar.gz", "/"},
        {"fw.tar.gz", "."},
        {"./fw.tar.gz", "."},
        {"../fw.tar.gz", ".."},
        {"my backups/$(x)/it's.tar.gz", "my backups/$(x)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outputDirectory(c.backup), c.directory) << c.backup;
    }
}

TEST(Backup, NameIsTheLastComponent) {
    struct Case {
        std::string path;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"/var/backups/fw.tar.gz", "fw.tar.gz"},
        {"fw.tar.gz", "fw.tar.gz"},
        {"//fw.tar.gz", "fw.tar.gz"},
        {"backups//fw.tar.gz", "fw.tar.gz"},
        // A path that ends with a slash names a directory.
        {"backups/", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Backup(c.path).name(), c.name) << c.path;
    }
}

// Once the directory is open, the backup is found in that directory, even
// after the directory's path has been made to lead elsewhere.
TEST(Backup, IsOpenedInTheDirectoryOpenedFirst) {
    const TempDir temp("mervex-backup");
    ASSERT_TRUE(temp.write("real/fw.tar.gz", "the real backup"));
    ASSERT_TRUE(temp.write("other/fw.tar.gz", "another backup"));
    Backup backup(temp.file("dir/fw.tar.gz"));
    ASSERT_EQ(::symlink(temp.file("real").c_str(), temp.file("dir").c_str()), 0);
    ASSERT_TRUE(backup.openDirectory());
    // The path now leads to the other directory.
    ASSERT_EQ(::unlink(temp.file("dir").c_str()), 0);
    ASSERT_EQ(::symlink(temp.file("other").c_str(), temp.file("dir").c_str()), 0);

    struct stat status {};
    const char* refusal = nullptr;
    const FileDescriptor file = backup.open(status, refusal);
    ASSERT_TRUE(file.valid()) << refusal;
    char content[64] = {};
    ASSERT_GT(::read(file.get(), content, sizeof content - 1), 0);
    EXPECT_STREQ(content, "the real backup");
    EXPECT_EQ(status.st_size, 15);
}

// The last component may be a link; it is followed.
TEST(Backup, FollowsALinkAsItsLastComponent) {
    const TempDir temp("mervex-backup");
    ASSERT_TRUE(temp.write("elsewhere/fw.tar.gz", "linked backup"));
    ASSERT_EQ(::symlink(temp.file("elsewhere/fw.tar.gz").c_str(), temp.file("fw.tar.gz").c_str()),
              0);
    Backup backup(temp.file("fw.tar.gz"));
    ASSERT_TRUE(backup.openDirectory());
    struct stat status {};
    const char* refusal = nullptr;
    EXPECT_TRUE(backup.open(status, refusal).valid()) << refusal;
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

} // namespace
