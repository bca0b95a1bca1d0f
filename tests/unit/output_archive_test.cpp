// The output archive's name, and the refusals of packing that come before
// tar runs.
#include "backup.h"
#include "output_archive.h"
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

// An archive whose directory cannot be opened is not packed: a Pack problem,
// and no path.
TEST(PackArchive, FailsWhenTheDirectoryCannotBeOpened) {
    const TempDir temp("mervex-archive");
    Backup backup(temp.file("missing/backup.tar.gz"));
    EXPECT_FALSE(backup.openDirectory());
    EXPECT_EQ(backup.directoryFd(), -1);
    OutputArchive archive;
    Problems problems;
    struct stat status {};
    status.st_mode = 0644;
    EXPECT_FALSE(packArchive(backup, status, archive, problems));
    EXPECT_EQ(problemFields(problems),
              std::vector<std::string>{problemFields(
                  Problem(ProblemCode::Pack).because("the directory cannot be opened"))});
    EXPECT_EQ(archive.path(), "");
}

} // namespace
