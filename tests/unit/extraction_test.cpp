// Extracting from a backup only what the conversion reads: the rule
// directory, the members its links need, and the refusals on the way.
#include "extraction.h"
#include "problem_fields.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const std::string rules = "opt/varno-firewall/etc/firewall/rules";

// A backup made by the system tar from a staging directory of a temporary
// directory, extracted into a tree of its own.
class ExtractionTest : public ::testing::Test {
  public:
    ExtractionTest() { fs::create_directories(temp_.file("tree")); }

    // Writes a file of the staging directory.
    void stage(const std::string& name, const std::string& content) {
        ASSERT_TRUE(temp_.write("stage/" + name, content));
    }
    // Makes a symbolic link of the staging directory.
    void stageLink(const std::string& name, const std::string& target) {
        fs::create_directories(fs::path(temp_.file("stage/" + name)).parent_path());
        ASSERT_EQ(::symlink(target.c_str(), temp_.file("stage/" + name).c_str()), 0);
    }
    // Packs the members of the staging directory with tar's options.
    std::string pack(const std::string& members, const std::string& options = "") {
        const std::string archive = temp_.file("backup.tar.gz");
        const std::string command = "tar -czf '" + archive + "' " + options + " -C '" +
                                    temp_.file("stage") + "' " + members;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return archive;
    }
    // Extracts the archive into the tree; false with problems when refused.
    bool extract(const std::string& archive, bool seekable = true) {
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const bool extracted = extractRuleMembers(fd, seekable, problems_, temp_.file("tree"));
        ::close(fd);
        return extracted;
    }
    // Every path below the tree, relative to it.
    std::set<std::string> tree() const {
        std::set<std::string> paths;
        const std::string root = temp_.file("tree");
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
            paths.insert(it->path().string().substr(root.size() + 1));
        }
        return paths;
    }
    std::string treeFile(const std::string& name) const {
        std::string content;
        std::ifstream in(temp_.file("tree/" + name), std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return content;
    }

    TempDir temp_{"mervex-extraction"};
    Problems problems_;
};

// The rule directory and the directories above it are extracted, in every
// name form tar accepts; nothing else is.
TEST_F(ExtractionTest, OnlyTheRuleDirectoryIsExtracted) {
    struct Case {
        const char* name;
        std::string members;
        std::string options;
    };
    const std::vector<Case> cases = {
        {"dot slash", "./opt", ""},
        {"plain", "opt", ""},
        {"leading slash", "opt", "-P --transform 's,^opt,/opt,'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp_.file("stage"));
        fs::remove_all(temp_.file("tree"));
        fs::create_directories(temp_.file("tree"));
        problems_.clear();
        stage(rules + "/cfgSystemRule", "system\n");
        stage(rules + "/cfgNetworkFlowRule", "flow\n");
        stage(rules + "/sub/other", "other\n");
        stage("opt/varno-firewall/etc/firewall/firewall.conf", "not read\n");
        stage("opt/varno-firewall/log/big.log", std::string(4096, 'x'));
        ASSERT_TRUE(extract(pack(c.members, c.options))) << problemFields(problems_)[0];
        EXPECT_EQ(tree(),
                  (std::set<std::string>{"opt", "opt/varno-firewall", "opt/varno-firewall/etc",
                                         "opt/varno-firewall/etc/firewall", rules,
                                         rules + "/cfgSystemRule", rules + "/cfgNetworkFlowRule",
                                         rules + "/sub", rules + "/sub/other"}));
        EXPECT_EQ(treeFile(rules + "/cfgSystemRule"), "system\n");
        EXPECT_TRUE(problems_.empty());
    }
}

// A legacy file that is a link to a member elsewhere in the backup brings
// that member along, whether the link is absolute (a name in the backup) or
// relative, and however many links lie on the way; nothing beside it.
TEST_F(ExtractionTest, MembersThatLinksLeadToAreExtracted) {
    stage("opt/varno-firewall/saved/a/cfgSystemRule", "linked system\n");
    stage("opt/varno-firewall/saved/a/unrelated", "not read\n");
    stage("opt/varno-firewall/flows/cfgNetworkFlowRule", "linked flow\n");
    stageLink(rules + "/cfgSystemRule", "/opt/varno-firewall/saved/b/cfgSystemRule");
    stageLink("opt/varno-firewall/saved/b", "a");
    stageLink(rules + "/cfgNetworkFlowRule",
              "../../../../../../../../opt/varno-firewall/flows/cfgNetworkFlowRule");
    ASSERT_TRUE(extract(pack("./opt")));
    EXPECT_TRUE(problems_.empty());
    const std::set<std::string> paths = tree();
    EXPECT_EQ(paths.count("opt/varno-firewall/saved/a/cfgSystemRule"), 1u);
    EXPECT_EQ(paths.count("opt/varno-firewall/saved/a/unrelated"), 0u);
    EXPECT_EQ(paths.count("opt/varno-firewall/flows/cfgNetworkFlowRule"), 1u);
    EXPECT_EQ(treeFile("opt/varno-firewall/saved/a/cfgSystemRule"), "linked system\n");
}

// A legacy file stored as a hard link to a member that came before it, as
// tar stores the second name of a file.
TEST_F(ExtractionTest, HardLinkToAMemberElsewhereIsMade) {
    stage("opt/varno-firewall/saved/cfgSystemRule", "hard linked\n");
    fs::create_directories(temp_.file("stage/" + rules));
    ASSERT_EQ(::link(temp_.file("stage/opt/varno-firewall/saved/cfgSystemRule").c_str(),
                     temp_.file("stage/" + rules + "/cfgSystemRule").c_str()),
              0);
    ASSERT_TRUE(extract(pack("./opt/varno-firewall/saved ./" + rules)));
    EXPECT_EQ(treeFile(rules + "/cfgSystemRule"), "hard linked\n");
}

// A backup that cannot be read twice fails when links need a second pass,
// and only then.
TEST_F(ExtractionTest, SecondPassNeedsABackupThatCanBeReadAgain) {
    stage(rules + "/cfgNetworkFlowRule", "flow\n");
    EXPECT_TRUE(extract(pack("./opt"), false));
    EXPECT_TRUE(problems_.empty());

    stage("opt/varno-firewall/saved/cfgSystemRule", "system\n");
    stageLink(rules + "/cfgSystemRule", "/opt/varno-firewall/saved/cfgSystemRule");
    EXPECT_FALSE(extract(pack("./opt"), false));
    EXPECT_EQ(problemFields(problems_),
              std::vector<std::string>{problemFields(
                  Problem(ProblemCode::Unpack).because("the backup cannot be read twice"))});
}

// What full extraction refused is still refused: a member name with "..",
// a member written through a link, a damaged, truncated or uncompressed
// archive.
TEST_F(ExtractionTest, RefusesWhatTarRefuses) {
    struct Case {
        const char* name;
        std::function<std::string(ExtractionTest&)> make;
    };
    const std::vector<Case> cases = {
        {"dot-dot member outside the rule directory",
         [](ExtractionTest& t) {
             t.stage(rules + "/cfgSystemRule", "x\n");
             t.stage("one", "x\n");
             return t.pack("./opt ./one", "--transform 's,^\\./one$,../../escaped,'");
         }},
        {"member written through a linked rule directory",
         [](ExtractionTest& t) {
             t.stage("elsewhere/x", "x\n");
             t.stageLink(rules, "/elsewhere");
             t.pack("./opt");
             t.stage("stage2/" + rules + "/cfgSystemRule", "x\n");
             const std::string tarFile = t.temp_.file("two.tar");
             const std::string command = "tar -cf '" + tarFile + "' -C '" + t.temp_.file("stage") +
                                         "' ./opt && tar -rf '" + tarFile + "' -C '" +
                                         t.temp_.file("stage/stage2") + "' ./" + rules +
                                         "/cfgSystemRule && gzip -f '" + tarFile + "'";
             EXPECT_EQ(std::system(command.c_str()), 0);
             return tarFile + ".gz";
         }},
        {"truncated",
         [](ExtractionTest& t) {
             t.stage(rules + "/cfgSystemRule", std::string(100000, 'x'));
             t.stage("opt/z", "after\n");
             const std::string archive = t.pack("./opt");
             fs::resize_file(archive, fs::file_size(archive) / 2);
             return archive;
         }},
        {"not compressed",
         [](ExtractionTest& t) {
             t.stage(rules + "/cfgSystemRule", "x\n");
             const std::string archive = t.temp_.file("plain.tar");
             const std::string command =
                 "tar -cf '" + archive + "' -C '" + t.temp_.file("stage") + "' ./opt";
             EXPECT_EQ(std::system(command.c_str()), 0);
             return archive;
         }},
        {"empty file",
         [](ExtractionTest& t) {
             EXPECT_TRUE(t.temp_.write("empty.tar.gz", ""));
             return t.temp_.file("empty.tar.gz");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp_.file("stage"));
        fs::remove_all(temp_.file("tree"));
        fs::create_directories(temp_.file("tree"));
        problems_.clear();
        EXPECT_FALSE(extract(c.make(*this)));
        ASSERT_EQ(problems_.size(), 1u);
        EXPECT_EQ(problems_[0].code, ProblemCode::Unpack);
    }
}

// A member of the rule directory larger than the largest legacy file is
// refused before any byte of it is written, with the size the archive gives.
TEST_F(ExtractionTest, OversizedMemberIsRefusedBeforeItIsWritten) {
    fs::create_directories(temp_.file("stage/" + rules));
    const std::string big = temp_.file("stage/" + rules + "/cfgSystemRule");
    ASSERT_TRUE(temp_.write("stage/" + rules + "/cfgSystemRule", ""));
    ASSERT_EQ(::truncate(big.c_str(), (512ll << 20) + 1), 0);
    EXPECT_FALSE(extract(pack("./opt", "--sparse")));
    EXPECT_EQ(problemFields(problems_),
              std::vector<std::string>{
                  problemFields(Problem(ProblemCode::TooLarge)
                                    .inFile(temp_.file("tree") + "/" + rules + "/cfgSystemRule")
                                    .ofSize((512ull << 20) + 1)
                                    .because("too large"))});
    EXPECT_FALSE(fs::exists(temp_.file("tree/" + rules + "/cfgSystemRule")));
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
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        Backup backup(path);
        backup.openDirectory();
        Problems problems;
        struct stat status {};
        status.st_mode = 01234;
        EXPECT_FALSE(unpackArchive(backup, problems, &status));
        EXPECT_EQ(problemFields(problems),
                  std::vector<std::string>{problemFields(
                      Problem(ProblemCode::Unpack).because("not a regular file or a FIFO"))});
        EXPECT_EQ(status.st_mode, 01234u);
    }
}

} // namespace
