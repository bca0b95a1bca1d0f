// The conversion of two legacy rule files into the two new rule files, as the
// driver, the fuzzer and the benchmark run it: which legacy files may be
// missing, which failures fail it, what it writes, and what its report
// holds.
#include "convert_rule_files.h"
#include "problem_fields.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const std::string systemRules = "id 1\norder 1\nmessage Ping\naccess allow\nproto icmp\n"
                                "icmp_type 8\nicmp_send false\n\n";
const std::string networkFlowRules = "id 2\norder 1\nmessage Web\naccess allow\nproto tcp\n"
                                     "remote_ports 80\ndirection out\n\n";

// The paths of a conversion whose legacy files and new files all lie in the
// temporary directory, which is also the root of the legacy files.
RuleFilePaths pathsIn(const TempDir& temp) {
    RuleFilePaths paths;
    paths.systemRules = temp.file("cfgSystemRule");
    paths.networkFlowRules = temp.file("cfgNetworkFlowRule");
    paths.unifiedRules = temp.file("cfgRule");
    paths.suricataRules = temp.file("cfg.rules");
    paths.root = temp.path();
    return paths;
}

Problem openFailure(const std::string& path) {
    return Problem(ProblemCode::OpenLegacyFile).inFile(path);
}

// How one legacy file stands in the tree.
enum class Legacy { Sound, Missing, Fifo, DanglingLink, Directory, BadValue, Unwritable };

// A problem a case expects, by the file it is about.
enum class Expect {
    SystemOpen,          // the system rule file cannot be opened
    FlowOpen,            // the network flow rule file cannot be opened
    FlowBadValue,        // the network flow rule file holds "id x" in line 1
    FlowUnwritableValue, // network flow rule 9 has the action "Allow"
};

struct CoreCase {
    const char* name;
    Legacy system;
    Legacy flow;
    bool converted;
    std::vector<Expect> problems;
    std::vector<std::string> summary; // its lines; none when the rules were not merged
};

class ConvertRuleFilesTest : public testing::TestWithParam<CoreCase> {
  protected:
    void place(const std::string& path, Legacy how, const std::string& sound) {
        switch (how) {
        case Legacy::Sound:
            TempDir::writeFile(path, sound);
            break;
        case Legacy::Missing:
            break;
        case Legacy::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Legacy::DanglingLink:
            fs::create_symlink("nowhere", path);
            break;
        case Legacy::Directory:
            fs::create_directory(path);
            break;
        case Legacy::BadValue:
            TempDir::writeFile(path, "id x\n\n");
            break;
        case Legacy::Unwritable:
            TempDir::writeFile(path, sound + "id 9\naccess Allow\nproto tcp\ndirection in\n\n");
            break;
        }
    }

    Problem expected(Expect problem) const {
        switch (problem) {
        case Expect::SystemOpen:
            return openFailure(paths_.systemRules);
        case Expect::FlowOpen:
            return openFailure(paths_.networkFlowRules);
        case Expect::FlowBadValue:
            return Problem(ProblemCode::InvalidValue)
                .inFile(paths_.networkFlowRules)
                .atLine(1)
                .withKey("id")
                .withValue("x");
        case Expect::FlowUnwritableValue:
            return Problem(ProblemCode::UnwritableValue)
                .withKey("access")
                .withValue("Allow")
                .ofRule(RuleKind::NetworkFlow, 9);
        }
        throw std::logic_error("an expectation without its problem");
    }

    TempDir temp_{"mervex-core"};
    const std::string root_ = temp_.file("old");
    const std::string rules_ = root_ + "/rules";
    const RuleFilePaths paths_ = [this] {
        RuleFilePaths paths;
        paths.systemRules = rules_ + "/cfgSystemRule";
        paths.networkFlowRules = rules_ + "/cfgNetworkFlowRule";
        paths.unifiedRules = temp_.file("cfgRule");
        paths.suricataRules = temp_.file("cfg.rules");
        paths.root = root_;
        return paths;
    }();
};

TEST_P(ConvertRuleFilesTest, PolicyOfMissingAndRefusedFiles) {
    const CoreCase& c = GetParam();
    fs::create_directories(rules_);
    place(paths_.systemRules, c.system, systemRules);
    place(paths_.networkFlowRules, c.flow, networkFlowRules);

    ConversionReport report;
    const bool converted = convertRuleFiles(report, false, paths_);

    Problems problems;
    for (const Expect problem : c.problems) {
        problems.push_back(expected(problem));
    }
    EXPECT_EQ(problemFields(report.problems), problemFields(problems));
    EXPECT_EQ(converted, c.converted);
    ASSERT_EQ(report.summary.has_value(), !c.summary.empty());
    if (report.summary) {
        EXPECT_EQ(summaryLines(*report.summary), c.summary);
        // Every problem here is one of reading: it comes before the summary.
        EXPECT_EQ(report.problemsBeforeSummary, report.problems.size());
    }
    // Nothing is written unless every rule can be.
    EXPECT_EQ(fs::exists(paths_.unifiedRules), c.converted);
    EXPECT_EQ(fs::exists(paths_.suricataRules), c.converted);
    if (c.converted) {
        const std::string rules = TempDir::read(paths_.suricataRules);
        const bool hasSystem = c.system == Legacy::Sound;
        const bool hasFlow = c.flow == Legacy::Sound;
        EXPECT_EQ(rules.find("msg:\"Ping\"") != std::string::npos, hasSystem) << rules;
        EXPECT_EQ(rules.find("msg:\"Web\"") != std::string::npos, hasFlow) << rules;
    }
}

const CoreCase coreCases[] = {
    {"BothSound",
     Legacy::Sound,
     Legacy::Sound,
     true,
     {},
     {"Read 1 system rules and 1 network flow rules.",
      "Converted 2 rules: 1 in, 0 inout, 1 out; 0 of them disabled."}},
    {"SystemMissing",
     Legacy::Missing,
     Legacy::Sound,
     true,
     {Expect::SystemOpen},
     {"Read 0 system rules and 1 network flow rules.",
      "Converted 1 rules: 0 in, 0 inout, 1 out; 0 of them disabled."}},
    {"NetworkFlowMissing",
     Legacy::Sound,
     Legacy::Missing,
     true,
     {Expect::FlowOpen},
     {"Read 1 system rules and 0 network flow rules.",
      "Converted 1 rules: 1 in, 0 inout, 0 out; 0 of them disabled."}},
    {"BothMissing",
     Legacy::Missing,
     Legacy::Missing,
     false,
     {Expect::SystemOpen, Expect::FlowOpen},
     {}},
    {"SystemFifoIsRefusedNotMissing", Legacy::Fifo, Legacy::Sound, false, {Expect::SystemOpen}, {}},
    {"DanglingLinkIsRefused", Legacy::Sound, Legacy::DanglingLink, false, {Expect::FlowOpen}, {}},
    {"DirectoryIsRefused", Legacy::Directory, Legacy::Sound, false, {Expect::SystemOpen}, {}},
    {"RefusedAndMissing",
     Legacy::Fifo,
     Legacy::Missing,
     false,
     {Expect::SystemOpen, Expect::FlowOpen},
     {}},
    {"RejectedValue", Legacy::Sound, Legacy::BadValue, false, {Expect::FlowBadValue}, {}},
    {"RuleThatCannotBeWritten",
     Legacy::Sound,
     Legacy::Unwritable,
     false,
     {Expect::FlowUnwritableValue},
     {}},
};

void PrintTo(const CoreCase& c, std::ostream* out) {
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertRuleFilesTest, testing::ValuesIn(coreCases),
                         [](const testing::TestParamInfo<CoreCase>& info) {
                             return std::string(info.param.name);
                         });

// Both legacy files are read at the same time, but their problems come in
// the order of the files all the same: the system file's first, even when
// reading it takes long and the network flow file fails at once.
TEST(ConvertRuleFiles, ProblemsComeInTheOrderOfTheFiles) {
    TempDir temp("mervex-core");
    std::string slow;
    constexpr int blocks = 50000; // some megabytes, read long after the other file failed
    for (int i = 0; i < blocks; ++i) {
        slow += systemRules;
    }
    ASSERT_TRUE(temp.write("cfgSystemRule", slow + "id x\n\n"));
    const RuleFilePaths paths = pathsIn(temp);
    ConversionReport report;
    EXPECT_FALSE(convertRuleFiles(report, false, paths));
    EXPECT_EQ(problemFields(report.problems),
              problemFields(Problems{Problem(ProblemCode::InvalidValue)
                                         .inFile(paths.systemRules)
                                         .atLine(8 * blocks + 1)
                                         .withKey("id")
                                         .withValue("x"),
                                     openFailure(paths.networkFlowRules)}));
    EXPECT_FALSE(report.summary.has_value());
}

// The new rule files are written one after the other, cfgRule first: a file
// that cannot be written fails the conversion with its problem, after the
// summary, and once cfgRule fails, cfg.rules is not written at all.
struct WriteCase {
    const char* name;
    bool unifiedFails;
    bool suricataFails;
};

class FailedWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(FailedWriteTest, StopsAtTheFirstFileThatCannotBeWritten) {
    const WriteCase& c = GetParam();
    TempDir temp("mervex-core");
    ASSERT_TRUE(temp.write("cfgSystemRule", systemRules));
    RuleFilePaths paths = pathsIn(temp);
    if (c.unifiedFails) {
        paths.unifiedRules = temp.file("missing/cfgRule");
    }
    if (c.suricataFails) {
        paths.suricataRules = temp.file("missing/cfg.rules");
    }
    ConversionReport report;
    EXPECT_FALSE(convertRuleFiles(report, false, paths));

    Problems expected = {openFailure(paths.networkFlowRules)};
    expected.push_back(c.unifiedFails
                           ? Problem(ProblemCode::OpenUnifiedFile).inFile(paths.unifiedRules)
                           : Problem(ProblemCode::OpenSuricataFile).inFile(paths.suricataRules));
    EXPECT_EQ(problemFields(report.problems), problemFields(expected));
    // The summary stands between the problem of reading and the failure of
    // writing that follows it.
    ASSERT_TRUE(report.summary.has_value());
    EXPECT_EQ(
        summaryLines(*report.summary),
        (std::vector<std::string>{"Read 1 system rules and 0 network flow rules.",
                                  "Converted 1 rules: 1 in, 0 inout, 0 out; 0 of them disabled."}));
    EXPECT_EQ(report.problemsBeforeSummary, 1u);
    EXPECT_EQ(fs::exists(paths.unifiedRules), !c.unifiedFails);
    EXPECT_EQ(fs::exists(paths.suricataRules), !c.unifiedFails && !c.suricataFails);
}

const WriteCase writeCases[] = {
    {"Unified", true, false},
    {"Suricata", false, true},
    {"BothReportTheUnifiedFileOnly", true, true},
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWriteTest, testing::ValuesIn(writeCases),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

// A converted rule in one line: its new id, where it comes from and its
// direction.
std::string convertedRule(const ConvertedRule& rule) {
    return std::to_string(rule.id) + (rule.origin.system ? " system " : " network flow ") +
           std::to_string(rule.origin.id) + " order " + std::to_string(rule.origin.order) + " " +
           std::string(rule.direction);
}

// The summary counts what was read and converted, and names each system
// rule for no traffic in file order; with verbose it lists where every
// converted rule comes from.
TEST(ConvertRuleFiles, SummaryNamesLeftOutRulesAndCountsDisabledOnes) {
    const std::string systemFile = "id 5\norder 1\naccess allow\nproto icmp\nicmp_send false\n"
                                   "icmp_receive false\n\n"
                                   "id 4\norder 3\nenable false\naccess allow\nproto tcp\n\n"
                                   "id 3\norder 2\naccess allow\nproto udp\nicmp_send false\n"
                                   "icmp_receive false\n\n";
    const std::string flowFile = "id 7\norder 2\nenable false\naccess drop\nproto tcp\n\n"
                                 "id 8\norder 1\naccess drop\nproto udp\ndirection in\n\n";
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        TempDir temp("mervex-core");
        ASSERT_TRUE(temp.write("cfgSystemRule", systemFile));
        ASSERT_TRUE(temp.write("cfgNetworkFlowRule", flowFile));
        ConversionReport report;
        EXPECT_TRUE(convertRuleFiles(report, verbose, pathsIn(temp)));
        EXPECT_EQ(problemFields(report.problems), std::vector<std::string>());
        ASSERT_TRUE(report.summary.has_value());
        const RuleSummary& summary = *report.summary;
        EXPECT_EQ(summary.systemRulesRead, 3u);
        EXPECT_EQ(summary.networkFlowRulesRead, 2u);
        EXPECT_EQ(summary.leftOut, (std::vector<uint64_t>{5, 3}));
        EXPECT_EQ(summary.converted, 3u);
        EXPECT_EQ(summary.in, 1u);
        EXPECT_EQ(summary.inout, 2u);
        EXPECT_EQ(summary.out, 0u);
        EXPECT_EQ(summary.disabled, 2u);
        std::vector<std::string> rules;
        for (const ConvertedRule& rule : summary.rules) {
            rules.push_back(convertedRule(rule));
        }
        const std::vector<std::string> listed = {"1 network flow 8 order 1 in",
                                                 "2 network flow 7 order 2 inout",
                                                 "3 system 4 order 3 inout"};
        EXPECT_EQ(rules, verbose ? listed : std::vector<std::string>());
    }
}

// With neither legacy file there, a unified rule file beside them is named:
// the backup seems to be converted already. Without it, nothing is added.
TEST(ConvertRuleFiles, ConvertedBackupIsNamedWhenNoLegacyFileIsThere) {
    for (const bool unifiedThere : {false, true}) {
        SCOPED_TRACE(unifiedThere ? "cfgRule there" : "no cfgRule");
        TempDir temp("mervex-core");
        if (unifiedThere) {
            ASSERT_TRUE(temp.write("cfgRule", "order 1\n"));
        }
        RuleFilePaths paths = pathsIn(temp);
        paths.unifiedRules = temp.file("new/cfgRule");
        paths.suricataRules = temp.file("new/cfg.rules");
        ConversionReport report;
        EXPECT_FALSE(convertRuleFiles(report, false, paths));
        Problems expected = {openFailure(paths.systemRules), openFailure(paths.networkFlowRules)};
        if (unifiedThere) {
            expected.push_back(Problem(ProblemCode::ConvertedAlready).inFile(temp.file("cfgRule")));
        }
        EXPECT_EQ(problemFields(report.problems), problemFields(expected));
        EXPECT_FALSE(report.summary.has_value());
    }
}

} // namespace
