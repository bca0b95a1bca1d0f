#include "convert_rule_files.h"

#include "interrupt.h"
#include "legacy_reader.h"
#include "merge.h"
#include "rule_info.h"
#include "side_task.h"
#include "suricata_writer.h"
#include "unified_writer.h"
#include "validation.h"

#include <boost/filesystem/path.hpp>

#include <iterator>
#include <sys/stat.h>
#include <utility>

namespace {

// What reading one legacy rule file gave: the records, the text they view,
// and the problems. The records stay valid while the text lives, wherever
// the object is moved.
template <typename Record> struct LegacyRead {
    RuleText text;
    std::vector<Record> rules;
    Problems problems;
    bool read = false;    // the file was read whole
    bool missing = false; // there is no entry at its path
};

// Reads the network flow rule file; runs on the side thread, sharing nothing
// but the copies of the paths it was given.
LegacyRead<NetworkFlowRuleInfo> readNetworkFlowRules(const std::string& path,
                                                     const std::string& root) {
    LegacyRead<NetworkFlowRuleInfo> result;
    result.read = readFileNetworkFlowRules(result.rules, result.text, result.problems,
                                           &result.missing, path, root);
    return result;
}

// The problem of a backup that holds, beside where the legacy files belong,
// a unified rule file: it is converted already. Nothing when it holds none.
void findConvertedBackup(const std::string& systemRulesPath, Problems& problems) {
    const std::string converted = boost::filesystem::path(systemRulesPath).parent_path().string() +
                                  "/" + unifiedRulesFileName;
    struct stat status {};
    if (::lstat(converted.c_str(), &status) == 0) {
        problems.push_back(Problem(ProblemCode::ConvertedAlready).inFile(converted));
    }
}

// The direction word of a validated rule, as static text that outlives the
// rule's own.
std::string_view staticDirection(std::string_view direction) {
    return direction == inputValue    ? std::string_view(inputValue)
           : direction == outputValue ? std::string_view(outputValue)
                                      : std::string_view(inoutValue);
}

RuleSummary summarize(const std::vector<SystemRuleInfo>& systemRules, size_t networkFlowRulesRead) {
    RuleSummary summary;
    summary.systemRulesRead = systemRules.size();
    summary.networkFlowRulesRead = networkFlowRulesRead;
    for (const SystemRuleInfo& rule : systemRules) {
        if (appliesToNoTraffic(rule)) {
            summary.leftOut.push_back(rule.id);
        }
    }
    return summary;
}

void countConverted(const std::vector<RuleInfo>& rules, const std::vector<RuleOrigin>& origins,
                    RuleSummary& summary) {
    summary.converted = rules.size();
    for (size_t i = 0; i < rules.size(); ++i) {
        const RuleInfo& rule = rules[i];
        summary.in += rule.direction == inputValue;
        summary.inout += rule.direction == inoutValue;
        summary.out += rule.direction == outputValue;
        summary.disabled += !rule.enable;
        if (i < origins.size()) {
            summary.rules.push_back({rule.id, origins[i], staticDirection(rule.direction)});
        }
    }
}

template <typename Record> void takeProblems(LegacyRead<Record>& read, Problems& problems) {
    problems.insert(problems.end(), std::make_move_iterator(read.problems.begin()),
                    std::make_move_iterator(read.problems.end()));
}

} // namespace

bool convertRuleFiles(ConversionReport& report, bool verbose, const RuleFilePaths& paths) {
    // Both files are read at the same time, each into its own text and
    // records; the problems of the system file come first, as when they are
    // read one after the other.
    SideTask<LegacyRead<NetworkFlowRuleInfo>> networkFlowReading(
        [path = paths.networkFlowRules, root = paths.root] {
            return readNetworkFlowRules(path, root);
        });
    LegacyRead<SystemRuleInfo> system;
    system.read = readFileSystemRules(system.rules, system.text, system.problems, &system.missing,
                                      paths.systemRules, paths.root);
    LegacyRead<NetworkFlowRuleInfo> networkFlow = networkFlowReading.join();
    takeProblems(system, report.problems);
    takeProblems(networkFlow, report.problems);

    // A missing file alone holds no rules. A file that is there but cannot be
    // read whole, or no rule file at all, fails the conversion: its rules
    // would be lost.
    if (system.missing && networkFlow.missing) {
        findConvertedBackup(paths.systemRules, report.problems);
        return false;
    }
    if ((!system.read && !system.missing) || (!networkFlow.read && !networkFlow.missing) ||
        interruptSignal() != 0) {
        return false;
    }
    if (!validateRules(system.rules, networkFlow.rules, report.problems)) {
        return false;
    }

    RuleSummary summary = summarize(system.rules, networkFlow.rules.size());
    std::vector<RuleInfo> rules;
    std::vector<RuleOrigin> origins;
    convertationRules(std::move(system.rules), std::move(networkFlow.rules), rules,
                      verbose ? &origins : nullptr);
    for (size_t i = 0; i < rules.size(); ++i) {
        rules[i].id = i + 1;
    }
    countConverted(rules, origins, summary);
    report.summary = std::move(summary);
    report.problemsBeforeSummary = report.problems.size();

    // One file after the other, so that a disk that fills up always fails
    // the same file; cfg.rules is not written once cfgRule failed.
    return writeToFileRules(rules, report.problems, paths.unifiedRules) &&
           writeToSuricataFileRules(rules, report.problems, paths.suricataRules);
}
