// The unified rule file writer: aligned key/value blocks, one per rule, in a
// file that is appended to.

#include "problem_fields.h"
#include "temp_dir.h"
#include "unified_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets its own fresh TempDir, so the file "cfgRule" at path_ starts out absent. Tests
// that write into it more than once remove it between cases, because the writer adds to an
// existing file.
class UnifiedRuleFileWriter : public ::testing::Test {
  protected:
    // Reads the file back as raw bytes. A file that was never created reads as an empty string, so
    // only the separate checks on the file itself tell a missing file from an empty one.
    std::string contents() const { return TempDir::read(path_); }

    // Runs the writer on the temporary file, keeping its problems.
    bool write(const std::vector<RuleInfo>& rules, const std::string& path) {
        // Clearing first makes problems() show only the last write's problems, which the loops
        // over cases and rule counts rely on.
        problems_.clear();
        return writeToFileRules(rules, problems_, path);
    }
    // Most tests use the fixture's own file. The two-argument form is for a path under a missing
    // directory or for /dev/full.
    bool write(const std::vector<RuleInfo>& rules) { return write(rules, path_); }
    // The problems of the last write.
    std::vector<std::string> problems() const { return problemFields(problems_); }

    TempDir temp_{"mervex-unified"};
    // temp_ is declared before dir_ and path_, so it is constructed first and the directory exists
    // by the time these members are initialised from it.
    const fs::path dir_{temp_.path()};
    const std::string path_ = temp_.file("cfgRule");
    Problems problems_;
};

// The expected problem list after a write that reports nothing.
const std::vector<std::string> none;

// An enabled ICMP echo rule with every other string empty.
RuleInfo pingRule(uint64_t order, uint64_t id) {
    RuleInfo rule;
    rule.order = order;
    rule.id = id;
    rule.message = "Ping";
    rule.action = "allow";
    rule.protocol = "icmp";
    rule.icmpType = 8;
    // A code of -1 is written as an empty icmp_code value, which is why pingBlock expects nothing
    // after that key.
    rule.icmpCode = -1;
    rule.direction = "in";
    rule.audit = true;
    rule.alarm = false;
    rule.substr = false;
    rule.nocase = false;
    rule.enable = true;
    return rule;
}

// The values of a block that the tests vary; every other string is empty and
// every other flag false.
struct Block {
    // Each field holds the text exactly as it follows the key column, so numbers are passed
    // already formatted as decimal strings.
    std::string order;
    std::string message;
    std::string action;
    std::string protocol;
    std::string icmpLines; // the icmp_type and icmp_code lines, or nothing
    std::string direction;
    std::string audit;
    std::string id;
};

// The block of a rule in the unified rule file, written out by hand: each key
// in a column of 19 characters, the lines in their fixed order, an empty line
// after it.
std::string block(const Block& b) {
    // Every key is padded to 19 characters, e.g. "order" is 5 letters plus 14 spaces. icmpLines
    // goes between objects and local_addrs, and the trailing "\n\n" leaves one empty line before
    // the next block.
    return "order              " + b.order + "\n" +   //
           "message            " + b.message + "\n" + //
           "action             " + b.action + "\n" +  //
           "protocol           " + b.protocol + "\n" +
           "subjects           \n"
           "objects            \n" +
           b.icmpLines +
           "local_addrs        \n"
           "local_ports        \n"
           "remote_addrs       \n"
           "remote_ports       \n"
           "adapters           \n"
           "exefile            \n"
           "substr             false\n"
           "content            \n"
           "wildcard           \n"
           "regexp             \n"
           "direction          " +
           b.direction +
           "\n"
           "nocase             false\n"
           "schedule           \n"
           "enable             true\n"
           "audit              " +
           b.audit +
           "\n"
           "alarm              false\n"
           "id                 " +
           b.id + "\n\n";
}

// The expected block for pingRule(order, id). Its empty icmp_code follows from the -1 that
// pingRule sets.
std::string pingBlock(uint64_t order, uint64_t id) {
    return block({std::to_string(order), "Ping", "allow", "icmp",
                  "icmp_type          8\nicmp_code          \n", "in", "true", std::to_string(id)});
}

// A rule whose ICMP fields are set, to see whether the block shows them.
RuleInfo probeRule(std::string_view protocol, int32_t icmpType, int32_t icmpCode) {
    RuleInfo rule;
    rule.order = 2;
    rule.id = 7;
    rule.message = "probe";
    rule.action = "drop";
    // The protocol is copied as given, so the ICMP test can try numeric forms, other spellings and
    // values padded with spaces.
    rule.protocol = protocol;
    rule.icmpType = icmpType;
    rule.icmpCode = icmpCode;
    rule.direction = "out";
    rule.audit = false;
    rule.enable = true;
    return rule;
}

// The protocol text appears verbatim in the protocol line whether or not the ICMP lines are
// present.
std::string probeBlock(const std::string& protocol, const std::string& icmpLines) {
    return block({"2", "probe", "drop", protocol, icmpLines, "out", "false", "7"});
}

// The 26 newlines are one for each of the 25 key lines (23 fixed keys plus icmp_type and
// icmp_code) and one for the empty line after the block.
TEST_F(UnifiedRuleFileWriter, WritesIcmpRuleAsTwentyFiveLinesAndAnEmptyLine) {
    EXPECT_TRUE(write({pingRule(1, 1)}));
    const std::string written = contents();
    EXPECT_EQ(written, pingBlock(1, 1));
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 26);
    EXPECT_EQ(problems(), none);
}

// The values have spaces at their ends, quotes, empty list items and backslashes. Order is 2^32
// and id is UINT64_MAX, so narrowing either to 32 bits would show. With protocol udp, the ICMP
// type 3 and code 4 must not appear.
TEST_F(UnifiedRuleFileWriter, WritesEveryFieldVerbatimInBlockOrder) {
    RuleInfo rule;
    rule.id = 18446744073709551615ULL;
    rule.order = 4294967296ULL;
    rule.icmpType = 3;
    rule.icmpCode = 4;
    rule.subjects = "users:alice, bob";
    rule.objects = "shares: docs";
    rule.message = " say \"hi\"; now ";
    rule.action = "reject";
    rule.protocol = "udp";
    rule.localAddrs = "10.0.0.1,,10.0.0.2";
    rule.localPorts = "1024-2048";
    rule.remoteAddrs = "192.168.0.0/16";
    rule.remotePorts = "53,";
    rule.adapters = "eth0,eth1";
    rule.exefile = "C:\\Program Files\\app.exe";
    rule.schedule = "Mon-Fri 9-17";
    rule.content = "GET /";
    rule.direction = "INOUT";
    rule.wildcard = "*.exe";
    rule.regexp = "^a.*b$";
    rule.audit = false;
    rule.alarm = true;
    rule.enable = false;
    rule.substr = true;
    rule.nocase = true;

    EXPECT_TRUE(write({rule}));
    // The message's own leading space follows the 19-character key column, and its trailing space
    // stays before the newline.
    EXPECT_EQ(contents(), "order              4294967296\n"
                          "message             say \"hi\"; now \n"
                          "action             reject\n"
                          "protocol           udp\n"
                          "subjects           users:alice, bob\n"
                          "objects            shares: docs\n"
                          "local_addrs        10.0.0.1,,10.0.0.2\n"
                          "local_ports        1024-2048\n"
                          "remote_addrs       192.168.0.0/16\n"
                          "remote_ports       53,\n"
                          "adapters           eth0,eth1\n"
                          "exefile            C:\\Program Files\\app.exe\n"
                          "substr             true\n"
                          "content            GET /\n"
                          "wildcard           *.exe\n"
                          "regexp             ^a.*b$\n"
                          "direction          INOUT\n"
                          "nocase             true\n"
                          "schedule           Mon-Fri 9-17\n"
                          "enable             false\n"
                          "audit              false\n"
                          "alarm              true\n"
                          "id                 18446744073709551615\n"
                          "\n");
}

// Only the exact lower-case "icmp", or a string of plain decimal digits whose value is 1, counts
// as ICMP. Case changes, spaces, signs and any other number do not.
TEST_F(UnifiedRuleFileWriter, WritesIcmpLinesOnlyForIcmpProtocols) {
    struct Case {
        std::string protocol;
        bool icmp;
    };
    // In these cases 2147483648 is one past INT_MAX, 4294967297 is 2^32 + 1 and
    // 18446744073709551617 is 2^64 + 1.
    const std::vector<Case> cases = {
        {"icmp", true},
        {"1", true},
        {"01", true},
        {"001", true},
        {"0000000000000000000000000001", true},
        {"ICMP", false},
        {"Icmp", false},
        {" icmp", false},
        {"icmp ", false},
        {"17", false},
        {"0", false},
        {"10", false},
        {"11", false},
        {"-1", false},
        {"+1", false},
        {"1 ", false},
        {"any", false},
        {"tcp", false},
        {"", false},
        // Numbers beyond the int range are not ICMP, even those that would
        // wrap around to 1 in a narrower type.
        {"2147483648", false},
        {"4294967297", false},
        {"18446744073709551617", false},
        {"99999999999999999999999999999999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("protocol '" + c.protocol + "'");
        // The writer appends, and each case expects exactly one block, so the previous case's file
        // is removed first.
        fs::remove(path_);
        bool result = false;
        // The huge digit strings must be handled without an exception escaping the writer, and the
        // write must still succeed.
        EXPECT_NO_THROW(result = write({probeRule(c.protocol, 8, 0)}));
        EXPECT_TRUE(result);
        // A code of 0 is printed, unlike -1, which shows only -1 is treated as empty.
        const std::string icmpLines = c.icmp ? "icmp_type          8\n"
                                               "icmp_code          0\n"
                                             : "";
        EXPECT_EQ(contents(), probeBlock(c.protocol, icmpLines));
    }
}

// Only -1 becomes an empty value. Other negatives such as -2 and -3, and both ends of the int32
// range, are printed as signed decimals.
TEST_F(UnifiedRuleFileWriter, WritesIcmpValuesAsSignedNumbersAndMinusOneAsEmpty) {
    struct Case {
        int32_t icmpType;
        int32_t icmpCode;
        std::string icmpLines;
    };
    // The minimum is spelled -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int, so -2147483648 would not be an int expression.
    const std::vector<Case> cases = {
        {-1, -1, "icmp_type          \nicmp_code          \n"},
        {0, 0, "icmp_type          0\nicmp_code          0\n"},
        {-3, -1, "icmp_type          -3\nicmp_code          \n"},
        {-1, -3, "icmp_type          \nicmp_code          -3\n"},
        {255, -2, "icmp_type          255\nicmp_code          -2\n"},
        {-2147483647 - 1, 2147483647,
         "icmp_type          -2147483648\nicmp_code          2147483647\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("icmp type " + std::to_string(c.icmpType) + " code " +
                     std::to_string(c.icmpCode));
        fs::remove(path_);
        EXPECT_TRUE(write({probeRule("icmp", c.icmpType, c.icmpCode)}));
        EXPECT_EQ(contents(), probeBlock("icmp", c.icmpLines));
    }
}

TEST_F(UnifiedRuleFileWriter, AppendsBlocksAfterExistingContent) {
    {
        // The stream is scoped so the earlier line is flushed and the file closed before the
        // writer opens it.
        std::ofstream out(path_, std::ios::binary);
        out << "left by an earlier run\n";
    }
    // The udp probe rule gets no ICMP lines. The second write must land after the first write's
    // blocks, in call order.
    EXPECT_TRUE(write({pingRule(1, 1), probeRule("udp", 8, 0)}));
    EXPECT_TRUE(write({pingRule(3, 9)}));
    EXPECT_EQ(contents(), "left by an earlier run\n" + pingBlock(1, 1) + probeBlock("udp", "") +
                              pingBlock(3, 9));
    EXPECT_EQ(problems(), none);
}

// With order rising while id falls (19999 down to 10000), any dropped, repeated or reordered block
// changes the comparison.
TEST_F(UnifiedRuleFileWriter, KeepsEveryBlockOfALongList) {
    // Several megabytes, far more than any single write of the file.
    std::vector<RuleInfo> rules;
    std::string expected;
    for (uint64_t i = 1; i <= 10000; ++i) {
        rules.push_back(pingRule(i, 20000 - i));
        expected += pingBlock(i, 20000 - i);
    }
    EXPECT_TRUE(write(rules));
    EXPECT_EQ(contents(), expected);
}

// An empty list still has to leave an existing zero-byte regular file and report success.
TEST_F(UnifiedRuleFileWriter, CreatesEmptyFileForEmptyList) {
    EXPECT_TRUE(write({}));
    // ASSERT stops the test here, because fs::file_size throws when the file does not exist.
    ASSERT_TRUE(fs::is_regular_file(path_));
    EXPECT_EQ(fs::file_size(path_), 0u);
    EXPECT_EQ(problems(), none);
}

// The parent directory "missing" does not exist. The write must fail with a single open problem
// naming the full path and must not create that directory.
TEST_F(UnifiedRuleFileWriter, ReportsFileThatCannotBeOpened) {
    const std::string path = (dir_ / "missing" / "cfgRule").string();
    EXPECT_FALSE(write({pingRule(1, 1)}, path));
    EXPECT_EQ(problems(), std::vector<std::string>{
                              problemFields(Problem(ProblemCode::OpenUnifiedFile).inFile(path))});
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Opening /dev/full succeeds but writing to it fails for lack of space, so the failure comes
// during writing, not opening. The test is skipped where the device cannot be written.
TEST_F(UnifiedRuleFileWriter, ReportsFullDisk) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "needs a writable /dev/full";
    }
    // Both a single block and thousands of blocks must fail with exactly one WriteFile problem,
    // not one per block or per failed write.
    for (const size_t count : {1u, 10000u}) {
        SCOPED_TRACE(std::to_string(count) + " rules");
        EXPECT_FALSE(write(std::vector<RuleInfo>(count, pingRule(1, 1)), "/dev/full"));
        EXPECT_EQ(problems(), std::vector<std::string>{problemFields(
                                  Problem(ProblemCode::WriteFile).inFile("/dev/full"))});
    }
}

} // namespace
