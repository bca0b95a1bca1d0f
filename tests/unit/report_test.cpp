// The rendering of a conversion's report: the message line of every kind of
// problem, with paths and values quoted, the summary lines, and the order in
// which printReport writes them.
#include "interrupt.h"
#include "paths.h"
#include "report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

// One expected rendering: name labels the case in failure output through SCOPED_TRACE, problem is
// built with the chained setters, and text is the exact string problemText must return, with no
// line ending of its own.
struct TextCase {
    const char* name;
    Problem problem;
    std::string text;
};

// One message of every code, with every kind of rule the rule messages name.
const std::vector<TextCase> textCases = {
    {"inside the work root", Problem(ProblemCode::InsideWorkRoot).inFile("/p"),
     "Backup '/p' lies inside the work directory '/opt/varno-firewall/tmp'!"},
    {"lock busy", Problem(ProblemCode::LockBusy).inFile("/opt/varno-firewall"),
     "Another conversion is running: can't lock '/opt/varno-firewall'!"},
    {"work directory, by error number",
     Problem(ProblemCode::WorkDirectory).inFile("/p").becauseOfError(EACCES),
     "Can't prepare work directory '/p': Permission denied!"},
    {"work directory, by reason",
     Problem(ProblemCode::WorkDirectory).inFile("/opt").because("other users can change it"),
     "Can't prepare work directory '/opt': other users can change it!"},
    {"unpack", Problem(ProblemCode::Unpack).because("tar failed"), "Error unpack archive!"},
    {"open legacy file", Problem(ProblemCode::OpenLegacyFile).inFile("/p"),
     "Can't open file '/p' to read configuration!"},
    {"too large", Problem(ProblemCode::TooLarge).inFile("/p").ofSize(600000000),
     "Legacy rule file '/p' is too large: 600000000 bytes, at most 536870912!"},
    {"read legacy file", Problem(ProblemCode::ReadLegacyFile).inFile("/p"),
     "Can't read file '/p'!"},
    {"invalid value",
     Problem(ProblemCode::InvalidValue).inFile("/p").atLine(3).withKey("id").withValue("x"),
     "Invalid value 'x' of 'id' in line 3 of file '/p'!"},
    {"converted already", Problem(ProblemCode::ConvertedAlready).inFile("/p/cfgRule"),
     "The backup holds a rule file of format 1.1: '/p/cfgRule'; it seems to be converted "
     "already."},
    {"invalid direction",
     Problem(ProblemCode::InvalidDirection)
         .withKey("direction")
         .withValue("IN")
         .ofRule(RuleKind::NetworkFlow, 7),
     "Invalid direction 'IN' of network flow rule 7!"},
    {"unknown protocol of a unified rule",
     Problem(ProblemCode::UnknownProtocol).withValue("x").ofRule(RuleKind::Unified, 5),
     "Unknown protocol 'x' of rule 5!"},
    {"unknown protocol of a system rule",
     Problem(ProblemCode::UnknownProtocol)
         .withKey("proto")
         .withValue("x")
         .ofRule(RuleKind::System, 5),
     "Unknown protocol 'x' of system rule 5!"},
    {"unknown protocol of a network flow rule",
     Problem(ProblemCode::UnknownProtocol)
         .withKey("proto")
         .withValue("x")
         .ofRule(RuleKind::NetworkFlow, 5),
     "Unknown protocol 'x' of network flow rule 5!"},
    {"unwritable value of a network flow rule",
     Problem(ProblemCode::UnwritableValue)
         .withKey("k")
         .withValue("v")
         .ofRule(RuleKind::NetworkFlow, 7),
     "Value 'v' of 'k' of network flow rule 7 can't be written as a rule!"},
    {"unwritable value of a system rule",
     Problem(ProblemCode::UnwritableValue)
         .withKey("access")
         .withValue("")
         .ofRule(RuleKind::System, 3),
     "Value '' of 'access' of system rule 3 can't be written as a rule!"},
    {"open unified file", Problem(ProblemCode::OpenUnifiedFile).inFile("/p"),
     "Can't open file to write configuration: /p"},
    {"open Suricata file", Problem(ProblemCode::OpenSuricataFile).inFile("/p"),
     "Can't open Suricata file to write configuration: /p"},
    {"write file", Problem(ProblemCode::WriteFile).inFile("/dev/full"),
     "Can't write file '/dev/full'!"},
    {"pack", Problem(ProblemCode::Pack).because("tar failed"), "Error pack archive!"},
    {"out of memory", Problem(ProblemCode::OutOfMemory), "Out of memory!"},
    {"not enough memory",
     Problem(ProblemCode::NotEnoughMemory).inFile("/p/cfg\nSystemRule").ofSize(11184810),
     "Not enough memory for the 11184810 rules of '/p/cfg\\nSystemRule'!"},
    {"not enough space",
     Problem(ProblemCode::NotEnoughSpace)
         .inFile("/opt/varno-firewall/tmp/new")
         .ofSize(52428800)
         .withAvailable(4096),
     "Not enough space for the new rule files in '/opt/varno-firewall/tmp/new': 52428800 bytes "
     "needed, 4096 available!"},
    {"remove work root",
     Problem(ProblemCode::RemoveWorkRoot).inFile(workRootPath).becauseOfError(EBUSY),
     "Can't remove work directory '/opt/varno-firewall/tmp': Device or resource busy!"},
};

// Each case must match exactly. The forms differ by code: most end in '!'. The two output-file
// codes put the path unquoted after a colon, ConvertedAlready ends in '.', and Unpack and Pack
// leave out the reason given to because().
TEST(ProblemText, EveryCodeHasItsMessage) {
    // A set, so two cases of one code count once; the size check after the loop fails when any
    // code has no case at all.
    std::set<ProblemCode> covered;
    for (const auto& c : textCases) {
        // Names the failing case, since the loop runs every case in one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(problemText(c.problem), c.text);
        covered.insert(c.problem.code);
    }
    // The last code of the enumeration, plus one, is the number of codes.
    EXPECT_EQ(covered.size(), static_cast<size_t>(ProblemCode::RemoveWorkRoot) + 1);
}

// Paths and values are quoted so that no byte can add a line or steer the
// terminal: control bytes escaped, a backslash doubled. A value is cut to
// its first 256 bytes, followed by "...", and then escaped; a path or a rule
// id is never cut.
TEST(ProblemText, QuotesPathsAndValuesAndCutsLongValues) {
    // 5001 bytes, far beyond the 256 at which values are cut, so an uncut path in the message
    // shows that paths are exempt from cutting.
    const std::string longPath = "/" + std::string(5000, 'p');
    // The cut is checked at its edge: 256 bytes stay whole, and 301 bytes become 256 followed by
    // '...'. With 255 bytes and then a newline, the newline is the 256th byte, so it is kept and
    // escaped to two characters before the '...'.
    const std::vector<TextCase> cases = {
        {"control bytes and a backslash in a path",
         Problem(ProblemCode::OpenLegacyFile).inFile("/a\nb\x1b[2J/c\\d"),
         "Can't open file '/a\\nb\\x1b[2J/c\\\\d' to read configuration!"},
        {"a path after the message text", Problem(ProblemCode::OpenUnifiedFile).inFile("/a\tb\r"),
         "Can't open file to write configuration: /a\\tb\\r"},
        {"a path in every other message",
         Problem(ProblemCode::WorkDirectory).inFile("/x\x7f").becauseOfError(ENOTDIR),
         "Can't prepare work directory '/x\\x7f': Not a directory!"},
        {"a long path is never cut", Problem(ProblemCode::WriteFile).inFile(longPath),
         "Can't write file '" + longPath + "'!"},
        {"a NUL byte in a value",
         Problem(ProblemCode::InvalidValue)
             .inFile("/p")
             .atLine(5)
             .withKey("icmp_type")
             .withValue(std::string("8\0junk", 6)),
         "Invalid value '8\\x00junk' of 'icmp_type' in line 5 of file '/p'!"},
        {"a value of exactly 256 bytes is whole",
         Problem(ProblemCode::UnwritableValue)
             .withKey("exefile")
             .withValue(std::string(256, 'x'))
             .ofRule(RuleKind::System, 3),
         "Value '" + std::string(256, 'x') +
             "' of 'exefile' of system rule 3 can't be written as a rule!"},
        {"a longer value is cut",
         Problem(ProblemCode::UnwritableValue)
             .withKey("exefile")
             .withValue(std::string(300, 'x') + ";")
             .ofRule(RuleKind::System, 3),
         "Value '" + std::string(256, 'x') +
             "...' of 'exefile' of system rule 3 can't be written as a rule!"},
        {"cut first, then escaped",
         Problem(ProblemCode::InvalidDirection)
             .withValue(std::string(255, 'v') + "\n" + "tail")
             .ofRule(RuleKind::NetworkFlow, 4),
         "Invalid direction '" + std::string(255, 'v') + "\\n...' of network flow rule 4!"},
        {"the rule id in full",
         Problem(ProblemCode::UnknownProtocol)
             .withValue("q\r")
             .ofRule(RuleKind::System, UINT64_MAX),
         "Unknown protocol 'q\\r' of system rule 18446744073709551615!"},
    };
    // The UINT64_MAX case shows that the rule id is printed as an unsigned 64-bit number in all
    // its 20 digits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(problemText(c.problem), c.text);
    }
}

// The summary prints the counts exactly as set, without checking that in, inout and out add up to
// converted. It lists left-out rules in the order of the vector, 5 before 3, not sorted.
TEST(SummaryLines, CountsLeftOutRulesAndEveryListedRule) {
    RuleSummary summary;
    summary.systemRulesRead = 3;
    summary.networkFlowRulesRead = 2;
    summary.leftOut = {5, 3};
    summary.converted = 3;
    summary.in = 1;
    summary.inout = 2;
    summary.out = 0;
    summary.disabled = 2;
    // Without any listed rule, the lines are the read line, one line per left-out rule, and the
    // converted line: 1 + 2 + 1 = 4.
    EXPECT_EQ(summaryLines(summary),
              (std::vector<std::string>{
                  "Read 3 system rules and 2 network flow rules.",
                  "System rule 5 is left out: it applies to no traffic.",
                  "System rule 3 is left out: it applies to no traffic.",
                  "Converted 3 rules: 1 in, 2 inout, 0 out; 2 of them disabled.",
              }));

    // Each entry is the unified id, then a triple, then the direction text. The triple's first
    // flag picks system rule (true) or network flow rule (false), followed by the legacy id and
    // the order.
    summary.rules = {
        {1, {false, 8, 1}, "in"}, {2, {false, 7, 2}, "inout"}, {3, {true, UINT64_MAX, 3}, "inout"}};
    const std::vector<std::string> lines = summaryLines(summary);
    // The four earlier lines plus one per listed rule make 7; the ASSERT stops the test before the
    // slice below could run past the end.
    ASSERT_EQ(lines.size(), 7u);
    // The listed rules come after the converted line, in the vector's order.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string>{
                  "Rule 1: network flow rule 8, order 1, direction in.",
                  "Rule 2: network flow rule 7, order 2, direction inout.",
                  "Rule 3: system rule 18446744073709551615, order 3, direction inout.",
              }));
}

// An empty summary still prints both count lines with zeros, and no left-out or rule lines.
TEST(SummaryLines, NothingReadIsSaidAsWell) {
    EXPECT_EQ(summaryLines(RuleSummary()),
              (std::vector<std::string>{
                  "Read 0 system rules and 0 network flow rules.",
                  "Converted 0 rules: 0 in, 0 inout, 0 out; 0 of them disabled.",
              }));
}

// What printReport writes, captured from standard output.
std::string printed(const ConversionReport& report) {
    // gtest's internal capture redirects standard output until GetCapturedStdout returns what was
    // written and restores it, so these checks see only what printReport writes to standard
    // output.
    testing::internal::CaptureStdout();
    printReport(report);
    return testing::internal::GetCapturedStdout();
}

// Three problems, one counted as before the summary, and a summary of a single out rule, so each
// ordering printReport makes can be seen in its output.
ConversionReport reportWithSummary() {
    ConversionReport report;
    report.problems = {Problem(ProblemCode::OpenLegacyFile).inFile("/old/cfgSystemRule"),
                       Problem(ProblemCode::OpenSuricataFile).inFile("/new/cfg.rules"),
                       Problem(ProblemCode::RemoveWorkRoot).inFile("/w").because("busy")};
    // The first problem of the vector is printed before the summary and the other two after it.
    report.problemsBeforeSummary = 1;
    RuleSummary summary;
    summary.networkFlowRulesRead = 1;
    summary.converted = 1;
    summary.out = 1;
    // Network flow rule 2 became unified rule 1 at order 1; this is the line printed only while no
    // interrupt has been recorded.
    summary.rules = {{1, {false, 2, 1}, "out"}};
    report.summary = summary;
    return report;
}

// The problems that came before the summary, then the summary, then the
// problems that came after it; without a summary, the problems alone.
TEST(PrintReport, PrintsTheSummaryBetweenTheProblemsBeforeAndAfterIt) {
    ConversionReport report = reportWithSummary();
    // Each line, problem or summary, ends in one newline. Counts are not made singular, as '1
    // network flow rules' shows.
    EXPECT_EQ(printed(report), "Can't open file '/old/cfgSystemRule' to read configuration!\n"
                               "Read 0 system rules and 1 network flow rules.\n"
                               "Converted 1 rules: 0 in, 0 inout, 1 out; 0 of them disabled.\n"
                               "Rule 1: network flow rule 2, order 1, direction out.\n"
                               "Can't open Suricata file to write configuration: /new/cfg.rules\n"
                               "Can't remove work directory '/w': busy!\n");

    // Zero puts every problem after the summary, in the vector's order.
    report.problemsBeforeSummary = 0;
    EXPECT_EQ(printed(report), "Read 0 system rules and 1 network flow rules.\n"
                               "Converted 1 rules: 0 in, 0 inout, 1 out; 0 of them disabled.\n"
                               "Rule 1: network flow rule 2, order 1, direction out.\n"
                               "Can't open file '/old/cfgSystemRule' to read configuration!\n"
                               "Can't open Suricata file to write configuration: /new/cfg.rules\n"
                               "Can't remove work directory '/w': busy!\n");

    // With no summary, the three problems are printed in order and no count lines appear.
    report.summary.reset();
    EXPECT_EQ(printed(report), "Can't open file '/old/cfgSystemRule' to read configuration!\n"
                               "Can't open Suricata file to write configuration: /new/cfg.rules\n"
                               "Can't remove work directory '/w': busy!\n");

    // An empty report writes nothing, not even a newline.
    EXPECT_EQ(printed(ConversionReport()), "");
}

// Once a conversion is interrupted, the list of converted rules is left
// out; the summary's own lines and the problems still come.
TEST(PrintReport, InterruptedReportLeavesOutTheListOfRules) {
    {
        // Inside the scope, raising SIGTERM does not end the test process; the signal is recorded
        // and read back by interruptSignal.
        const InterruptScope scope;
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(interruptSignal(), SIGTERM);
        // The same output as in the test above, with only the 'Rule 1:' line missing.
        EXPECT_EQ(printed(reportWithSummary()),
                  "Can't open file '/old/cfgSystemRule' to read configuration!\n"
                  "Read 0 system rules and 1 network flow rules.\n"
                  "Converted 1 rules: 0 in, 0 inout, 1 out; 0 of them disabled.\n"
                  "Can't open Suricata file to write configuration: /new/cfg.rules\n"
                  "Can't remove work directory '/w': busy!\n");
    }
    // A fresh scope forgets the signal, so that the tests after this one run
    // without it.
    { const InterruptScope fresh; }
    // The check runs after the fresh scope is gone, so the cleared signal stays cleared outside
    // any scope.
    EXPECT_EQ(interruptSignal(), 0);
}

} // namespace
