// Writing a new rule file through a buffer: its mode, when the pending text
// is written, and the problem of text that is lost.
#include "file_writer.h"
#include "paths.h"
#include "problem_fields.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A new file and one that was there both get the rule file mode, whatever
// the file-creation mask; text is appended to what the file held.
TEST(FileWriter, FileGetsTheRuleFileModeWhateverTheMask) {
    const TempDir temp("mervex-file-writer");
    ASSERT_TRUE(temp.write("existing", "kept\n"));
    ASSERT_EQ(::chmod(temp.file("existing").c_str(), 0600), 0);
    const UmaskGuard mask(0077);
    for (const std::string name : {"new", "existing"}) {
        SCOPED_TRACE(name);
        const std::string path = temp.file(name);
        FileWriter writer(path);
        ASSERT_TRUE(writer.isOpen());
        writer.pending() += "line\n";
        writer.lineEnded();
        Problems problems;
        EXPECT_TRUE(writer.close(problems));
        EXPECT_EQ(problemFields(problems), std::vector<std::string>());
        EXPECT_EQ(modeOf(path), ruleFileMode);
        EXPECT_EQ(TempDir::read(path), name == "new" ? "line\n" : "kept\nline\n");
    }
}

// Pending text is written out only once a line ended, never in the middle
// of one, however much of it gathered; close() writes the rest.
TEST(FileWriter, PendingTextIsWrittenOnlyWhenALineEnded) {
    const TempDir temp("mervex-file-writer");
    const std::string path = temp.file("cfgRule");
    FileWriter writer(path);
    ASSERT_TRUE(writer.isOpen());
    const std::string longLine(3u << 20, 'x');
    writer.pending() += longLine;
    EXPECT_EQ(TempDir::read(path), "");
    writer.pending() += "\n";
    writer.lineEnded();
    EXPECT_EQ(TempDir::read(path), longLine + "\n");
    writer.pending() += "last\n";
    writer.lineEnded();
    Problems problems;
    EXPECT_TRUE(writer.close(problems));
    EXPECT_EQ(TempDir::read(path), longLine + "\nlast\n");
}

TEST(FileWriter, FileThatCannotBeOpenedIsNotOpen) {
    const TempDir temp("mervex-file-writer");
    const FileWriter writer(temp.file("missing/cfgRule"));
    EXPECT_FALSE(writer.isOpen());
}

// Text that does not reach the file is a WriteFile problem naming it.
TEST(FileWriter, LostTextIsAProblem) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "needs a writable /dev/full";
    }
    FileWriter writer("/dev/full");
    ASSERT_TRUE(writer.isOpen());
    writer.pending() += "line\n";
    writer.lineEnded();
    Problems problems;
    EXPECT_FALSE(writer.close(problems));
    EXPECT_EQ(problemFields(problems), std::vector<std::string>{problemFields(
                                           Problem(ProblemCode::WriteFile).inFile("/dev/full"))});
}

} // namespace
