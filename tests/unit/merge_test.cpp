// The merging of both legacy lists into one unified list, ordered by
// direction and, within each list, by legacy order.
#include "interrupt.h"
#include "merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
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

// How the orders of a large list are laid out.
enum class Orders { Ascending, Descending, FewValues, MostlyAscending };

struct LargeCase {
    const char* name;
    Orders orders;
    size_t flows;   // network flow rules, nine in ten of them incoming
    size_t systems; // system rules, nine in ten of them for both directions
};

void PrintTo(const LargeCase& c, std::ostream* out) {
    *out << c.name;
}

uint64_t orderOf(Orders orders, size_t i, size_t count, std::mt19937_64& random) {
    switch (orders) {
    case Orders::Ascending:
        return i;
    case Orders::Descending:
        return count - i;
    case Orders::FewValues:
        return random() % 5;
    case Orders::MostlyAscending:
        return random() % 5 == 0 ? random() % count : i;
    }
    return 0;
}

// Passes long enough that the merge sorts them in many steps (more than
// 65536 keys) and moves records a long way: whatever the orders, the unified
// list is what one stable sort of all rules by pass and order gives, the
// passes ranked in, in, inout, inout, out, out with network flow rules
// before system rules but for out.
class LargeMergeTest : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeMergeTest, IsAStableSortByPassAndOrder) {
    const LargeCase& c = GetParam();
    std::mt19937_64 random(7);
    const char* const directions[] = {"in", "inout", "out", "sideways"};
    std::vector<SystemRuleInfo> systems;
    std::vector<NetworkFlowRuleInfo> flows;
    // The rank of each rule's pass, its order, its list (0 for network flow)
    // and its id, in list order: network flow rules, then system rules.
    std::vector<std::tuple<int, uint64_t, int, uint64_t>> expected;
    for (size_t i = 0; i < c.flows; ++i) {
        NetworkFlowRuleInfo flow;
        flow.id = 1000000 + i;
        flow.order = orderOf(c.orders, i, c.flows, random);
        flow.direction = random() % 10 != 0 ? directions[0] : directions[random() % 4];
        const int rank = flow.direction == "in"      ? 0
                         : flow.direction == "inout" ? 2
                         : flow.direction == "out"   ? 5
                                                     : -1;
        if (rank >= 0) {
            expected.emplace_back(rank, flow.order, 0, flow.id);
        }
        flows.push_back(flow);
    }
    for (size_t i = 0; i < c.systems; ++i) {
        SystemRuleInfo system;
        system.id = 2000000 + i;
        system.order = orderOf(c.orders, i, c.systems, random);
        system.icmpSend = random() % 10 != 0 || random() % 2 == 0;
        system.icmpReceive = random() % 10 != 0 || random() % 2 == 0;
        const int rank = system.icmpSend && system.icmpReceive ? 3
                         : system.icmpReceive                  ? 1
                         : system.icmpSend                     ? 4
                                                               : -1;
        if (rank >= 0) {
            expected.emplace_back(rank, system.order, 1, system.id);
        }
        systems.push_back(system);
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                                : std::get<1>(a) < std::get<1>(b);
    });

    std::vector<RuleInfo> rules;
    std::vector<RuleOrigin> origins;
    ASSERT_TRUE(convertationRules(systems, flows, rules, &origins));
    ASSERT_EQ(rules.size(), expected.size());
    ASSERT_EQ(origins.size(), expected.size());
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [rank, order, list, id] = expected[i];
        const char* const direction = rank <= 1 ? "in" : rank <= 3 ? "inout" : "out";
        const bool right = origins[i].system == (list == 1) && origins[i].id == id &&
                           origins[i].order == order && rules[i].order == i + 1 &&
                           rules[i].direction == direction;
        if (!right && wrong++ < 5) {
            ADD_FAILURE() << "rule " << i + 1 << " comes from " << origins[i].id << " order "
                          << origins[i].order << ", expected " << id << " order " << order;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

const LargeCase largeCases[] = {
    {"Ascending", Orders::Ascending, 70000, 10000},
    {"Descending", Orders::Descending, 70000, 10000},
    {"FewOrderValues", Orders::FewValues, 10000, 70000},
    {"MostlyAscending", Orders::MostlyAscending, 70000, 70000},
};

INSTANTIATE_TEST_SUITE_P(Orders, LargeMergeTest, testing::ValuesIn(largeCases),
                         [](const testing::TestParamInfo<LargeCase>& info) {
                             return std::string(info.param.name);
                         });

// Every unified record is shown to made once, as it is made: before it is
// numbered, and each pass's in list order.
TEST(ConvertationRules, ShowsEveryRecordAsItIsMade) {
    const std::vector<NetworkFlowRuleInfo> flows = {flowRule("A", 2, "in"), flowRule("B", 1, "out"),
                                                    flowRule("C", 1, "in"),
                                                    flowRule("D", 1, "sideways")};
    const std::vector<SystemRuleInfo> systems = {systemRule("E", 1, false, true),
                                                 systemRule("F", 3, false, false)};
    std::vector<std::string> shown;
    std::vector<RuleInfo> rules;
    ASSERT_TRUE(convertationRules(systems, flows, rules, nullptr, [&shown](const RuleInfo& rule) {
        shown.push_back(std::string(rule.message) + " order " + std::to_string(rule.order));
    }));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"A order 0", "C order 0", "E order 0", "B order 0"}));
    expectMerged(rules, {{"C", "in"}, {"A", "in"}, {"E", "in"}, {"B", "out"}});
}

// A signal that comes while the unified records are made stops the merge
// within 65536 records: it returns false, with records left unmade.
TEST(ConvertationRules, NoticesASignalWhileMakingRecords) {
    const std::vector<NetworkFlowRuleInfo> flows(200000, flowRule("f", 1, "in"));
    size_t made = 0;
    std::vector<RuleInfo> rules;
    {
        const InterruptScope scope;
        EXPECT_FALSE(convertationRules({}, flows, rules, nullptr, [&made](const RuleInfo&) {
            if (++made == 50000) {
                ::raise(SIGTERM);
            }
        }));
    }
    { const InterruptScope fresh; }
    EXPECT_GE(made, 50000u);
    EXPECT_LE(made, 50000u + 65536u);
}

// A recorded interrupting signal stops the merge: it returns false and the
// unified list stays unfinished.
TEST(ConvertationRules, StopsAtARecordedSignal) {
    std::vector<NetworkFlowRuleInfo> flows(1000, flowRule("f", 1, "in"));
    std::vector<RuleInfo> rules;
    {
        const InterruptScope scope;
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_FALSE(convertationRules({}, flows, rules));
    }
    { const InterruptScope fresh; }
    EXPECT_LT(rules.size(), flows.size());
    EXPECT_TRUE(convertationRules({}, flows, rules));
    EXPECT_EQ(rules.size(), flows.size());
}

} // namespace
