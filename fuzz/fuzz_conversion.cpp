// Runs a whole conversion in memory on one fuzzed pair of legacy rule files,
// through the same function as the driver, and checks it step by step: it
// converts exactly the inputs that read and validate, its report holds the
// problems those steps find, in their order, or else the summary of the
// merged list, and then both files say what the merged list says, every
// rule line as a third-party rule parser reads it.
#include "convert_rule_files.h"
#include "fuzz_support.h"
#include "legacy_reader.h"
#include "merge.h"
#include "problem.h"
#include "report.h"
#include "rule_info.h"
#include "rule_text.h"
#include "suricata_format.h"
#include "validation.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

// The input holds the system rule file, this separator, then the network flow
// rule file.
const std::string fileSeparator = "\n=====\n";

// The keys of a block in cfgRule, in the order the blocks must hold them; icmp_type and icmp_code
// appear only in blocks of ICMP rules, as checkUnifiedFile skips them for the rest.
const char* const unifiedKeys[] = {
    "order",        "message",      "action",    "protocol",    "subjects",
    "objects",      "icmp_type",    "icmp_code", "local_addrs", "local_ports",
    "remote_addrs", "remote_ports", "adapters",  "exefile",     "substr",
    "content",      "wildcard",     "regexp",    "direction",   "nocase",
    "schedule",     "enable",       "audit",     "alarm",       "id",
};

// A protocol number is ICMP when it reads as 1; "icmp" by name. Written
// here without the converter's classification, to check it.
bool isIcmpRule(const RuleInfo& rule) {
    // A protocol that is empty or holds any non-digit counts as ICMP only when it is exactly
    // "icmp".
    const std::string p(rule.protocol);
    if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos) {
        return p == "icmp";
    }
    // Leading zeros are dropped before comparing, so "001" reads as ICMP, while "0" (no non-zero
    // digit) and "10" do not.
    const size_t firstNonZero = p.find_first_not_of('0');
    return firstNonZero != std::string::npos && p.substr(firstNonZero) == "1";
}

// Ranks the direction groups in the order the merged list must keep them: in, then inout, then
// out; any other text ranks -1. The rank also indexes the per-direction counts in checkSummary.
int directionRank(std::string_view direction) {
    if (direction == "in") {
        return 0;
    }
    if (direction == "inout") {
        return 1;
    }
    if (direction == "out") {
        return 2;
    }
    return -1;
}

// Every line must end with a line feed: "a\nb\n" gives {"a", "b"}, "a\nb" fails, and empty text
// gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        fuzz::require(end != std::string::npos, "the last line has no line feed");
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// cfgRule must be exactly one block per rule, in the merged order: one line per key, then an empty
// line. Only order, id, message and direction are compared with the rule; the other keys need only
// be present in their place.
void checkUnifiedFile(const std::string& text, const std::vector<RuleInfo>& rules) {
    const std::vector<std::string> lines = splitLines(text);
    size_t at = 0;
    for (const RuleInfo& rule : rules) {
        const bool icmp = isIcmpRule(rule);
        // Rules are named by id in failures, since ids run 1..n in the merged list being checked.
        const std::string where = "cfgRule, rule " + std::to_string(rule.id);
        for (const char* key : unifiedKeys) {
            const std::string name = key;
            if (!icmp && (name == "icmp_type" || name == "icmp_code")) {
                continue;
            }
            fuzz::require(at < lines.size(), where + ": block ends before " + name);
            const std::string& line = lines[at++];
            // The key is padded with spaces to 19 columns and the value starts at column 19, so
            // the line for order 3 is "order" followed by 14 spaces, then "3".
            fuzz::require(line.size() >= 19 &&
                              line.compare(0, 19, name + std::string(19 - name.size(), ' ')) == 0,
                          where + ": expected " + name + ", got " + fuzz::show(line));
            const std::string value = line.substr(19);
            if (name == "order") {
                fuzz::require(value == std::to_string(rule.order), where + ": order");
            } else if (name == "id") {
                fuzz::require(value == std::to_string(rule.id), where + ": id");
            } else if (name == "message") {
                fuzz::require(value == rule.message, where + ": message");
            } else if (name == "direction") {
                fuzz::require(value == rule.direction, where + ": direction");
            }
        }
        // An empty line must close each block, including the last one.
        fuzz::require(at < lines.size() && lines[at].empty(), where + ": no empty line after it");
        ++at;
    }
    // Lines left over after the last block mean the file holds more than the rules.
    fuzz::require(at == lines.size(), "cfgRule holds more than the blocks of the rules");
}

// The options of a rule line as a third-party rule parser (suricata-update's)
// splits them: between the first "(" and the closing ")", at every ";" that
// does not follow a backslash; each a name and the value after its ":".
std::vector<std::pair<std::string, std::string>> ruleOptions(const std::string& line,
                                                             const std::string& where) {
    // The option list starts at the first "(" and must run to a ")" that ends the line.
    const size_t open = line.find('(');
    fuzz::require(open != std::string::npos && line.back() == ')',
                  where + "no option list in " + fuzz::show(line));
    // Passes when the first ")" is the final one, or when no ")" comes before the opening "(", so
    // the header itself never holds a ")".
    fuzz::require(line.find(')') == line.size() - 1 || line.rfind(')', open) == std::string::npos,
                  where + "a parenthesis in the header of " + fuzz::show(line));
    // Drops the "(" and the closing ")", leaving only the text between them.
    std::string options = line.substr(open + 1, line.size() - open - 2);
    std::vector<std::pair<std::string, std::string>> found;
    size_t start = 0;
    for (size_t at = 0; at < options.size(); ++at) {
        // A ";" right after a backslash is part of a value, not the end of an option, as in
        // msg:"a\;b".
        if (options[at] != ';' || (at > 0 && options[at - 1] == '\\')) {
            continue;
        }
        std::string option = options.substr(start, at - start);
        // Options are separated by "; ", so each option loses its leading spaces before its name
        // is taken.
        option.erase(0, option.find_first_not_of(' '));
        // The name runs to the first ":" and the value follows it; an option without a colon, such
        // as noalert, gets an empty value. For ` msg:"x"; sid:3;` this yields ("msg", "\"x\"") and
        // ("sid", "3").
        const size_t colon = option.find(':');
        found.emplace_back(option.substr(0, colon),
                           colon == std::string::npos ? "" : option.substr(colon + 1));
        start = at + 1;
    }
    // Only spaces may follow the last ";", so every option, the last one included, must end with a
    // semicolon.
    fuzz::require(options.find_first_not_of(' ', start) == std::string::npos,
                  where + "text after the last option of " + fuzz::show(line));
    return found;
}

// A quoted option value with the escapes of the specials undone; the value
// must be quoted.
std::string unquoted(const std::string& value, const char* specials, const std::string& where) {
    // The value must be at least a pair of double quotes, which are stripped.
    fuzz::require(value.size() >= 2 && value.front() == '"' && value.back() == '"',
                  where + "value not quoted: " + fuzz::show(value));
    std::string text;
    for (size_t at = 1; at + 1 < value.size(); ++at) {
        // A backslash is dropped only when a special follows it and that special is not the
        // closing quote; with specials \";, the value "a\;b" gives a;b, while a backslash before
        // any other byte is kept.
        if (value[at] == '\\' && at + 2 < value.size() &&
            std::strchr(specials, value[at + 1]) != nullptr) {
            ++at;
        }
        text += value[at];
    }
    return text;
}

// The option names the writer means to write for the rule, in order.
std::vector<std::string> expectedOptions(const RuleInfo& rule) {
    // The names are built in one fixed order, and checkSuricataFile compares them to the written
    // names as a whole list, so any option added, dropped or moved fails the check.
    const ProtocolClass protocol = classifyProtocol(rule.protocol);
    std::vector<std::string> names = {"msg"};
    const auto add = [&names](bool condition, const char* name) {
        if (condition) {
            names.push_back(name);
        }
    };
    add(!protocol.ipProto.empty(), "ip_proto");
    // itype and icode are expected only for ICMP protocols, and only when the number is not -1.
    add(protocol.icmp && rule.icmpType != -1, "itype");
    add(protocol.icmp && rule.icmpCode != -1, "icode");
    // An allow rule is written with the drop action, and the inverse option marks it.
    add(rule.action == "allow", "inverse");
    add(!rule.exefile.empty(), "exefile");
    add(!rule.exefile.empty() && rule.substr, "substr");
    add(!rule.exefile.empty() && rule.nocase, "nocase");
    add(!rule.audit, "noalert");
    add(rule.alarm, "alarm");
    // content, wildcard and pcre each come with their own nocase when the rule is
    // case-insensitive, so nocase can appear more than once in a line.
    for (const auto& [value, name] :
         {std::pair{&rule.content, "content"}, std::pair{&rule.wildcard, "wildcard"},
          std::pair{&rule.regexp, "pcre"}}) {
        add(!value->empty(), name);
        add(!value->empty() && rule.nocase, "nocase");
    }
    add(!rule.schedule.empty(), "schedule");
    // priority, iface and sid always close the list, in that order.
    names.insert(names.end(), {"priority", "iface", "sid"});
    return names;
}

// An empty field is written as " any"; any other value is written by the given formatter.
std::string column(std::string_view value, bool (*format)(std::string_view, std::string&)) {
    std::string text;
    if (value.empty()) {
        return " any";
    }
    format(value, text);
    return text;
}

// Every line must read, for a third-party rule parser, as one rule that says
// what the unified rule says: its action, header, options in order, msg,
// content and pcre, sid and priority.
void checkSuricataFile(const std::string& text, const std::vector<RuleInfo>& rules) {
    const std::vector<std::string> lines = splitLines(text);
    fuzz::require(lines.size() == rules.size(), "cfg.rules: " + std::to_string(lines.size()) +
                                                    " lines for " + std::to_string(rules.size()) +
                                                    " rules");
    for (size_t i = 0; i < rules.size(); ++i) {
        const RuleInfo& rule = rules[i];
        const std::string& line = lines[i];
        const std::string where = "cfg.rules, rule " + std::to_string(rule.id) + ": ";
        // A control byte inside a line could split it into two rules or steer a terminal, so none
        // may appear.
        fuzz::require(
            std::none_of(line.begin(), line.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
            where + "control byte in " + fuzz::show(line));
        // allow maps to drop; any other action is written as it stands, so it must be one of the
        // four that the parser accepts.
        const std::string action(rule.action == "allow" ? std::string_view("drop") : rule.action);
        fuzz::require(action == "drop" || action == "alert" || action == "pass" ||
                          action == "reject",
                      where + "action " + fuzz::show(action));
        // A disabled rule is still written, but commented out with a leading "#". The header is
        // the action, the protocol word, the local address and ports, "<>", then the remote
        // address and ports.
        const std::string header = (rule.enable ? "" : "#") + action + " " +
                                   std::string(classifyProtocol(rule.protocol).headerWord) +
                                   column(rule.localAddrs, formatIPAddress) +
                                   column(rule.localPorts, formatPorts) + " <>" +
                                   column(rule.remoteAddrs, formatIPAddress) +
                                   column(rule.remotePorts, formatPorts) + " (";
        fuzz::require(line.compare(0, header.size(), header) == 0,
                      where + "header " + fuzz::show(header) + " in " + fuzz::show(line));

        const auto options = ruleOptions(line, where);
        std::vector<std::string> names;
        for (const auto& option : options) {
            names.push_back(option.first);
        }
        const std::vector<std::string> expected = expectedOptions(rule);
        fuzz::require(names == expected, where + "options of " + fuzz::show(line));
        // Returns the value of the first option with that name, or an empty string when there is
        // none.
        const auto value = [&](const char* name) {
            for (const auto& option : options) {
                if (option.first == name) {
                    return option.second;
                }
            }
            return std::string();
        };
        // msg and content have backslash, quote and semicolon escaped. pcre has only quote and
        // semicolon escaped, so the backslashes of the pattern stay as written.
        fuzz::require(unquoted(value("msg"), "\\\";", where) == rule.message, where + "msg");
        if (!rule.content.empty()) {
            fuzz::require(unquoted(value("content"), "\\\";", where) == rule.content,
                          where + "content");
        }
        if (!rule.regexp.empty()) {
            fuzz::require(unquoted(value("pcre"), "\";", where) == rule.regexp, where + "pcre");
        }
        // The priority carries the order, and the sid carries the id.
        fuzz::require(value("priority") == std::to_string(rule.order), where + "priority");
        fuzz::require(value("sid") == std::to_string(rule.id), where + "sid");
    }
}

// The messages of the problems, in order. Each is one line that no byte of
// a backup can break or use to steer the terminal.
std::vector<std::string> messages(const Problems& problems) {
    // Both the report's problems and the re-run steps' problems go through this function, so each
    // list has to pass the same one-line check.
    std::vector<std::string> texts;
    for (const Problem& problem : problems) {
        std::string text = problemText(problem);
        fuzz::require(!text.empty(), "an empty message");
        fuzz::require(
            std::none_of(text.begin(), text.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
            "control byte in the message " + fuzz::show(text));
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The summary counts what was read, left out and converted.
void checkSummary(const RuleSummary& summary, const std::vector<SystemRuleInfo>& systemRules,
                  const std::vector<NetworkFlowRuleInfo>& networkFlowRules,
                  const std::vector<RuleInfo>& rules) {
    // The counts read must match what the steps read; leftOut lists the ids of system rules with
    // neither ICMP direction, in file order.
    fuzz::require(summary.systemRulesRead == systemRules.size() &&
                      summary.networkFlowRulesRead == networkFlowRules.size(),
                  "the summary counts other rules read");
    std::vector<uint64_t> leftOut;
    for (const auto& rule : systemRules) {
        if (!rule.icmpSend && !rule.icmpReceive) {
            leftOut.push_back(rule.id);
        }
    }
    fuzz::require(summary.leftOut == leftOut, "the summary leaves out other system rules");
    // Tallies the merged rules by direction rank and counts the disabled ones, to compare with the
    // summary.
    size_t counts[3] = {};
    size_t disabled = 0;
    for (const RuleInfo& rule : rules) {
        ++counts[directionRank(rule.direction)];
        disabled += !rule.enable;
    }
    fuzz::require(summary.converted == rules.size() && summary.in == counts[0] &&
                      summary.inout == counts[1] && summary.out == counts[2] &&
                      summary.disabled == disabled,
                  "the summary counts other converted rules: " + joined(summaryLines(summary)));
    // The conversion runs with verbose off, so the summary must list no rules.
    fuzz::require(summary.rules.empty(), "the summary lists rules without verbose");
}

} // namespace

// Standard output is silenced once, before any input, so that printReport does not flood the
// fuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The in-memory files are made once and reused; each input reassigns both legacy files and
    // empties both outputs.
    static const fuzz::MemoryFile systemFile("cfgSystemRule");
    static const fuzz::MemoryFile networkFlowFile("cfgNetworkFlowRule");
    static const fuzz::MemoryFile unifiedFile("cfgRule");
    static const fuzz::MemoryFile suricataFile("cfg.rules");

    std::string systemText;
    std::string networkFlowText;
    // The input is split at fileSeparator into the system rule text and the network flow rule
    // text.
    fuzz::splitInput(std::string(reinterpret_cast<const char*>(data), size), fileSeparator,
                     systemText, networkFlowText);
    systemFile.assign(systemText);
    networkFlowFile.assign(networkFlowText);
    // Emptying the outputs ensures that whatever they hold afterwards was written by this input's
    // conversion.
    unifiedFile.clear();
    suricataFile.clear();

    try {
        // The conversion as the driver runs it, its report printed.
        ConversionReport report;
        RuleFilePaths paths;
        paths.systemRules = systemFile.path();
        paths.networkFlowRules = networkFlowFile.path();
        paths.unifiedRules = unifiedFile.path();
        paths.suricataRules = suricataFile.path();
        // Verbose is false here, which checkSummary relies on when it expects an empty rule list.
        const bool converted = convertRuleFiles(report, false, paths);
        printReport(report);

        // What it must have done, step by step: both files are read, each
        // with its own problems, and the rules are validated when both were
        // read whole.
        RuleText text;
        std::vector<SystemRuleInfo> systemRules;
        std::vector<NetworkFlowRuleInfo> networkFlowRules;
        Problems problems;
        // Both files are read even when the first one fails, and both add to a single problem
        // list. This is the order in which the report is expected to give the problems.
        const bool systemRead = readFileSystemRules(systemRules, text, problems, nullptr,
                                                    systemFile.path(), paths.root);
        const bool networkFlowRead = readFileNetworkFlowRules(
            networkFlowRules, text, problems, nullptr, networkFlowFile.path(), paths.root);
        // Validation runs only when both files were read; its problems follow the reading
        // problems.
        const bool valid =
            systemRead && networkFlowRead && validateRules(systemRules, networkFlowRules, problems);
        // Converting must match exactly the inputs that read and validate, and any refusal must
        // come with at least one problem.
        fuzz::require(converted == valid, converted ? "converted input that fails validation"
                                                    : "refused input that passes validation");
        fuzz::require(valid == problems.empty(),
                      valid ? "valid input with a problem" : "invalid input without a problem");
        // The report says what the steps found, in the same order.
        const std::vector<std::string> expectedMessages = messages(problems);
        const std::vector<std::string> reportedMessages = messages(report.problems);
        fuzz::require(reportedMessages == expectedMessages,
                      "the report says\n" + joined(reportedMessages) + "instead of\n" +
                          joined(expectedMessages));
        if (!converted) {
            // A refused conversion leaves no summary and writes neither output file.
            fuzz::require(!report.summary, "a refused conversion has a summary");
            fuzz::require(unifiedFile.content().empty() && suricataFile.content().empty(),
                          "a refused conversion wrote rule files");
            return 0;
        }
        fuzz::require(report.summary && report.problemsBeforeSummary == 0,
                      "a conversion without its summary");
        // Every network flow rule has a known direction now; only system
        // rules for neither direction are left out.
        size_t expected = networkFlowRules.size();
        for (const auto& rule : systemRules) {
            expected += rule.icmpSend || rule.icmpReceive;
        }

        std::vector<RuleInfo> rules;
        convertationRules(systemRules, networkFlowRules, rules);
        for (size_t i = 0; i < rules.size(); ++i) {
            // The merged rules are renumbered 1..n here, and the sid and id checks against both
            // files then require those numbers.
            rules[i].id = i + 1;
        }
        fuzz::require(rules.size() == expected, "merged " + std::to_string(rules.size()) +
                                                    " rules, expected " + std::to_string(expected));
        // Orders must run 1..n, and direction ranks must never fall. Because the rank starts at 0,
        // any rule with an unknown direction (rank -1) fails here.
        int rank = 0;
        for (size_t i = 0; i < rules.size(); ++i) {
            fuzz::require(rules[i].order == i + 1, "orders do not run 1..n");
            const int next = directionRank(rules[i].direction);
            fuzz::require(next >= rank, "direction groups out of order at " + std::to_string(i));
            rank = next;
        }
        // The summary is checked against the merged list before the written files are.
        checkSummary(*report.summary, systemRules, networkFlowRules, rules);
        checkUnifiedFile(unifiedFile.content(), rules);
        checkSuricataFile(suricataFile.content(), rules);
    } catch (const std::exception& error) {
        // Any exception from the conversion or from the checks is turned into a fuzzer failure
        // that carries its message.
        fuzz::require(false, std::string("exception: ") + error.what());
    }
    return 0;
}
