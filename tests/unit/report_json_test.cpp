// The report as JSON Lines: every code's word, the fields each message
// names, the message as the text mode writes it, the summary and the list of
// converted rules, numbers up to 2^64-1 written exactly, and bytes that are
// not UTF-8 written as U+FFFD, each object on one line.
#include "paths.h"
#include "report.h"
#include "report_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// U+FFFD in UTF-8.
const std::string replacement = "\xef\xbf\xbd";

// The object of a failed conversion of "b.tar.gz" that holds the problem
// alone.
json problemObject(const Problem& problem) {
    // A report holding only this problem and no summary is serialized, then parsed back. The size
    // check ensures that element 0 is the only problem written.
    ConversionReport report;
    report.problems = {problem};
    RunEnding ending;
    ending.backup = "b.tar.gz";
    // parse throws on output that is not valid JSON, which fails the test.
    const json object = json::parse(reportJson(report, ending));
    EXPECT_EQ(object.at("problems").size(), 1u);
    return object.at("problems").at(0);
}

struct WordCase {
    ProblemCode code;
    const char* word;
};

// Several words do not follow the enumerator names: OpenLegacyFile is "missing-file",
// ReadLegacyFile is "unreadable-file", and OpenUnifiedFile is "create-unified-file". This table is
// what pins each pairing.
const std::vector<WordCase> wordCases = {
    {ProblemCode::InsideWorkRoot, "inside-work-root"},
    {ProblemCode::LockBusy, "lock-busy"},
    {ProblemCode::WorkDirectory, "work-directory"},
    {ProblemCode::Unpack, "unpack"},
    {ProblemCode::OpenLegacyFile, "missing-file"},
    {ProblemCode::TooLarge, "too-large"},
    {ProblemCode::ReadLegacyFile, "unreadable-file"},
    {ProblemCode::InvalidValue, "invalid-value"},
    {ProblemCode::ConvertedAlready, "converted-already"},
    {ProblemCode::InvalidDirection, "invalid-direction"},
    {ProblemCode::UnknownProtocol, "unknown-protocol"},
    {ProblemCode::UnwritableValue, "unwritable-value"},
    {ProblemCode::OpenUnifiedFile, "create-unified-file"},
    {ProblemCode::OpenSuricataFile, "create-suricata-file"},
    {ProblemCode::WriteFile, "write-file"},
    {ProblemCode::Pack, "pack"},
    {ProblemCode::OutOfMemory, "out-of-memory"},
    {ProblemCode::NotEnoughMemory, "not-enough-memory"},
    {ProblemCode::NotEnoughSpace, "not-enough-space"},
    {ProblemCode::RemoveWorkRoot, "remove-work-root"},
};

TEST(ReportJson, EveryCodeHasItsOwnWord) {
    std::set<ProblemCode> codes;
    std::set<std::string> words;
    // Each word is checked twice: once as problemCodeWord returns it, and once as the "code" field
    // of a written problem.
    for (const auto& c : wordCases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(std::string(problemCodeWord(c.code)), c.word);
        EXPECT_EQ(problemObject(Problem(c.code)).at("code"), c.word);
        codes.insert(c.code);
        words.insert(c.word);
    }
    // The last code of the enumeration, plus one, is the number of codes.
    EXPECT_EQ(codes.size(), static_cast<size_t>(ProblemCode::RemoveWorkRoot) + 1);
    // Equal set sizes mean no two codes share a word.
    EXPECT_EQ(words.size(), codes.size());
}

struct FieldCase {
    const char* name;
    Problem problem;
    // The value is the whole expected object minus two keys, so any extra key a problem emits
    // makes the comparison fail.
    json fields; // the object without its code and message
};

// Each message's object carries the facts its message names, and no other
// field the problem holds (a reason, a size, a key the message does not
// quote).
const std::vector<FieldCase> fieldCases = {
    {"inside the work root", Problem(ProblemCode::InsideWorkRoot).inFile("/p"), {{"file", "/p"}}},
    {"lock busy",
     Problem(ProblemCode::LockBusy).inFile("/opt/varno-firewall"),
     {{"file", "/opt/varno-firewall"}}},
    {"work directory",
     Problem(ProblemCode::WorkDirectory).inFile("/p").becauseOfError(EACCES),
     {{"file", "/p"}}},
    {"unpack", Problem(ProblemCode::Unpack).because("tar failed"), json::object()},
    {"open legacy file", Problem(ProblemCode::OpenLegacyFile).inFile("/p"), {{"file", "/p"}}},
    {"too large", Problem(ProblemCode::TooLarge).inFile("/p").ofSize(600000000), {{"file", "/p"}}},
    {"read legacy file", Problem(ProblemCode::ReadLegacyFile).inFile("/p"), {{"file", "/p"}}},
    {"invalid value",
     Problem(ProblemCode::InvalidValue).inFile("/p").atLine(3).withKey("id").withValue("x"),
     {{"file", "/p"}, {"line", 3}, {"key", "id"}, {"value", "x"}}},
    {"converted already",
     Problem(ProblemCode::ConvertedAlready).inFile("/p/cfgRule"),
     {{"file", "/p/cfgRule"}}},
    {"invalid direction",
     Problem(ProblemCode::InvalidDirection)
         .withKey("direction")
         .withValue("IN")
         .ofRule(RuleKind::NetworkFlow, 7),
     {{"value", "IN"}, {"rule", 7}, {"ruleKind", "networkFlow"}}},
    {"unknown protocol of a system rule",
     Problem(ProblemCode::UnknownProtocol)
         .withKey("proto")
         .withValue("x")
         .ofRule(RuleKind::System, 5),
     {{"value", "x"}, {"rule", 5}, {"ruleKind", "system"}}},
    {"unknown protocol of a unified rule",
     Problem(ProblemCode::UnknownProtocol).withValue("x").ofRule(RuleKind::Unified, 5),
     {{"value", "x"}, {"rule", 5}, {"ruleKind", "unified"}}},
    {"unwritable value",
     Problem(ProblemCode::UnwritableValue)
         .withKey("access")
         .withValue("")
         .ofRule(RuleKind::System, 3),
     {{"key", "access"}, {"value", ""}, {"rule", 3}, {"ruleKind", "system"}}},
    {"open unified file", Problem(ProblemCode::OpenUnifiedFile).inFile("/p"), {{"file", "/p"}}},
    {"open Suricata file", Problem(ProblemCode::OpenSuricataFile).inFile("/p"), {{"file", "/p"}}},
    {"write file", Problem(ProblemCode::WriteFile).inFile("/dev/full"), {{"file", "/dev/full"}}},
    {"pack", Problem(ProblemCode::Pack).because("tar failed"), json::object()},
    {"out of memory", Problem(ProblemCode::OutOfMemory), json::object()},
    {"not enough memory",
     Problem(ProblemCode::NotEnoughMemory).inFile("/p").ofSize(12),
     {{"file", "/p"}}},
    {"not enough space",
     Problem(ProblemCode::NotEnoughSpace).inFile("/n").ofSize(4096).withAvailable(0),
     {{"file", "/n"}}},
    {"remove work root",
     Problem(ProblemCode::RemoveWorkRoot).inFile(workRootPath).becauseOfError(EBUSY),
     {{"file", workRootPath}}},
};

TEST(ReportJson, ProblemCarriesItsCodeItsMessageAndTheFactsItNames) {
    for (const auto& c : fieldCases) {
        SCOPED_TRACE(c.name);
        // Code and message come from the same functions the writer uses, so this test checks which
        // facts appear, not the wording. Whole-object equality rejects extra keys; for example,
        // "too large" holds a size of 600000000, yet only "file" may appear.
        json expected = c.fields;
        expected["code"] = problemCodeWord(c.problem.code);
        expected["message"] = problemText(c.problem);
        EXPECT_EQ(problemObject(c.problem), expected);
    }
}

// The message is the text mode's line, quoting included; the fields hold
// the facts themselves, as JSON strings. A value cut to its first 256 bytes
// says so; one that is whole does not.
TEST(ReportJson, MessageIsTheTextLineAndFieldsHoldTheFactsUnquoted) {
    // The path holds a newline and a backslash, and the three-byte value holds a NUL and a tab.
    // All of them need escaping in the message.
    const Problem controlBytes = Problem(ProblemCode::InvalidValue)
                                     .inFile("/a\nb\\c")
                                     .atLine(2)
                                     .withKey("icmp_type")
                                     .withValue(std::string("8\0\t", 3));
    const json object = problemObject(controlBytes);
    // In the message, NUL is written as \x00, the tab as \t, the newline as \n, and a backslash is
    // doubled. The C++ literal doubles every backslash once more.
    EXPECT_EQ(object.at("message"), "Invalid value '8\\x00\\t' of 'icmp_type' in line 2 of file "
                                    "'/a\\nb\\\\c'!");
    EXPECT_EQ(object.at("message"), problemText(controlBytes));
    // The fields keep the raw bytes; only JSON string escaping carries them.
    EXPECT_EQ(object.at("file"), "/a\nb\\c");
    EXPECT_EQ(object.at("value"), std::string("8\0\t", 3));
    // A value that was not cut has no valueCut key at all, rather than a false one.
    EXPECT_FALSE(object.contains("valueCut"));

    // A 300-byte value exceeds the limit, so the field holds its first 256 bytes and valueCut is
    // true. The message is still compared whole against problemText.
    const Problem longValue = Problem(ProblemCode::UnwritableValue)
                                  .withKey("exefile")
                                  .withValue(std::string(300, 'x'))
                                  .ofRule(RuleKind::NetworkFlow, 4);
    const json cut = problemObject(longValue);
    EXPECT_EQ(cut.at("message"), problemText(longValue));
    EXPECT_EQ(cut.at("value"), std::string(256, 'x'));
    EXPECT_EQ(cut.at("valueCut"), true);

    // Exactly 256 bytes is kept whole: only a value longer than the limit is marked cut.
    const json whole = problemObject(Problem(ProblemCode::UnwritableValue)
                                         .withKey("exefile")
                                         .withValue(std::string(256, 'x'))
                                         .ofRule(RuleKind::NetworkFlow, 4));
    EXPECT_EQ(whole.at("value"), std::string(256, 'x'));
    EXPECT_FALSE(whole.contains("valueCut"));
}

// Ids, orders and counts are JSON numbers, written digit for digit up to
// 2^64-1.
TEST(ReportJson, LargestIdIsWrittenExactly) {
    ConversionReport report;
    report.problems = {
        Problem(ProblemCode::UnknownProtocol).withValue("q").ofRule(RuleKind::System, UINT64_MAX)};
    RuleSummary summary;
    summary.leftOut = {UINT64_MAX};
    summary.converted = 1;
    // The triple is system flag, legacy id and order; true comes out as "from": "system". Compare
    // rule 2, {true, 3, 7}, in the summary test.
    summary.rules = {{1, {true, UINT64_MAX, UINT64_MAX}, "in"}};
    report.summary = summary;
    RunEnding ending;
    ending.backup = "b.tar.gz";
    // Without listRules no "rules" array is written, and the legacyId search below would find
    // nothing.
    ending.listRules = true;
    const std::string line = reportJson(report, ending);

    EXPECT_NE(line.find("\"leftOut\":[18446744073709551615]"), std::string::npos) << line;
    EXPECT_NE(line.find("\"legacyId\":18446744073709551615,\"order\":18446744073709551615"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"rule\":18446744073709551615"), std::string::npos) << line;
    const json object = json::parse(line);
    // The parse reads both numbers back as uint64_t, so the values round-trip as well as appearing
    // in the text.
    EXPECT_EQ(object.at("rules").at(0).at("legacyId").get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(object.at("problems").at(0).at("rule").get<uint64_t>(), UINT64_MAX);
}

struct Utf8Case {
    const char* name;
    // The same bytes go into the backup name, the value and the file path.
    std::string text;     // bytes as a path, a value or a word holds them
    std::string expected; // the string the JSON text reads back as
};

// Each byte that is not part of UTF-8 becomes U+FFFD; valid UTF-8 passes
// unchanged.
const std::vector<Utf8Case> utf8Cases = {
    {"a byte no UTF-8 text holds",
     "a\xff"
     "b",
     "a" + replacement + "b"},
    {"two of them", "\xfe\xff", replacement + replacement},
    {"a continuation byte alone", "x\x80y", "x" + replacement + "y"},
    {"a lead byte before an ASCII byte", "\xc3(", replacement + "("},
    {"Latin-1 text", "caf\xe9", "caf" + replacement},
    {"valid UTF-8", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
};

TEST(ReportJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // Each text reaches four outputs: the backup field, the value field, the file field inside
    // "/d/", and the message, plus the separate illegalParameter object.
    for (const auto& c : utf8Cases) {
        SCOPED_TRACE(c.name);
        ConversionReport report;
        const Problem problem = Problem(ProblemCode::InvalidValue)
                                    .inFile("/d/" + c.text)
                                    .atLine(1)
                                    .withKey("id")
                                    .withValue(c.text);
        report.problems = {problem};
        RunEnding ending;
        ending.backup = c.text;
        const std::string line = reportJson(report, ending);
        const json object = json::parse(line); // throws on a string that is not UTF-8
        EXPECT_EQ(object.at("backup"), c.expected);
        const json& read = object.at("problems").at(0);
        EXPECT_EQ(read.at("value"), c.expected);
        EXPECT_EQ(read.at("file"), "/d/" + c.expected);
        // The message is the text line with the same replacement.
        const std::string text = problemText(problem);
        // The message quotes the text twice, as the value and inside the file path, so both places
        // are replaced. For valid UTF-8 the expected text equals the input, so both replacements
        // leave the message unchanged.
        const size_t at = text.find(c.text);
        ASSERT_NE(at, std::string::npos);
        std::string message = text;
        message.replace(at, c.text.size(), c.expected);
        message.replace(message.find(c.text), c.text.size(), c.expected);
        EXPECT_EQ(read.at("message"), message);

        // illegalParameterJson writes a one-key object that applies the same U+FFFD replacement.
        EXPECT_EQ(json::parse(illegalParameterJson(c.text)),
                  (json{{"illegalParameter", c.expected}}));
    }
}

// Whatever the texts hold, an object is one line.
TEST(ReportJson, ObjectIsOneLine) {
    ConversionReport report;
    // Newline, CR and ESC appear in a file path, a value and the backup name. JSON escaping must
    // keep every one of them out of the raw line.
    report.problems = {Problem(ProblemCode::OpenLegacyFile).inFile("/a\nb\r\n"),
                       Problem(ProblemCode::InvalidDirection)
                           .withValue("in\n\x1b[2J")
                           .ofRule(RuleKind::NetworkFlow, 1)};
    RunEnding ending;
    ending.backup = "\n\n.tar.gz";
    const std::string line = reportJson(report, ending);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    // Parsing back restores the newlines, so they are escaped, not dropped.
    EXPECT_EQ(json::parse(line).at("backup"), "\n\n.tar.gz");
    // The exact text shows a newline written as backslash and n.
    EXPECT_EQ(illegalParameterJson("a\nb"), "{\"illegalParameter\":\"a\\nb\"}");
}

ConversionReport reportWithSummary() {
    ConversionReport report;
    report.problems = {Problem(ProblemCode::OpenLegacyFile).inFile("/old/cfgSystemRule"),
                       Problem(ProblemCode::RemoveWorkRoot).inFile("/w").because("busy")};
    // Only the first problem precedes the summary in text mode. JSON still lists both problems in
    // the order they arose, as summaryProblems shows.
    report.problemsBeforeSummary = 1;
    RuleSummary summary;
    summary.systemRulesRead = 3;
    summary.networkFlowRulesRead = 2;
    summary.leftOut = {9, 4};
    // converted 3 equals in + inout + out, that is 1 + 1 + 1. disabled 2 is a separate count, not
    // part of that sum.
    summary.converted = 3;
    summary.in = 1;
    summary.inout = 1;
    summary.out = 1;
    summary.disabled = 2;
    summary.rules = {
        {1, {false, 102, 1}, "in"}, {2, {true, 3, 7}, "inout"}, {3, {false, 104, 4}, "out"}};
    report.summary = summary;
    return report;
}

// The problems in the order they arose, whether they came before or after
// the summary in text.
const json summaryProblems = json::parse(R"([
    {"code": "missing-file",
     "message": "Can't open file '/old/cfgSystemRule' to read configuration!",
     "file": "/old/cfgSystemRule"},
    {"code": "remove-work-root", "message": "Can't remove work directory '/w': busy!",
     "file": "/w"}])");

struct EndingCase {
    const char* name;
    bool check;
    bool completed;
    const char* archive; // nullptr: none
    bool listRules;
    const char* kind;
    const char* outcome;
};

// A check run never names an archive; its outcome is "passed" or "failed". A conversion's outcome
// is "completed" or "failed". An absent archive becomes JSON null, not a missing key.
const std::vector<EndingCase> endingCases = {
    {"completed conversion", false, true, "./K3x9Qa0Z.tar.gz", false, "conversion", "completed"},
    {"failed conversion", false, false, nullptr, false, "conversion", "failed"},
    {"passed check", true, true, nullptr, false, "check", "passed"},
    {"failed check", true, false, nullptr, false, "check", "failed"},
    {"completed conversion, rules listed", false, true, "/b/Z0aQ9x3K.tar.gz", true, "conversion",
     "completed"},
};

TEST(ReportJson, ObjectTellsTheRunItsOutcomeAndItsSummary) {
    const json rules = json::parse(R"([
        {"id": 1, "from": "networkFlow", "legacyId": 102, "order": 1, "direction": "in"},
        {"id": 2, "from": "system", "legacyId": 3, "order": 7, "direction": "inout"},
        {"id": 3, "from": "networkFlow", "legacyId": 104, "order": 4, "direction": "out"}])");
    for (const auto& c : endingCases) {
        SCOPED_TRACE(c.name);
        RunEnding ending;
        ending.backup = "/b/fw.tar.gz";
        ending.check = c.check;
        ending.completed = c.completed;
        if (c.archive != nullptr) {
            ending.archive = c.archive;
        }
        ending.listRules = c.listRules;
        json expected = {
            {"backup", "/b/fw.tar.gz"},
            {"kind", c.kind},
            {"outcome", c.outcome},
            {"archive", c.archive != nullptr ? json(c.archive) : json(nullptr)},
            {"read", {{"system", 3}, {"networkFlow", 2}}},
            {"leftOut", {9, 4}},
            {"converted", {{"total", 3}, {"in", 1}, {"inout", 1}, {"out", 1}, {"disabled", 2}}},
            {"problems", summaryProblems},
        };
        // The rules array appears only when listRules is set. Everything else in the expected
        // object is the same for every case.
        if (c.listRules) {
            expected["rules"] = rules;
        }
        EXPECT_EQ(json::parse(reportJson(reportWithSummary(), ending)), expected);
    }
}

// The fields appear in a fixed order: who, how it ended, what was read and
// converted, then the problems.
TEST(ReportJson, FieldsComeInAFixedOrder) {
    // Every optional part is set (an archive, the rule list and the summary) so that all nine keys
    // are present.
    RunEnding ending;
    ending.backup = "b";
    ending.completed = true;
    ending.archive = "./a.tar.gz";
    ending.listRules = true;
    const std::string line = reportJson(reportWithSummary(), ending);
    std::vector<size_t> places;
    for (const char* field :
         {"\"backup\":", "\"kind\":", "\"outcome\":", "\"archive\":", "\"read\":", "\"leftOut\":",
          "\"converted\":", "\"rules\":", "\"problems\":"}) {
        // find gives the first occurrence of each key. A missing key gives npos, which the check
        // below reports.
        places.push_back(line.find(field));
        EXPECT_NE(places.back(), std::string::npos) << field;
    }
    // Ascending positions mean the keys were written in the listed order.
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << line;
}

// Without a summary the object says nothing of rules read or converted,
// not even with the list of rules asked for: the text mode prints no
// summary either.
TEST(ReportJson, NoSummaryNoCounts) {
    ConversionReport report;
    report.problems = {Problem(ProblemCode::Unpack).because("tar failed")};
    RunEnding ending;
    ending.backup = "b.tar.gz";
    ending.listRules = true;
    // With no summary, the keys read, leftOut, converted and rules are all absent, while archive
    // is still written as null.
    EXPECT_EQ(json::parse(reportJson(report, ending)), json::parse(R"({
        "backup": "b.tar.gz", "kind": "conversion", "outcome": "failed", "archive": null,
        "problems": [{"code": "unpack", "message": "Error unpack archive!"}]})"));
}

TEST(ReportJson, RuleKindWords) {
    // These are the same words the JSON uses for ruleKind and for a listed rule's "from".
    EXPECT_EQ(std::string(ruleKindWord(RuleKind::System)), "system");
    EXPECT_EQ(std::string(ruleKindWord(RuleKind::NetworkFlow)), "networkFlow");
    EXPECT_EQ(std::string(ruleKindWord(RuleKind::Unified)), "unified");
}

} // namespace
