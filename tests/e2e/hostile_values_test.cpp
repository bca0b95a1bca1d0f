// Hostile legacy values, converted by the real binary in an isolated /opt:
// values that would rewrite a rule line for a real third-party rule parser,
// values and paths that would rewrite the terminal, a huge sparse rule file,
// and interrupting signals in the middle of long loops. Then the property
// over randomised legacy files (rule_property.py).
#include "isolated_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string rulesPath = e2e::oldRulesDirectory + "/";
const std::string python = "/usr/bin/python3";

// A content value that closes the quoted option and adds one of its own:
// the third-party parser must read the rule's own message and content.
TEST(HostileValues, ContentCannotAddOptionsForARealRuleParser) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", "",
                         "id 1\norder 1\nmessage m1\naccess drop\nproto tcp\ndirection in\n"
                         "content x\"; msg:\"injected\n\n");
    const e2e::RunResult result = e2e::runMervex(scratch, {"--file", "backup.tar.gz"});
    ASSERT_EQ(result.status, 0) << result.out;
    const std::string archive = scratch.file(e2e::outputArchive(result.out));
    scratch.write("cfg.rules", e2e::archiveFile(archive, e2e::suricataRulesMember));
    int status = 0;
    const std::string parsed =
        e2e::shell(python + " -c " +
                       e2e::quote("import sys\nfrom suricata.update import rule\n"
                                  "rules = rule.parse_file(sys.argv[1])\n"
                                  "print(len(rules), rules[0]['msg'], rules[0]['content'])") +
                       " " + e2e::quote(scratch.file("cfg.rules")) + " 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << parsed;
    // The reader removes the space, as from every value but message and
    // schedule.
    EXPECT_EQ(parsed, "1 m1 \"x\\\"\\;msg:\\\"injected\"\n");
}

// Values and paths reach the terminal escaped: a protocol value that paints
// a false outcome over the real one, a directory name that adds a line.
TEST(HostileValues, ValuesAndPathsCannotRewriteTheTerminal) {
    e2e::Scratch scratch;
    const std::string paint = "\x1b[2K\x1b[1GConversion\x1b[Bcompleted!";
    scratch.legacyBackup("backup.tar.gz", "",
                         "id 1\norder 1\naccess drop\nproto " + paint + "\ndirection in\n\n");
    const e2e::RunResult refused = e2e::runMervex(scratch, {"--file", "backup.tar.gz"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "Unknown protocol '\\x1b[2K\\x1b[1GConversion\\x1b[Bcompleted!' of "
                           "network flow rule 1!\nConversion failed!\n");

    const std::string dir = "new\nOutput archive: /etc/passwd";
    scratch.legacyBackup(dir + "/backup.tar.gz", "",
                         "id 1\norder 1\naccess drop\nproto tcp\ndirection in\n\n");
    const e2e::RunResult completed = e2e::runMervex(scratch, {"--file", dir + "/backup.tar.gz"});
    EXPECT_EQ(completed.status, 0) << completed.out;
    const std::vector<std::string> lines = e2e::lines(completed.out);
    ASSERT_EQ(lines.size(), 4u) << completed.out;
    const std::string escaped = "Output archive: new\\nOutput archive: /etc/passwd/";
    EXPECT_EQ(lines[2].substr(0, escaped.size()), escaped);
    EXPECT_EQ(lines[2].size(), escaped.size() + 15) << lines[2];
    EXPECT_EQ(lines[3], "Conversion completed!");
}

// A backup of a few hundred bytes whose rule file is a 64 GiB sparse file
// is refused by its size: no system call of mervex, or of its threads and
// children, reads the file or maps it.
TEST(HostileValues, HugeSparseRuleFileIsRefusedUnread) {
    e2e::Scratch scratch;
    scratch.write("stage/" + std::string(e2e::networkFlowRulesBackupPath),
                  "id 1\norder 1\naccess drop\nproto tcp\ndirection in\n\n");
    const std::string sparse = scratch.file("stage/" + std::string(e2e::systemRulesBackupPath));
    scratch.write("stage/" + std::string(e2e::systemRulesBackupPath), "");
    e2e::run("truncate -s 64G " + e2e::quote(sparse) + " && tar -czSf " +
             e2e::quote(scratch.file("sparse.tar.gz")) + " -C " +
             e2e::quote(scratch.file("stage")) + " ./opt && rm -rf " +
             e2e::quote(scratch.file("stage")));
    EXPECT_LT(e2e::readFile(scratch.file("sparse.tar.gz")).size(), 1024u);
    e2e::RunOptions options;
    options.timeoutSeconds = 60;
    const std::string trace = scratch.file("trace");
    const e2e::RunResult result = e2e::runIsolated(
        scratch,
        e2e::tracedMervex(trace,
                          "-f -y -e trace=openat,openat2,read,pread64,readv,preadv,preadv2,"
                          "mmap,sendfile,splice,copy_file_range",
                          {"--file", "sparse.tar.gz"}),
        options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "Legacy rule file '" + rulesPath +
                              "cfgSystemRule' is too large: 68719476736 bytes, at most "
                              "536870912!\nConversion failed!\n");
    EXPECT_FALSE(e2e::workRootLeft(result));

    // strace names the file behind each descriptor (-y). The backup is
    // read (so reading shows in the trace); every call on the rule file but
    // opening it would read it.
    const std::regex call("^(\\d+ +)?(\\w+)\\(");
    std::string backupReads;
    std::string ruleFileReads;
    for (const std::string& line : e2e::lines(e2e::readFile(trace))) {
        std::smatch match;
        if (!std::regex_search(line, match, call) || match[2] == "openat" ||
            match[2] == "openat2") {
            continue;
        }
        if (line.find("/sparse.tar.gz>") != std::string::npos) {
            backupReads += line + "\n";
        }
        if (line.find("/cfgSystemRule>") != std::string::npos) {
            ruleFileReads += line + "\n";
        }
    }
    EXPECT_NE(backupReads, "") << "no reading shows in the trace";
    EXPECT_EQ(ruleFileReads, "");
}

struct LoopCase {
    const char* name;
    std::vector<std::string> backup;  // what the backup holds: legacy-backup.sh's KIND and COUNT
    std::string moment;               // when SIGTERM comes: sigterm-in-loop.sh's MOMENT,
    std::vector<std::string> watched; // and the files that moment watches
    std::vector<std::string> records; // records of sigterm-in-loop.sh that all hold
    std::string end;                  // this text once the loop has run to its end
                                      // (none: the loop cannot end before the signal)
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

// Each load makes a loop long enough to be caught in its middle.
const LoopCase loopCases[] = {
    // The signal comes while mervex has the system rule file open: nothing it
    // read is reported.
    {"ReadingA500MegabyteLine",
     {"long-line", "500"},
     "reading",
     {e2e::oldRulesDirectory + "/cfgSystemRule"},
     {"out"},
     "system rule 0"},
    // The signal comes while mervex cannot print into a full pipe. Nobody
    // ever reads it, so mervex would wait for ever: ending at all shows the
    // signal honoured.
    {"Printing200000MessagesIntoAPipeNobodyReads",
     {"unknown-directions", "200000"},
     "printing",
     {},
     {},
     ""},
    // The signal comes once the rule files are being written: they do not
    // both get their last rule.
    {"WritingTheRuleFiles",
     {"many-rules", "800000"},
     "writing",
     {e2e::newRulesDirectory + "/cfgRule", e2e::newSuricataRulesDirectory + "/cfg.rules"},
     {"kept.cfgRule", "kept.cfg.rules"},
     "rule 800000 with"},
};

class LoopTest : public testing::TestWithParam<LoopCase> {};

// SIGTERM in the middle of a long loop ends the conversion before the loop
// does, with the usual cleanup and status 143. The time it takes is only
// bounded generously (it is recorded as a property).
TEST_P(LoopTest, SigtermEndsTheConversionBeforeTheLoopEnds) {
    const LoopCase& c = GetParam();
    e2e::Scratch scratch;
    const std::string backup = scratch.file("backup.tar.gz");
    const int seconds = e2e::secondsAllowed(30);
    e2e::RunOptions options;
    options.optSize = "4g";
    options.timeoutSeconds = seconds + 120;
    options.before = e2e::scenario("legacy-backup.sh",
                                   {backup, e2e::firewallRulesDir, c.backup[0], c.backup[1]}) +
                     " || exit 96";
    std::vector<std::string> args = {backup, scratch.path(), std::to_string(seconds), c.moment};
    args.insert(args.end(), c.watched.begin(), c.watched.end());
    const e2e::RunResult result =
        e2e::runIsolated(scratch, e2e::scenario("sigterm-in-loop.sh", args), options);
    ASSERT_EQ(result.status, 0) << result.err;

    ASSERT_EQ(e2e::readFile(scratch.file("seen")), "yes\n") << "the loop was never seen running";
    // 137 when it was still running after the bound, and was killed.
    EXPECT_EQ(e2e::readFile(scratch.file("status")), "143\n");
    RecordProperty("milliseconds", e2e::readFile(scratch.file("milliseconds")));
    const std::vector<std::string> out = e2e::lines(e2e::readFile(scratch.file("out")));
    // Into a pipe nobody reads, the outcome line may be left out rather
    // than wait.
    if (c.moment != "printing") {
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "Conversion failed!");
    }
    const auto reachedTheEnd = [&](const std::string& record) {
        return e2e::readFile(scratch.file(record)).find(c.end) != std::string::npos;
    };
    if (!c.records.empty()) {
        EXPECT_FALSE(std::all_of(c.records.begin(), c.records.end(), reachedTheEnd))
            << "the loop ran to its end";
    }
    EXPECT_FALSE(e2e::workRootLeft(result));
    EXPECT_TRUE(scratch.archivesIn(scratch.path(), {"backup.tar.gz"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Loops, LoopTest, testing::ValuesIn(loopCases),
                         [](const testing::TestParamInfo<LoopCase>& info) {
                             return std::string(info.param.name);
                         });

// The property over randomised legacy files full of quotes, semicolons,
// backslashes, brackets, parentheses, tabs and control bytes: every
// conversion either fails naming the one value made unwritable, or writes a
// cfg.rules that the third-party parser reads back exactly.
TEST(HostileValues, RandomisedLegacyFilesReadBackThroughARealRuleParser) {
    e2e::Scratch scratch;
    e2e::RunOptions options;
    options.timeoutSeconds = 30;
    options.after = "timeout 600 " + python + " " +
                    e2e::quote(std::string(MERVEX_SOURCE_DIR) + "/tests/e2e/rule_property.py") +
                    " --mervex " + e2e::quote(MERVEX_BINARY) + " --runs 300 >" +
                    e2e::quote(scratch.file("report")) + " 2>&1; echo $? >" +
                    e2e::quote(scratch.file("report.status"));
    e2e::runMervex(scratch, {"--help"}, options);
    const std::string report = e2e::readFile(scratch.file("report"));
    EXPECT_EQ(e2e::readFile(scratch.file("report.status")), "0\n") << report;
    const std::vector<std::string> lines = e2e::lines(report);
    ASSERT_FALSE(lines.empty());
    RecordProperty("summary", lines.back());
    std::printf("%s\n", lines.back().c_str());
    EXPECT_EQ(lines.back().substr(0, 18), "conversions: 300, ");
    EXPECT_NE(lines.back().find("problems: 0"), std::string::npos) << report;
}

} // namespace
