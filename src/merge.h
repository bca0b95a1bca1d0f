// Merging the two legacy rule lists into the ordered unified list.
#pragma once

#include "legacy_rules.h"
#include "rule_info.h"

#include <cstdint>
#include <vector>

// The legacy rule a unified rule was made from.
struct RuleOrigin {
    bool system;    // a system rule, else a network flow rule
    uint64_t id;    // its legacy id
    uint64_t order; // its legacy order
};

// True for a system rule that no pass of the merge takes: it is for neither
// sending nor receiving, so it applies to no traffic and is left out.
inline bool appliesToNoTraffic(const SystemRuleInfo& rule) {
    return !rule.icmpSend && !rule.icmpReceive;
}

// Merges both legacy lists, each sorted stably by order, into the unified
// list grouped by direction: in, then inout, then out. Orders run 1..n.
// origins, when given, receives for every unified rule the legacy rule it was
// made from, in the same order.
void convertationRules(std::vector<SystemRuleInfo> systemRules,
                       std::vector<NetworkFlowRuleInfo> networkFlowRules,
                       std::vector<RuleInfo>& rules, std::vector<RuleOrigin>* origins = nullptr);
