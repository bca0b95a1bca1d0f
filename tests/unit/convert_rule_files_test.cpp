// The conversion of two legacy rule files into the two new rule files, as the
// driver, the fuzzer and the benchmark run it: which legacy files may be
// missing, which failures fail it, what it writes, and what its report
// holds.
#include "convert_rule_files.h"
#include "interrupt.h"
#include "legacy_rules.h"
#include "merge.h"
#include "problem_fields.h"
#include "suricata_writer.h"
#include "temp_dir.h"
#include "unified_writer.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <csignal>
#include <cstdint>
#include <functional>
#include <limits>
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

// A legacy rule of either file: the given changes to a plain enabled,
// audited tcp rule (incoming, for a network flow rule) with an empty value
// everywhere else.
struct SizeCase {
    const char* name;
    std::vector<SystemRuleInfo> systems;
    std::vector<NetworkFlowRuleInfo> flows;
};

SystemRuleInfo systemRule(const std::function<void(SystemRuleInfo&)>& change) {
    SystemRuleInfo rule;
    rule.access = "drop";
    rule.proto = "tcp";
    rule.audit = true;
    change(rule);
    return rule;
}

NetworkFlowRuleInfo flowRule(const std::function<void(NetworkFlowRuleInfo&)>& change) {
    NetworkFlowRuleInfo rule;
    rule.access = "drop";
    rule.proto = "tcp";
    rule.audit = true;
    rule.direction = "in";
    change(rule);
    return rule;
}

// How far the bounds may exceed what a rule's lines take: in cfgRule the
// ICMP type and code counted for any protocol (two lines and their
// numbers); in cfg.rules the values that may double counted twice, and
// what the protocol's class and the action decide counted as written (the
// protocol word and ip_proto as long as the protocol, the ICMP type and
// code, the action as long as "drop", " inverse;").
RuleFileSizes slackOf(const RuleInfo& rule) {
    const uint64_t doubled = rule.message.size() + rule.content.size() + rule.regexp.size() +
                             rule.localAddrs.size() + rule.localPorts.size() +
                             rule.remoteAddrs.size() + rule.remotePorts.size();
    const uint64_t protocol = std::max<uint64_t>(rule.protocol.size(), 2);
    return {2 * 20 + 2 * 11, 2 * doubled + 2 * protocol + 11 + 2 * 19 + 4 + 9};
}

const SizeCase sizeCases[] = {
    {"plain system rule", {systemRule([](SystemRuleInfo&) {})}, {}},
    {"plain network flow rule", {}, {flowRule([](NetworkFlowRuleInfo&) {})}},
    {"icmp with type and code, disabled, allowed, receiving only",
     {systemRule([](SystemRuleInfo& r) {
         r.proto = "icmp";
         r.icmpType = 8;
         r.icmpCode = 0;
         r.enable = false;
         r.access = "allow";
         r.audit = false;
         r.icmpSend = false;
     })},
     {}},
    {"icmp without type and code, sending only",
     {systemRule([](SystemRuleInfo& r) {
         r.proto = "icmp";
         r.icmpReceive = false;
     })},
     {}},
    {"icmp by number, extreme type and code",
     {systemRule([](SystemRuleInfo& r) {
         r.proto = "1";
         r.icmpType = -2147483647 - 1;
         r.icmpCode = 2147483647;
     })},
     {}},
    {"protocols with ip_proto or none",
     {systemRule([](SystemRuleInfo& r) { r.proto = "xns-idp"; })},
     {flowRule([](NetworkFlowRuleInfo& r) { r.proto = "132"; }),
      flowRule([](NetworkFlowRuleInfo& r) { r.proto = "any"; }),
      // icmp, too long to be remembered packed
      flowRule([](NetworkFlowRuleInfo& r) { r.proto = "000000000001"; })}},
    {"every text with its specials",
     {systemRule([](SystemRuleInfo& r) {
         r.message = "say \"hi\"; back\\slash";
         r.content = "a;b\"c\\";
         r.exefile = "C:/bin/app.exe";
         r.substr = true;
         r.nocase = true;
         r.schedule = "mon-fri 9:00-17:00";
         r.adapters = "eth0,eth1";
     })},
     {flowRule([](NetworkFlowRuleInfo& r) {
         r.message = ";;;;";
         r.content = "\\\\\\\\";
         r.regexp = "^(a|b);\"x\"$";
         r.wildcard = "*.exe";
         r.exefile = "app";
         r.nocase = true;
         r.direction = "inout";
     })}},
    {"lists with spaces, ranges and odd dashes", {}, {flowRule([](NetworkFlowRuleInfo& r) {
         r.localAddrs = " 10.0.0.1 , 10.0.0.0/8,";
         r.localPorts = "80, 1000 - 2000,1-2-3,-";
         r.remoteAddrs = "any";
         r.remotePorts = "443";
         r.direction = "out";
     })}},
    {"lists of separators alone",
     {systemRule([](SystemRuleInfo& r) {
         r.localAddrs = ",,,,";
         r.remoteAddrs = "    ";
     })},
     {flowRule([](NetworkFlowRuleInfo& r) {
         r.localPorts = "-,-,-";
         r.remotePorts = ",";
         r.regexp = "\"\"\"";
     })}},
    {"rules that are not converted",
     {systemRule([](SystemRuleInfo& r) {
          r.icmpSend = false;
          r.icmpReceive = false;
      }),
      systemRule([](SystemRuleInfo&) {})},
     {flowRule([](NetworkFlowRuleInfo& r) { r.direction = "sideways"; })}},
};

// What the writers write of the unified list made of the legacy lists,
// numbered as convertRuleFiles numbers it, and how far the bounds may
// exceed it.
struct Written {
    RuleFileSizes sizes;
    RuleFileSizes slack;
};

Written written(const std::vector<SystemRuleInfo>& systems,
                const std::vector<NetworkFlowRuleInfo>& flows, const TempDir& temp) {
    std::vector<RuleInfo> rules;
    EXPECT_TRUE(convertationRules(systems, flows, rules));
    for (size_t i = 0; i < rules.size(); ++i) {
        rules[i].id = i + 1;
    }
    Problems problems;
    fs::remove(temp.file("cfgRule"));
    fs::remove(temp.file("cfg.rules"));
    EXPECT_TRUE(writeToFileRules(rules, problems, temp.file("cfgRule")));
    EXPECT_TRUE(writeToSuricataFileRules(rules, problems, temp.file("cfg.rules")));
    Written result{{fs::file_size(temp.file("cfgRule")), fs::file_size(temp.file("cfg.rules"))},
                   {}};
    for (const RuleInfo& rule : rules) {
        result.slack.unified += slackOf(rule).unified;
        result.slack.suricata += slackOf(rule).suricata;
    }
    return result;
}

// Measured as the merge makes the records, the new files' sizes are never
// less than what the writers write, and exceed it by no more than the slack
// of their rules. Rules the merge leaves out count for nothing.
TEST(RuleFileMeasure, BoundsWhatTheWritersWrite) {
    TempDir temp("mervex-sizes");
    std::vector<SystemRuleInfo> allSystems;
    std::vector<NetworkFlowRuleInfo> allFlows;
    const auto check = [&temp](const std::vector<SystemRuleInfo>& systems,
                               const std::vector<NetworkFlowRuleInfo>& flows) {
        RuleFileMeasure measure;
        std::vector<RuleInfo> rules;
        ASSERT_TRUE(convertationRules(systems, flows, rules, nullptr,
                                      [&measure](const RuleInfo& rule) { measure.add(rule); }));
        const RuleFileSizes sizes = measure.sizes();
        const Written actual = written(systems, flows, temp);
        const std::string lines = TempDir::read(temp.file("cfg.rules"));
        EXPECT_GE(sizes.unified, actual.sizes.unified);
        EXPECT_LE(sizes.unified, actual.sizes.unified + actual.slack.unified);
        EXPECT_GE(sizes.suricata, actual.sizes.suricata) << lines;
        EXPECT_LE(sizes.suricata, actual.sizes.suricata + actual.slack.suricata) << lines;
    };
    for (const SizeCase& c : sizeCases) {
        SCOPED_TRACE(c.name);
        check(c.systems, c.flows);
        allSystems.insert(allSystems.end(), c.systems.begin(), c.systems.end());
        allFlows.insert(allFlows.end(), c.flows.begin(), c.flows.end());
    }
    // A long list: ids and orders of one to four digits.
    std::vector<SystemRuleInfo> systems;
    std::vector<NetworkFlowRuleInfo> flows;
    for (int i = 0; i < 120; ++i) {
        systems.insert(systems.end(), allSystems.begin(), allSystems.end());
        flows.insert(flows.end(), allFlows.begin(), allFlows.end());
    }
    check(systems, flows);
}

// Legacy files of many rules, for the tests of the resources below.
std::string manyRules(int count, const char* direction) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "id " + std::to_string(i) + "\norder " + std::to_string(i) +
                "\nmessage rule number " + std::to_string(i) + "\naccess drop\nproto tcp\n" +
                (direction != nullptr ? std::string("direction ") + direction + "\n" : "") + "\n";
    }
    return text;
}

// Room on the file system as a test gives it, and the directory asked about.
struct GivenSpace {
    std::optional<FileSystemSpace> space;
    std::vector<std::string> asked;
};

Resources spaceOnly(GivenSpace& given) {
    Resources resources;
    resources.space = [&given](const std::string& directory) {
        given.asked.push_back(directory);
        return given.space;
    };
    return resources;
}

// The new files are measured before anything is written, on the file
// system of the new tree: when they would not fit in the room users may
// still fill, the conversion fails after its summary with a problem naming
// the tree, what the files take in whole blocks, and the room there is, and
// writes nothing. Room for exactly that much is enough; where the room is
// not told, the files are written.
TEST(ConvertRuleFiles, NewFilesThatWouldNotFitAreNotWritten) {
    TempDir temp("mervex-core");
    ASSERT_TRUE(temp.write("cfgSystemRule", manyRules(300, nullptr)));
    ASSERT_TRUE(temp.write("cfgNetworkFlowRule", manyRules(200, "out")));
    RuleFilePaths paths = pathsIn(temp);
    paths.newTree = temp.file("new tree");
    const auto convert = [&paths](GivenSpace& given, ConversionReport& report) {
        fs::remove(paths.unifiedRules);
        fs::remove(paths.suricataRules);
        return convertRuleFiles(report, false, paths, spaceOnly(given));
    };

    GivenSpace none{FileSystemSpace{0, 4096}, {}};
    ConversionReport refused;
    EXPECT_FALSE(convert(none, refused));
    EXPECT_EQ(none.asked, std::vector<std::string>{paths.newTree});
    ASSERT_EQ(refused.problems.size(), 1u);
    const Problem& problem = refused.problems[0];
    EXPECT_EQ(problem.code, ProblemCode::NotEnoughSpace);
    EXPECT_EQ(problem.file, paths.newTree);
    EXPECT_EQ(problem.available, 0u);
    ASSERT_TRUE(problem.size.has_value());
    EXPECT_EQ(*problem.size % 4096, 0u);
    ASSERT_TRUE(refused.summary.has_value());
    EXPECT_EQ(refused.summary->converted, 500u);
    EXPECT_EQ(refused.problemsBeforeSummary, 0u);
    EXPECT_FALSE(fs::exists(paths.unifiedRules));
    EXPECT_FALSE(fs::exists(paths.suricataRules));
    const uint64_t needed = *problem.size;

    GivenSpace justEnough{FileSystemSpace{needed, 4096}, {}};
    ConversionReport fitting;
    EXPECT_TRUE(convert(justEnough, fitting));
    EXPECT_EQ(problemFields(fitting.problems), std::vector<std::string>());
    EXPECT_GE(
        needed,
        spaceTaken({fs::file_size(paths.unifiedRules), fs::file_size(paths.suricataRules)}, 4096));

    GivenSpace oneByteShort{FileSystemSpace{needed - 1, 4096}, {}};
    ConversionReport shortReport;
    EXPECT_FALSE(convert(oneByteShort, shortReport));
    ASSERT_EQ(shortReport.problems.size(), 1u);
    EXPECT_EQ(shortReport.problems[0].size, needed);
    EXPECT_EQ(shortReport.problems[0].available, needed - 1);
    EXPECT_FALSE(fs::exists(paths.unifiedRules));

    GivenSpace untold{std::nullopt, {}};
    ConversionReport written;
    EXPECT_TRUE(convert(untold, written));
    EXPECT_TRUE(fs::exists(paths.suricataRules));
}

Resources memoryOnly(std::optional<uint64_t> bytes) {
    Resources resources;
    resources.memory = [bytes] { return bytes; };
    return resources;
}

// Both legacy files take what their rules need from the memory there is when
// the conversion starts; with verbose, so does the list of every converted
// rule. What does not fit fails the conversion before anything is merged or
// written, naming the file and its rules.
TEST(ConvertRuleFiles, RulesThatWouldNotFitInMemoryFailTheConversion) {
    TempDir temp("mervex-core");
    const std::string systemFile = manyRules(300, nullptr);
    const std::string flowFile = manyRules(200, "out");
    ASSERT_TRUE(temp.write("cfgSystemRule", systemFile));
    ASSERT_TRUE(temp.write("cfgNetworkFlowRule", flowFile));
    const RuleFilePaths paths = pathsIn(temp);
    // What reading both files takes at most: the file's copy counted, as for
    // a file that is read rather than mapped.
    const uint64_t reading = 300 * memoryPerRule(sizeof(SystemRuleInfo)) +
                             200 * memoryPerRule(sizeof(NetworkFlowRuleInfo)) +
                             2 * (systemFile.size() + flowFile.size());
    struct MemoryCase {
        const char* name;
        std::optional<uint64_t> memory;
        bool verbose;
        std::vector<std::string> refused; // "file rules" of each NotEnoughMemory problem
    };
    const MemoryCase cases[] = {
        {"none", 0, false, {paths.systemRules + " 300", paths.networkFlowRules + " 200"}},
        {"unknown", std::nullopt, true, {}},
        {"enough to read, quiet", reading + 500, false, {}},
        {"enough to read but not to list every rule",
         reading + 500,
         true,
         {paths.systemRules + " 300"}},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(paths.unifiedRules);
        fs::remove(paths.suricataRules);
        ConversionReport report;
        EXPECT_EQ(convertRuleFiles(report, c.verbose, paths, memoryOnly(c.memory)),
                  c.refused.empty());
        std::vector<std::string> refused;
        for (const Problem& problem : report.problems) {
            EXPECT_EQ(problem.code, ProblemCode::NotEnoughMemory);
            refused.push_back(problem.file.value_or("") + " " +
                              std::to_string(problem.size.value_or(0)));
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(report.summary.has_value(), c.refused.empty());
        EXPECT_EQ(fs::exists(paths.unifiedRules), c.refused.empty());
    }
}

} // namespace
