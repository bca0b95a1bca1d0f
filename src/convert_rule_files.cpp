#include "convert_rule_files.h"

#include "decimal_text.h"
#include "interrupt.h"
#include "legacy_reader.h"
#include "merge.h"
#include "rule_info.h"
#include "side_task.h"
#include "suricata_writer.h"
#include "unified_writer.h"
#include "validation.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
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
LegacyRead<NetworkFlowRuleInfo>
readNetworkFlowRules(const std::string& path, const std::string& root, MemoryBudget& budget) {
    LegacyRead<NetworkFlowRuleInfo> result;
    result.read = readFileNetworkFlowRules(result.rules, result.text, result.problems,
                                           &result.missing, path, root, &budget);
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

// The memory that listing a converted rule takes (with verbose): where it
// comes from, its entry in the summary, and its line of the report.
constexpr uint64_t listedBytesPerRule =
    sizeof(RuleOrigin) + sizeof(ConvertedRule) + sizeof(std::string) + 128;

// Takes from the budget the memory that listing the rules of a legacy file
// takes; false, with a problem naming the file, when it does not fit.
bool takeListing(MemoryBudget& budget, size_t count, const std::string& path, Problems& problems) {
    if (budget.take(count * listedBytesPerRule)) {
        return true;
    }
    problems.push_back(Problem(ProblemCode::NotEnoughMemory).inFile(path).ofSize(count));
    return false;
}

// The length of a number in decimal.
template <typename Number> uint64_t decimalLength(Number n) {
    return DecimalText(n).text().size();
}

// The new files are measured from the sizes of the values alone, never
// from their text: the text of the rules lies all over the legacy files, and
// reading it would cost a load from memory a rule. So each size is a bound:
// exact where the layout is fixed, more where the text would tell.

// At least the size of a rule's block in cfgRule but for its order and its
// id: a line for each parameter, its key in a column of 19 characters, then
// its value; an empty line at its end. The ICMP type and code, written for
// an ICMP protocol only, are counted for every rule.
uint64_t unifiedBlockBound(const RuleInfo& rule) {
    constexpr uint64_t lineSize = 19 + 1; // the key's column and the line feed
    constexpr uint64_t parameters = 25;
    const auto flag = [](bool value) -> uint64_t { return value ? 4 : 5; };
    const auto icmp = [](int32_t value) -> uint64_t {
        return value == -1 ? 0 : decimalLength(value);
    };
    const uint64_t values =
        rule.message.size() + rule.action.size() + rule.protocol.size() + rule.subjects.size() +
        rule.objects.size() + icmp(rule.icmpType) + icmp(rule.icmpCode) + rule.localAddrs.size() +
        rule.localPorts.size() + rule.remoteAddrs.size() + rule.remotePorts.size() +
        rule.adapters.size() + rule.exefile.size() + flag(rule.substr) + rule.content.size() +
        rule.wildcard.size() + rule.regexp.size() + rule.direction.size() + flag(rule.nocase) +
        rule.schedule.size() + flag(rule.enable) + flag(rule.audit) + flag(rule.alarm);
    return parameters * lineSize + values + 1;
}

// At least the size of a rule's line in cfg.rules but for its order and its
// id: its fixed text, and each value's length, twice for a value whose
// characters may each become two (escaped text and patterns; lists, where
// "," becomes ", " and "-" becomes ": "; subjects and objects). What the
// protocol's class decides is counted as if it were written: the protocol
// word (the protocol itself or "ip"), ip_proto (the protocol itself or two
// digits), the ICMP type and code; and so is " inverse;" for any action as
// long as "allow".
uint64_t suricataLineBound(const RuleInfo& rule) {
    const auto column = [](std::string_view list) -> uint64_t {
        return list.empty() ? 4 : 3 + 2 * list.size(); // " any", or " [" ... "]"
    };
    const uint64_t protocol = std::max<uint64_t>(rule.protocol.size(), 2);
    const bool maybeAllow = rule.action.size() == 5;
    const uint64_t quoteEnd = rule.nocase ? 10 : 2; // "\"; nocase;" or "\";"
    uint64_t size = !rule.enable;                   // "#"
    size += std::max<uint64_t>(rule.action.size(), 4) + 1 + protocol;
    size += column(rule.localAddrs) + column(rule.localPorts) + 3 + column(rule.remoteAddrs) +
            column(rule.remotePorts);        // " <>" between
    size += 7 + 2 * rule.message.size() + 2; // " (msg:\"" ... "\";"
    size += 10 + protocol + 1;               // " ip_proto:" ... ";"
    if (rule.icmpType != -1) {
        size += 7 + decimalLength(rule.icmpType) + 1; // " itype:" ... ";"
    }
    if (rule.icmpCode != -1) {
        size += 7 + decimalLength(rule.icmpCode) + 1; // " icode:" ... ";"
    }
    size += maybeAllow ? 9 : 0; // " inverse;"
    if (!rule.subjects.empty()) {
        size += 12 + 2 * rule.subjects.size() + 2; // " smb.group:\"" at most ... "\";"
    }
    if (!rule.objects.empty()) {
        // " smb.named_pipe; pcre:\"/^(?:" ... ")$/\";"
        size += 17 + 11 + 2 * rule.objects.size() + 5;
    }
    if (!rule.exefile.empty()) {
        size += 10 + rule.exefile.size() + (rule.substr ? 10 : 2) + (rule.nocase ? 8 : 0);
    }
    size += rule.audit ? 0 : 9; // " noalert;"
    size += rule.alarm ? 7 : 0; // " alarm;"
    if (!rule.content.empty()) {
        size += 10 + 2 * rule.content.size() + quoteEnd; // " content:\""
    }
    if (!rule.wildcard.empty()) {
        size += 11 + rule.wildcard.size() + quoteEnd; // " wildcard:\""
    }
    if (!rule.regexp.empty()) {
        size += 7 + 2 * rule.regexp.size() + quoteEnd; // " pcre:\""
    }
    if (!rule.schedule.empty()) {
        size += 11 + rule.schedule.size() + 2; // " schedule:\"" ... "\";"
    }
    size += 10 + 1; // " priority:" ... ";"
    // " iface:\"" adapters or "*", "=", the direction, "\";"
    size += 8 + std::max<uint64_t>(rule.adapters.size(), 1) + 1 + rule.direction.size() + 2;
    size += 5 + 1;   // " sid:" ... ";"
    return size + 2; // ")" and the line feed
}

// Checks that both new files, of these sizes, fit on the file system of the
// new tree before anything is written; false, with a problem naming the
// tree, when they do not. When the file system does not tell its room, the
// writers find out.
bool roomForRuleFiles(const RuleFileSizes& sizes, const std::string& tree,
                      const Resources& resources, Problems& problems) {
    const std::optional<FileSystemSpace> space = resources.space(tree);
    if (!space) {
        return true;
    }
    const uint64_t needed = spaceTaken({sizes.unified, sizes.suricata}, space->blockSize);
    if (needed <= space->available) {
        return true;
    }
    problems.push_back(Problem(ProblemCode::NotEnoughSpace)
                           .inFile(tree)
                           .ofSize(needed)
                           .withAvailable(space->available));
    return false;
}

} // namespace

void RuleFileMeasure::add(const RuleInfo& rule) {
    sizes_.unified += unifiedBlockBound(rule);
    sizes_.suricata += suricataLineBound(rule);
    ++rules_;
}

RuleFileSizes RuleFileMeasure::sizes() const {
    // The orders and ids of the unified list run 1..n; each file writes
    // both of every rule.
    uint64_t digits = 0;
    for (uint64_t first = 1, length = 1; first <= rules_; first *= 10, ++length) {
        const uint64_t last = std::min(rules_, first * 10 - 1);
        digits += (last - first + 1) * length;
    }
    RuleFileSizes sizes = sizes_;
    sizes.unified += 2 * digits;
    sizes.suricata += 2 * digits;
    return sizes;
}

bool convertRuleFiles(ConversionReport& report, bool verbose, const RuleFilePaths& paths,
                      const Resources& resources) {
    // Both files are read at the same time, each into its own text and
    // records, and each takes the memory its rules need from one budget:
    // what there is when the conversion starts. The problems of the system
    // file come first, as when they are read one after the other.
    MemoryBudget budget(resources.memory());
    SideTask<LegacyRead<NetworkFlowRuleInfo>> networkFlowReading(
        [path = paths.networkFlowRules, root = paths.root, &budget] {
            return readNetworkFlowRules(path, root, budget);
        });
    LegacyRead<SystemRuleInfo> system;
    system.read = readFileSystemRules(system.rules, system.text, system.problems, &system.missing,
                                      paths.systemRules, paths.root, &budget);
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
    if (verbose &&
        (!takeListing(budget, system.rules.size(), paths.systemRules, report.problems) ||
         !takeListing(budget, networkFlow.rules.size(), paths.networkFlowRules, report.problems))) {
        return false;
    }
    if (!validateRules(system.rules, networkFlow.rules, report.problems)) {
        return false;
    }

    RuleSummary summary = summarize(system.rules, networkFlow.rules.size());
    std::vector<RuleInfo> rules;
    std::vector<RuleOrigin> origins;
    // The new files are measured as the merge makes each unified record.
    RuleFileMeasure measure;
    if (!convertationRules(std::move(system.rules), std::move(networkFlow.rules), rules,
                           verbose ? &origins : nullptr,
                           [&measure](const RuleInfo& rule) { measure.add(rule); })) {
        return false;
    }
    for (size_t i = 0; i < rules.size(); ++i) {
        rules[i].id = i + 1;
    }
    countConverted(rules, origins, summary);
    report.summary = std::move(summary);
    report.problemsBeforeSummary = report.problems.size();

    // Nothing is written unless both files fit. One file after the other,
    // so that a disk that fills up all the same always fails the same file;
    // cfg.rules is not written once cfgRule failed.
    return roomForRuleFiles(measure.sizes(), paths.newTree, resources, report.problems) &&
           writeToFileRules(rules, report.problems, paths.unifiedRules) &&
           writeToSuricataFileRules(rules, report.problems, paths.suricataRules);
}
