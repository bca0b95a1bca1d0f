#include "merge.h"

#include "huge_pages.h"

#include <algorithm>

namespace {

// The passes of the merge, in the order the unified list takes their rules:
// network flow rules for in, system rules for receiving only, network flow
// rules for inout, system rules for both directions, system rules for
// sending only, network flow rules for out. A rule belongs to one pass at
// most; None is taken by no pass.
enum class Pass : uint8_t { FlowIn, SystemIn, FlowInout, SystemInout, SystemOut, FlowOut, None };

Pass passOf(const NetworkFlowRuleInfo& rule) {
    return rule.direction == inputValue    ? Pass::FlowIn
           : rule.direction == inoutValue  ? Pass::FlowInout
           : rule.direction == outputValue ? Pass::FlowOut
                                           : Pass::None;
}

Pass passOf(const SystemRuleInfo& rule) {
    return !rule.icmpSend && rule.icmpReceive   ? Pass::SystemIn
           : rule.icmpSend && rule.icmpReceive  ? Pass::SystemInout
           : rule.icmpSend && !rule.icmpReceive ? Pass::SystemOut
                                                : Pass::None;
}

// A legacy rule's place in the unified list: its pass, then its order. The
// records are large and stay where they are: what is sorted is this compact
// key beside a pointer to the rule of one list or the other.
struct MergeKey {
    Pass pass;
    uint64_t order;
    const SystemRuleInfo* system;           // null for a network flow rule
    const NetworkFlowRuleInfo* networkFlow; // null for a system rule
};

} // namespace

void convertationRules(std::vector<SystemRuleInfo> systemRules,
                       std::vector<NetworkFlowRuleInfo> networkFlowRules,
                       std::vector<RuleInfo>& rules, std::vector<RuleOrigin>* origins) {
    rules.clear();
    // Every rule at most is taken: the list never grows by copying.
    rules.reserve(systemRules.size() + networkFlowRules.size());
    adviseHugePages(rules.data(), rules.capacity() * sizeof(RuleInfo));
    if (origins != nullptr) {
        origins->clear();
        origins->reserve(rules.capacity());
    }

    // One stable sort by pass and order gives the whole unified list: each
    // pass takes the rules of one list only, sorted by order, rules of equal
    // order as they stand in their file.
    std::vector<MergeKey> keys;
    keys.reserve(systemRules.size() + networkFlowRules.size());
    for (const NetworkFlowRuleInfo& rule : networkFlowRules) {
        keys.push_back({passOf(rule), rule.order, nullptr, &rule});
    }
    for (const SystemRuleInfo& rule : systemRules) {
        keys.push_back({passOf(rule), rule.order, &rule, nullptr});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const MergeKey& a, const MergeKey& b) {
        return a.pass != b.pass ? a.pass < b.pass : a.order < b.order;
    });

    uint32_t position = 1;
    for (const MergeKey& key : keys) {
        if (key.pass == Pass::None) {
            break; // rules of no pass are sorted last
        }
        if (origins != nullptr) {
            origins->push_back(
                key.system != nullptr
                    ? RuleOrigin{true, key.system->id, key.system->order}
                    : RuleOrigin{false, key.networkFlow->id, key.networkFlow->order});
        }
        if (key.system != nullptr) {
            rules.emplace_back(*key.system, position++);
        } else {
            rules.emplace_back(*key.networkFlow, position++);
        }
    }
}
