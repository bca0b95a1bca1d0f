// Merging the two legacy rule lists into the ordered unified list.
#pragma once

#include "legacy_rules.h"
#include "rule_info.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Shown every unified record as the merge makes it, before it is numbered
// and moved to its place.
using RuleMade = std::function<void(const RuleInfo&)>;

// Merges both legacy lists, each sorted stably by order, into the unified
// list grouped by direction: in, then inout, then out. Orders run 1..n.
// origins, when given, receives for every unified rule the legacy rule it was
// made from, in the same order; made, when given, is shown every unified
// record as it is made. The memory of the legacy records is given back as
// their unified records are made. An interrupting signal is noticed every
// few tens of thousands of rules, in the sort too: then false, with the
// unified list unfinished.
bool convertationRules(std::vector<SystemRuleInfo> systemRules,
                       std::vector<NetworkFlowRuleInfo> networkFlowRules,
                       std::vector<RuleInfo>& rules, std::vector<RuleOrigin>* origins = nullptr,
                       const RuleMade& made = nullptr);

// The memory a conversion holds at most for a legacy rule whose record takes
// recordSize bytes, from its reading to the end of the merge: its pass, its
// sort key and its share of the sort's room, and its record or, once it is
// converted, its unified record.
size_t memoryPerRule(size_t recordSize);
