// The merging of both legacy lists into one unified list, ordered by
// direction and, within each list, by legacy order.
#include "merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Legacy rules named by their message, for following them through the merge.
SystemRuleInfo systemRule(std::string_view name, uint64_t order, bool send, bool receive) {
    SystemRuleInfo r;
    r.id = 100 + order;
    r.order = order;
    r.message = name;
    r.proto = "icmp";
    r.icmpSend = send;
    r.icmpReceive = receive;
    return r;
}

NetworkFlowRuleInfo flowRule(std::string_view name, uint64_t order, std::string_view direction) {
    NetworkFlowRuleInfo r;
    r.id = 200 + order;
    r.order = order;
    r.message = name;
    r.proto = "tcp";
    r.direction = direction;
    return r;
}

struct Merged {
    std::string name;
    std::string direction;
};

// Checks names and directions in list order, orders 1..n and ids 0.
void expectMerged(const std::vector<RuleInfo>& rules, const std::vector<Merged>& expected) {
    std::vector<std::string> actual;
    std::vector<std::string> wanted;
    for (size_t i = 0; i < rules.size(); ++i) {
        actual.push_back(std::string(rules[i].message) + " " + std::string(rules[i].direction) +
                         " order " + std::to_string(rules[i].order) + " id " +
                         std::to_string(rules[i].id));
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        wanted.push_back(expected[i].name + " " + expected[i].direction + " order " +
                         std::to_string(i + 1) + " id 0");
    }
    EXPECT_EQ(actual, wanted);
}

TEST(ConvertationRules, GroupsByDirectionWithFlowRulesFirstExceptOutgoing) {
    const std::vector<NetworkFlowRuleInfo> flows = {
        flowRule("A", 2, "in"),
        flowRule("B", 1, "out"),
        flowRule("C", 5, "inout"),
        flowRule("D", 4, ""),
    };
    const std::vector<SystemRuleInfo> systems = {
        systemRule("E", 1, false, true),
        systemRule("F", 3, true, true),
        systemRule("G", 2, true, false),
        systemRule("H", 6, false, false),
    };
    std::vector<RuleInfo> rules;
    std::vector<RuleOrigin> origins = {{true, 9, 9}}; // discarded on entry
    convertationRules(systems, flows, rules, &origins);
    expectMerged(
        rules,
        {{"A", "in"}, {"E", "in"}, {"C", "inout"}, {"F", "inout"}, {"G", "out"}, {"B", "out"}});
    // Each unified rule names the legacy rule it was made from (system rule
    // ids are 100 + order, network flow rule ids 200 + order).
    std::vector<std::string> from;
    for (const RuleOrigin& origin : origins) {
        from.push_back((origin.system ? "system " : "flow ") + std::to_string(origin.id) +
                       " order " + std::to_string(origin.order));
    }
    EXPECT_EQ(from, (std::vector<std::string>{"flow 202 order 2", "system 101 order 1",
                                              "flow 205 order 5", "system 103 order 3",
                                              "system 102 order 2", "flow 201 order 1"}));
}

// The report names the system rules the merge leaves out; both must agree
// for every combination of the two flags.
TEST(ConvertationRules, LeavesOutExactlyTheRulesThatApplyToNoTraffic) {
    for (const bool send : {false, true}) {
        for (const bool receive : {false, true}) {
            SCOPED_TRACE(std::string("send ") + (send ? "true" : "false") + ", receive " +
                         (receive ? "true" : "false"));
            const SystemRuleInfo rule = systemRule("s", 1, send, receive);
            std::vector<RuleInfo> rules;
            convertationRules({rule}, {}, rules);
            EXPECT_EQ(appliesToNoTraffic(rule), rules.empty());
        }
    }
}

TEST(ConvertationRules, SortsEachListAndLeavesOutUnconvertedRules) {
    struct Case {
        const char* name;
        std::vector<SystemRuleInfo> systems;
        std::vector<NetworkFlowRuleInfo> flows;
        std::vector<Merged> expected;
    };
    const uint64_t beyond32Bits = (uint64_t{1} << 32) + 1;
    const std::vector<Case> cases = {
        {"both lists empty", {}, {}, {}},
        {"only system rules", {systemRule("s", 9, true, true)}, {}, {{"s", "inout"}}},
        {"ascending legacy order over 64 bits",
         {systemRule("s10", 10, false, true), systemRule("sBig", beyond32Bits, false, true),
          systemRule("s5", 5, false, true), systemRule("s7", 7, false, true)},
         {flowRule("f3", 3, "out"), flowRule("f1", 1, "out")},
         {{"s5", "in"}, {"s7", "in"}, {"s10", "in"}, {"sBig", "in"}, {"f1", "out"}, {"f3", "out"}}},
        {"outgoing flow rule after every send-only system rule",
         {systemRule("s", 1000, true, false)},
         {flowRule("f", 1, "out")},
         {{"s", "out"}, {"f", "out"}}},
        {"rules for no direction leave no gap",
         {systemRule("a", 1, false, true), systemRule("none", 2, false, false),
          systemRule("b", 3, false, true)},
         {flowRule("IN", 1, "IN"), flowRule("space", 2, "in "), flowRule("empty", 3, ""),
          flowRule("x", 4, "inout")},
         {{"a", "in"}, {"b", "in"}, {"x", "inout"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RuleInfo> rules;
        convertationRules(c.systems, c.flows, rules);
        expectMerged(rules, c.expected);
    }
}

TEST(ConvertationRules, DisabledAndDefaultRulesAreCarriedOver) {
    SystemRuleInfo system = systemRule("s", 1, true, true);
    system.enable = false;
    system.isDefault = true;
    NetworkFlowRuleInfo flow = flowRule("f", 1, "in");
    flow.enable = false;
    flow.isDefault = true;
    std::vector<RuleInfo> rules;
    convertationRules({system}, {flow}, rules);
    expectMerged(rules, {{"f", "in"}, {"s", "inout"}});
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_FALSE(rules[0].enable);
    EXPECT_FALSE(rules[1].enable);
}

TEST(ConvertationRules, EqualOrdersKeepTheirFileOrder) {
    // Enough rules that an unstable sort reorders equal keys. The rules view
    // their names, which a deque keeps in place.
    std::deque<std::string> names;
    std::vector<SystemRuleInfo> systems;
    std::vector<NetworkFlowRuleInfo> flows;
    for (int i = 0; i < 40; ++i) {
        names.push_back("f" + std::to_string(i));
        flows.push_back(flowRule(names.back(), (i * 7) % 3, "inout"));
        names.push_back("s" + std::to_string(i));
        systems.push_back(systemRule(names.back(), (i * 5) % 4, true, true));
    }
    std::vector<Merged> expected;
    for (int order = 0; order < 3; ++order) {
        for (int i = 0; i < 40; ++i) {
            if ((i * 7) % 3 == order) {
                expected.push_back({"f" + std::to_string(i), "inout"});
            }
        }
    }
    for (int order = 0; order < 4; ++order) {
        for (int i = 0; i < 40; ++i) {
            if ((i * 5) % 4 == order) {
                expected.push_back({"s" + std::to_string(i), "inout"});
            }
        }
    }
    std::vector<RuleInfo> rules;
    convertationRules(systems, flows, rules);
    expectMerged(rules, expected);
}

TEST(ConvertationRules, RulesInTheListOnEntryAreDiscarded) {
    std::vector<RuleInfo> rules(3);
    rules[0].message = "stale";
    convertationRules({systemRule("s", 1, false, true)}, {}, rules);
    expectMerged(rules, {{"s", "in"}});

    convertationRules({}, {}, rules);
    EXPECT_TRUE(rules.empty());
}

} // namespace
