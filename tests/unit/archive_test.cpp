// The output archive's name and directory, and the refusals of extracting
// and packing that come before tar runs.
#include "archive.h"
#include "problem_fields.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(GenerateID, EightCharactersDrawnFromTheWholeAlphabetAndDistinct) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::set<std::string> ids;
    std::set<char> seen;
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        const std::string id = generateID();
        ASSERT_EQ(id.size(), 8u) << id;
        for (const char c : id) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << id;
            seen.insert(c);
        }
        ids.insert(id);
    }
    // 2000 draws from 62^8 collide with negligible probability, and 16000
    // characters miss one of 62 letters with negligible probability.
    EXPECT_EQ(ids.size(), static_cast<size_t>(count));
    EXPECT_EQ(std::string(seen.begin(), seen.end()), alphabet);
}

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

// Only a regular file or a FIFO is opened as the backup: anything else is
// refused with an Unpack problem before tar runs, and so is nothing at all.
TEST(UnpackArchive, RefusesWhatIsNeitherARegularFileNorAFifo) {
    const TempDir temp("mervex-archive");
    ASSERT_TRUE(temp.write("directory/file", "x"));
    const std::vector<std::string> refused = {
        temp.file("missing.tar.gz"),
        temp.file("directory"),
        "/dev/null",
    };
    for (const std::string& backup : refused) {
        SCOPED_TRACE(backup);
        Problems problems;
        mode_t mode = 01234;
        EXPECT_FALSE(unpackArchive(backup, problems, &mode));
        EXPECT_EQ(problemFields(problems),
                  std::vector<std::string>{problemFields(
                      Problem(ProblemCode::Unpack).because("not a regular file or a FIFO"))});
        EXPECT_EQ(mode, 01234u);
    }
}

// An archive whose directory cannot be opened is not packed: a Pack problem,
// and no path.
TEST(PackArchive, FailsWhenTheDirectoryCannotBeOpened) {
    const TempDir temp("mervex-archive");
    const std::string backup = temp.file("missing/backup.tar.gz");
    OutputArchive archive;
    EXPECT_FALSE(archive.openDirectory(backup));
    EXPECT_EQ(archive.directoryFd(), -1);
    Problems problems;
    EXPECT_FALSE(packArchive(backup, 0644, archive, problems));
    EXPECT_EQ(problemFields(problems),
              std::vector<std::string>{problemFields(
                  Problem(ProblemCode::Pack).because("the directory cannot be opened"))});
    EXPECT_EQ(archive.path(), "");
}

} // namespace
