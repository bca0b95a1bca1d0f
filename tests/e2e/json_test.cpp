// The report as JSON Lines (--json), run on the real binary in an isolated
// /opt: one object per conversion or check and one for an illegal
// parameter, each carrying the same facts as the text lines of the same
// input, with the same exit status; texts that are not UTF-8 and the
// largest ids survive, and an object that cannot be written fails its
// conversion.
#include "isolated_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// U+FFFD in UTF-8: what a byte that is not UTF-8 becomes.
const std::string replacement = "\xef\xbf\xbd";

// Every line of standard output parsed as one JSON object; a line that is
// not one fails the test.
std::vector<json> objects(const std::string& out) {
    std::vector<json> parsed;
    for (const std::string& line : e2e::lines(out)) {
        try {
            parsed.push_back(json::parse(line));
        } catch (const json::exception& error) {
            ADD_FAILURE() << "not a JSON object: [" << line << "]: " << error.what();
            continue;
        }
        EXPECT_TRUE(parsed.back().is_object()) << line;
    }
    if (!out.empty()) {
        EXPECT_EQ(out.back(), '\n') << "the last object ends its line";
    }
    return parsed;
}

// The one object of a run of one conversion or check.
json onlyObject(const std::string& out) {
    const std::vector<json> all = objects(out);
    EXPECT_EQ(all.size(), 1u) << out;
    return all.empty() ? json::object() : all.front();
}

// What a run said, sorted by kind; output archives are named at random, so
// the archive's name is kept apart.
struct Facts {
    std::vector<std::string> problems; // the problem messages, in order
    std::vector<std::string> summary;  // the report's lines, in order
    std::string archiveDirectory;      // the directory part of the archive's path
    std::string outcome;               // the outcome line

    bool operator==(const Facts& other) const {
        return problems == other.problems && summary == other.summary &&
               archiveDirectory == other.archiveDirectory && outcome == other.outcome;
    }
};

std::ostream& operator<<(std::ostream& out, const Facts& facts) {
    out << "problems:\n";
    for (const auto& line : facts.problems) {
        out << "  " << line << "\n";
    }
    out << "summary:\n";
    for (const auto& line : facts.summary) {
        out << "  " << line << "\n";
    }
    return out << "archive in: [" << facts.archiveDirectory << "]\noutcome: " << facts.outcome;
}

// The directory part of an output archive's path, up to its random name.
std::string archiveDirectory(const std::string& path) {
    static const std::regex name("(.*/)[0-9A-Za-z]{8}\\.tar\\.gz");
    std::smatch match;
    return std::regex_match(path, match, name) ? match[1].str() : "<not an archive: " + path + ">";
}

// The facts of a run's text lines: the report's lines, the archive, the
// outcome, and every other line is a problem.
Facts textFacts(const std::string& out) {
    static const std::regex report("Read [0-9]+ system rules and [0-9]+ network flow rules\\.|"
                                   "System rule [0-9]+ is left out: it applies to no traffic\\.|"
                                   "Converted [0-9]+ rules: .*|Rule [0-9]+: .*");
    const std::string archiveLabel = "Output archive: ";
    Facts facts;
    std::vector<std::string> all = e2e::lines(out);
    if (!all.empty()) {
        facts.outcome = all.back();
        all.pop_back();
    }
    for (const std::string& line : all) {
        if (line.compare(0, archiveLabel.size(), archiveLabel) == 0) {
            facts.archiveDirectory = archiveDirectory(line.substr(archiveLabel.size()));
        } else if (std::regex_match(line, report)) {
            facts.summary.push_back(line);
        } else {
            facts.problems.push_back(line);
        }
    }
    return facts;
}

// The same facts read from a run's object, in the words of the text lines.
Facts jsonFacts(const json& object) {
    Facts facts;
    for (const json& problem : object.at("problems")) {
        facts.problems.push_back(problem.at("message").get<std::string>());
    }
    if (object.contains("read")) {
        const json& read = object.at("read");
        facts.summary.push_back("Read " + read.at("system").dump() + " system rules and " +
                                read.at("networkFlow").dump() + " network flow rules.");
        for (const json& id : object.at("leftOut")) {
            facts.summary.push_back("System rule " + id.dump() +
                                    " is left out: it applies to no traffic.");
        }
        const json& converted = object.at("converted");
        facts.summary.push_back(
            "Converted " + converted.at("total").dump() + " rules: " + converted.at("in").dump() +
            " in, " + converted.at("inout").dump() + " inout, " + converted.at("out").dump() +
            " out; " + converted.at("disabled").dump() + " of them disabled.");
    }
    for (const json& rule : object.value("rules", json::array())) {
        const std::string from =
            rule.at("from") == "system" ? "system rule " : "network flow rule ";
        facts.summary.push_back("Rule " + rule.at("id").dump() + ": " + from +
                                rule.at("legacyId").dump() + ", order " + rule.at("order").dump() +
                                ", direction " + rule.at("direction").get<std::string>() + ".");
    }
    if (!object.at("archive").is_null()) {
        facts.archiveDirectory = archiveDirectory(object.at("archive").get<std::string>());
    }
    const bool check = object.at("kind") == "check";
    const std::string outcome = object.at("outcome").get<std::string>();
    facts.outcome = outcome == "completed" ? "Conversion completed!"
                    : outcome == "passed"  ? "Check passed!"
                    : check                ? "Check failed!"
                                           : "Conversion failed!";
    return facts;
}

// Runs the arguments in text and, with --json in front, in JSON; both runs
// end with the same status, and the object carries the facts of the text.
struct TwinRuns {
    e2e::RunResult text;
    e2e::RunResult json;
};

TwinRuns runTwice(const e2e::Scratch& scratch, const std::vector<std::string>& args) {
    TwinRuns runs;
    runs.text = e2e::runMervex(scratch, args);
    std::vector<std::string> jsonArgs = {"--json"};
    jsonArgs.insert(jsonArgs.end(), args.begin(), args.end());
    runs.json = e2e::runMervex(scratch, jsonArgs);
    EXPECT_EQ(runs.json.status, runs.text.status) << runs.text.out << runs.json.out;
    EXPECT_EQ(runs.json.err, runs.text.err);
    EXPECT_FALSE(e2e::workRootLeft(runs.json));
    return runs;
}

std::string rule(const std::string& id, const std::string& order, const std::string& rest) {
    return "id " + id + "\norder " + order + "\n" + rest + "\n";
}

// The bundled example, with and without --verbose, wherever --json stands:
// the object tells what the text lines tell, rule by rule, and the archive
// it names holds what the text run's archive holds.
struct ExampleCase {
    const char* name;
    std::vector<std::string> args;
    bool verbose;
};

const std::vector<ExampleCase> exampleCases = {
    {"plain", {"--file", "backup.tar.gz"}, false},
    {"verbose", {"--verbose", "--file", "backup.tar.gz"}, true},
    {"verbose after the backup", {"--file", "backup.tar.gz", "--verb"}, true},
};

TEST(Json, ExampleBackupCarriesTheFactsOfTheTextReport) {
    e2e::Scratch scratch;
    ASSERT_NE(scratch.exampleBackup("backup.tar.gz"), "");
    for (const auto& c : exampleCases) {
        SCOPED_TRACE(c.name);
        const TwinRuns runs = runTwice(scratch, c.args);
        EXPECT_EQ(runs.text.status, 0) << runs.text.out;
        const json object = onlyObject(runs.json.out);
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(jsonFacts(object), textFacts(runs.text.out));
        EXPECT_EQ(object.at("backup"), "backup.tar.gz");
        EXPECT_EQ(object.at("kind"), "conversion");
        EXPECT_EQ(object.at("outcome"), "completed");
        EXPECT_EQ(object.at("problems"), json::array());
        EXPECT_EQ(object.contains("rules"), c.verbose);
        EXPECT_EQ(object.value("rules", json::array()).size(),
                  c.verbose ? object.at("converted").at("total").get<size_t>() : 0u);

        const std::string archive = scratch.file(object.at("archive").get<std::string>());
        const std::string textArchive = scratch.file(e2e::outputArchive(runs.text.out));
        EXPECT_NE(archive, textArchive);
        for (const char* member : {e2e::unifiedRulesMember, e2e::suricataRulesMember}) {
            EXPECT_EQ(e2e::archiveFile(archive, member), e2e::archiveFile(textArchive, member))
                << member;
        }
    }
}

// A problem's code and the facts its message names.
struct ExpectedProblem {
    const char* code;
    json fields;
};

struct FailingCase {
    const char* name;
    std::map<std::string, std::string> files; // the backup's members
    std::vector<ExpectedProblem> problems;    // in the order of the text lines
};

const std::string legacySystemFile = e2e::oldRulesDirectory + "/cfgSystemRule";
const std::string legacyFlowFile = e2e::oldRulesDirectory + "/cfgNetworkFlowRule";

const std::vector<FailingCase> failingCases = {
    {"a missing file and rules that do not convert",
     {{e2e::networkFlowRulesBackupPath,
       rule("1", "1", "access log\nproto tcp\ndirection in\n") +
           rule("2", "2", "access drop\nproto gre\ndirection sideways\n") +
           rule("18446744073709551615", "3", "access drop\nproto tcp\ndirection In\n")}},
     {{"missing-file", {{"file", legacySystemFile}}},
      {"unwritable-value",
       {{"key", "access"}, {"value", "log"}, {"rule", 1}, {"ruleKind", "networkFlow"}}},
      {"invalid-direction", {{"value", "sideways"}, {"rule", 2}, {"ruleKind", "networkFlow"}}},
      {"unknown-protocol", {{"value", "gre"}, {"rule", 2}, {"ruleKind", "networkFlow"}}},
      {"invalid-direction", {{"value", "In"}, {"rule", UINT64_MAX}, {"ruleKind", "networkFlow"}}}}},
    {"a system rule that does not convert",
     {{e2e::systemRulesBackupPath,
       rule("7", "1", "access drop\nproto xyz\nicmp_send true\nicmp_receive false\n")},
      {e2e::networkFlowRulesBackupPath, e2e::networkFlowRules}},
     {{"unknown-protocol", {{"value", "xyz"}, {"rule", 7}, {"ruleKind", "system"}}}}},
    {"an invalid value",
     {{e2e::systemRulesBackupPath, rule("1", "x1", "")},
      {e2e::networkFlowRulesBackupPath, e2e::networkFlowRules}},
     {{"invalid-value",
       {{"file", legacySystemFile}, {"line", 2}, {"key", "order"}, {"value", "x1"}}}}},
    {"converted already",
     {{std::string(e2e::firewallRulesDir) + "/cfgRule", "id 1\n"}},
     {{"missing-file", {{"file", legacySystemFile}}},
      {"missing-file", {{"file", legacyFlowFile}}},
      {"converted-already", {{"file", e2e::oldRulesDirectory + "/cfgRule"}}}}},
};

TEST(Json, FailingBackupListsItsProblemsInTheOrderOfTheTextLines) {
    for (const auto& c : failingCases) {
        SCOPED_TRACE(c.name);
        e2e::Scratch scratch;
        scratch.backup("backup.tar.gz", c.files);
        const TwinRuns runs = runTwice(scratch, {"--file", "backup.tar.gz"});
        EXPECT_EQ(runs.text.status, 2) << runs.text.out;
        const json object = onlyObject(runs.json.out);
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(jsonFacts(object), textFacts(runs.text.out));
        EXPECT_EQ(object.at("outcome"), "failed");
        EXPECT_TRUE(object.at("archive").is_null());
        EXPECT_TRUE(scratch.archivesIn(scratch.path(), {"backup.tar.gz"}).empty());

        const std::vector<std::string> messages = textFacts(runs.text.out).problems;
        const json& problems = object.at("problems");
        ASSERT_EQ(problems.size(), c.problems.size()) << runs.json.out;
        ASSERT_EQ(messages.size(), c.problems.size()) << runs.text.out;
        for (size_t i = 0; i < problems.size(); ++i) {
            json expected = c.problems[i].fields;
            expected["code"] = c.problems[i].code;
            expected["message"] = messages[i];
            EXPECT_EQ(problems[i], expected) << "problem " << i;
        }
    }
}

// A check ends "passed" or "failed" and names no archive, like its text
// lines; nothing is left beside the backup.
struct CheckCase {
    const char* name;
    bool sound; // a backup that converts, else one that is not an archive
    int status;
    const char* outcome;
};

const std::vector<CheckCase> checkCases = {
    {"passed", true, 0, "passed"},
    {"failed", false, 2, "failed"},
};

TEST(Json, CheckTellsItsOutcome) {
    for (const auto& c : checkCases) {
        SCOPED_TRACE(c.name);
        e2e::Scratch scratch;
        if (c.sound) {
            scratch.legacyBackup("backup.tar.gz", e2e::systemRules, e2e::networkFlowRules);
        } else {
            scratch.write("backup.tar.gz", "not an archive\n");
        }
        const TwinRuns runs = runTwice(scratch, {"--check", "backup.tar.gz"});
        EXPECT_EQ(runs.text.status, c.status) << runs.text.out;
        const json object = onlyObject(runs.json.out);
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(jsonFacts(object), textFacts(runs.text.out));
        EXPECT_EQ(object.at("kind"), "check");
        EXPECT_EQ(object.at("outcome"), c.outcome);
        EXPECT_TRUE(object.at("archive").is_null());
        EXPECT_EQ(object.contains("read"), c.sound);
        EXPECT_TRUE(scratch.archivesIn(scratch.path(), {"backup.tar.gz"}).empty());
    }
}

// One object per conversion and check, in command-line order, and one for
// the first word that is not an option, last, as in text; --json may be
// abbreviated and stand anywhere; the status is that of the text run.
struct LineCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<json> expected; // each object, or for a run the fields it must have
};

const std::vector<LineCase> lineCases = {
    {"a word alone", {"--json", "stray"}, {{{"illegalParameter", "stray"}}}},
    {"abbreviated, after the word", {"stray", "--js"}, {{{"illegalParameter", "stray"}}}},
    {"a word that is not UTF-8",
     {"--json", "x\xff"
                "y"},
     {{{"illegalParameter", "x" + replacement + "y"}}}},
    {"runs and a word",
     {"--file", "backup.tar.gz", "--json", "stray", "--check", "bad.tar.gz"},
     {{{"kind", "conversion"}, {"outcome", "completed"}},
      {{"kind", "check"}, {"outcome", "failed"}},
      {{"illegalParameter", "stray"}}}},
};

TEST(Json, EveryRunAndAnIllegalParameterIsOneObject) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", e2e::systemRules, e2e::networkFlowRules);
    scratch.write("bad.tar.gz", "not an archive\n");
    for (const auto& c : lineCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> textArgs;
        for (const std::string& arg : c.args) {
            if (arg.compare(0, 4, "--js") != 0) {
                textArgs.push_back(arg);
            }
        }
        const e2e::RunResult text = e2e::runMervex(scratch, textArgs);
        const e2e::RunResult run = e2e::runMervex(scratch, c.args);
        EXPECT_EQ(run.status, text.status);
        EXPECT_EQ(run.err, text.err);
        const std::vector<json> all = objects(run.out);
        ASSERT_EQ(all.size(), c.expected.size()) << run.out;
        for (size_t i = 0; i < all.size(); ++i) {
            if (c.expected[i].contains("illegalParameter")) {
                EXPECT_EQ(all[i], c.expected[i]);
                continue;
            }
            for (const auto& [field, value] : c.expected[i].items()) {
                EXPECT_EQ(all[i].at(field), value) << field;
            }
        }
    }
}

// Bytes that are not UTF-8 in a value and in the paths of the backup and the
// archive: each becomes U+FFFD, the message stays the text line otherwise,
// and every line parses.
TEST(Json, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    e2e::Scratch scratch;
    const std::string directory = "d\xff";
    const std::string unwritable = rule("1", "1", "access drop\nproto tcp\ndirection in\xfe\n");
    scratch.legacyBackup(directory + "/bad\xfe.tar.gz", e2e::systemRules, unwritable);
    scratch.legacyBackup(directory + "/good.tar.gz", e2e::systemRules, e2e::networkFlowRules);
    const auto replaced = [](std::string text) {
        for (const char* invalid : {"\xff", "\xfe"}) {
            for (size_t at; (at = text.find(invalid)) != std::string::npos;) {
                text.replace(at, 1, replacement);
            }
        }
        return text;
    };

    const TwinRuns bad = runTwice(scratch, {"--file", directory + "/bad\xfe.tar.gz"});
    const json failed = onlyObject(bad.json.out);
    ASSERT_TRUE(failed.is_object());
    EXPECT_EQ(failed.at("backup"), "d" + replacement + "/bad" + replacement + ".tar.gz");
    const std::vector<std::string> textLines = e2e::lines(bad.text.out);
    ASSERT_EQ(textLines.size(), 2u) << bad.text.out;
    EXPECT_EQ(failed.at("problems"), json::array({json{{"code", "invalid-direction"},
                                                       {"message", replaced(textLines[0])},
                                                       {"value", "in" + replacement},
                                                       {"rule", 1},
                                                       {"ruleKind", "networkFlow"}}}));

    const TwinRuns good = runTwice(scratch, {"--file", directory + "/good.tar.gz"});
    const json completed = onlyObject(good.json.out);
    ASSERT_TRUE(completed.is_object());
    EXPECT_EQ(completed.at("outcome"), "completed");
    EXPECT_EQ(archiveDirectory(completed.at("archive").get<std::string>()),
              "d" + replacement + "/");
    EXPECT_EQ(jsonFacts(completed), textFacts(replaced(good.text.out)));
}

// Ids and orders up to 2^64-1 are JSON numbers written digit for digit.
TEST(Json, LargestIdIsWrittenExactly) {
    e2e::Scratch scratch;
    const std::string largest = "18446744073709551615";
    scratch.legacyBackup("backup.tar.gz", "",
                         rule(largest, largest, "access drop\nproto tcp\ndirection in\n"));
    const TwinRuns runs = runTwice(scratch, {"--verbose", "--file", "backup.tar.gz"});
    EXPECT_EQ(runs.text.status, 0) << runs.text.out;
    EXPECT_NE(runs.json.out.find("\"legacyId\":" + largest + ",\"order\":" + largest),
              std::string::npos)
        << runs.json.out;
    const json object = onlyObject(runs.json.out);
    ASSERT_TRUE(object.is_object());
    ASSERT_EQ(object.at("rules").size(), 1u);
    EXPECT_EQ(object.at("rules").at(0).at("legacyId").get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(object.at("rules").at(0).at("order").get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(jsonFacts(object), textFacts(runs.text.out));
}

// Standard output closed, a pipe nobody reads, or a full device: the object
// that names the archive cannot be written, so the conversion fails and its
// archive goes, with the status of the text mode.
TEST(Json, ObjectThatCannotBeWrittenFailsTheConversion) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", e2e::systemRules, e2e::networkFlowRules);
    e2e::RunOptions options;
    const std::string convert = e2e::mervexCommand({"--json", "--file", "backup.tar.gz"});
    options.after = convert + " | true; echo ${PIPESTATUS[0]} >" +
                    e2e::quote(scratch.file("piped.status")) + "\n" + convert + " >&-; echo $? >" +
                    e2e::quote(scratch.file("closed.status")) + "\n" + convert +
                    " >/dev/full; echo $? >" + e2e::quote(scratch.file("full.status"));
    const e2e::RunResult run =
        e2e::runMervex(scratch, {"--json", "--file", "backup.tar.gz"}, options);
    EXPECT_EQ(run.status, 0) << run.out;
    for (const char* how : {"piped", "closed", "full"}) {
        EXPECT_EQ(e2e::readFile(scratch.file(std::string(how) + ".status")), "2\n") << how;
    }
    EXPECT_FALSE(e2e::workRootLeft(run));
    // Only the first run's archive is there.
    const json object = onlyObject(run.out);
    ASSERT_TRUE(object.is_object());
    const std::string name = object.at("archive").get<std::string>().substr(2); // after "./"
    EXPECT_EQ(scratch.archivesIn(scratch.path(), {"backup.tar.gz"}),
              std::vector<std::string>{scratch.file(name)});
}

} // namespace
