#include "validation.h"

#include "byte_set.h"
#include "interrupt.h"
#include "merge.h"
#include "rule_info.h"

#include <initializer_list>
#include <string_view>

namespace {

// The action words of the rule language.
bool isRuleAction(std::string_view action) {
    return action == "alert" || action == "pass" || action == "drop" || action == "reject";
}

// What a value must not hold to be written into cfg.rules.
enum class Writable {
    Anything,   // escaped where it is written (message, content)
    QuotedText, // quoted as it is: no '"' or ';', no backslash at the end
    Pattern,    // pcre: '"' and ';' are escaped, so no backslash before them or at the end
    List,       // a header column: no brackets, parentheses, '"' or ';'
};

// What values of each kind must not hold; control bytes are refused in every
// kind of value.
const ByteSet controls("", true);
const ByteSet quotedTextRefused("\";", true);
const ByteSet listRefused("[]()\";", true);

bool isWritable(std::string_view value, Writable kind) {
    switch (kind) {
    case Writable::Anything:
        return controls.findIn(value) == std::string_view::npos;
    case Writable::QuotedText:
        return quotedTextRefused.findIn(value) == std::string_view::npos &&
               (value.empty() || value.back() != '\\');
    case Writable::Pattern:
        return controls.findIn(value) == std::string_view::npos &&
               value.find("\\\"") == std::string_view::npos &&
               value.find("\\;") == std::string_view::npos &&
               (value.empty() || value.back() != '\\');
    case Writable::List:
        return listRefused.findIn(value) == std::string_view::npos;
    }
    return false;
}

// One legacy value that cfg.rules carries, with the key it came from.
struct CarriedValue {
    const char* key;
    std::string_view value;
    Writable kind;
};

// Adds a problem for every carried value of one rule (of the kind, with the
// id) that cannot be written; false when there was one. The action is judged
// as it is written ("allow" becomes "drop").
bool checkWritable(std::string_view access, std::initializer_list<CarriedValue> values,
                   RuleKind kind, uint64_t id, Problems& problems) {
    bool valid = true;
    const auto refuse = [&](const char* key, std::string_view value) {
        problems.push_back(
            Problem(ProblemCode::UnwritableValue).withValue(value).withKey(key).ofRule(kind, id));
        valid = false;
    };
    if (!isRuleAction(access == "allow" ? std::string_view("drop") : access)) {
        refuse("access", access);
    }
    for (const CarriedValue& carried : values) {
        if (interruptSignal() != 0) {
            return false;
        }
        if (!isWritable(carried.value, carried.kind)) {
            refuse(carried.key, carried.value);
        }
    }
    return valid;
}

} // namespace

bool validateRules(const std::vector<SystemRuleInfo>& systemRules,
                   const std::vector<NetworkFlowRuleInfo>& networkFlowRules, Problems& problems) {
    bool valid = true;
    for (const auto& rule : systemRules) {
        if (interruptSignal() != 0) {
            return false;
        }
        // A rule for neither direction is not converted at all.
        if (appliesToNoTraffic(rule)) {
            continue;
        }
        if (!classifyProtocol(rule.proto).expressible) {
            problems.push_back(Problem(ProblemCode::UnknownProtocol)
                                   .withKey("proto")
                                   .withValue(rule.proto)
                                   .ofRule(RuleKind::System, rule.id));
            valid = false;
        }
        valid &= checkWritable(rule.access,
                               {{"message", rule.message, Writable::Anything},
                                {"local_addrs", rule.localAddrs, Writable::List},
                                {"remote_addrs", rule.remoteAddrs, Writable::List},
                                {"adapters", rule.adapters, Writable::QuotedText},
                                {"exefile", rule.exefile, Writable::QuotedText},
                                {"schedule", rule.schedule, Writable::QuotedText},
                                {"content", rule.content, Writable::Anything}},
                               RuleKind::System, rule.id, problems);
    }
    for (const auto& rule : networkFlowRules) {
        if (interruptSignal() != 0) {
            return false;
        }
        if (rule.direction != inputValue && rule.direction != outputValue &&
            rule.direction != inoutValue) {
            problems.push_back(Problem(ProblemCode::InvalidDirection)
                                   .withKey("direction")
                                   .withValue(rule.direction)
                                   .ofRule(RuleKind::NetworkFlow, rule.id));
            valid = false;
        }
        if (!classifyProtocol(rule.proto).expressible) {
            problems.push_back(Problem(ProblemCode::UnknownProtocol)
                                   .withKey("proto")
                                   .withValue(rule.proto)
                                   .ofRule(RuleKind::NetworkFlow, rule.id));
            valid = false;
        }
        valid &= checkWritable(rule.access,
                               {{"message", rule.message, Writable::Anything},
                                {"local_addrs", rule.localAddrs, Writable::List},
                                {"local_ports", rule.localPorts, Writable::List},
                                {"remote_addrs", rule.remoteAddrs, Writable::List},
                                {"remote_ports", rule.remotePorts, Writable::List},
                                {"schedule", rule.schedule, Writable::QuotedText},
                                {"exefile", rule.exefile, Writable::QuotedText},
                                {"content", rule.content, Writable::Anything},
                                {"wildcard", rule.wildcard, Writable::QuotedText},
                                {"regexp", rule.regexp, Writable::Pattern}},
                               RuleKind::NetworkFlow, rule.id, problems);
    }
    return valid;
}
