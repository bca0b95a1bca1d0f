// Checking the legacy rules before anything is written: every rule that
// would be lost, widened or written as something else is a problem naming
// the rule, the key and the value.
#include "problem_fields.h"
#include "validation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each helper builds an expected problem in the same chain the validator's reports are compared
// against: code, file key, offending value, and the rule's kind and id.
Problem unknownProtocol(RuleKind kind, uint64_t id, std::string_view value) {
    return Problem(ProblemCode::UnknownProtocol).withKey("proto").withValue(value).ofRule(kind, id);
}

// The direction cases here come from network flow rules, so the kind is fixed.
Problem invalidDirection(uint64_t id, std::string_view value) {
    return Problem(ProblemCode::InvalidDirection)
        .withKey("direction")
        .withValue(value)
        .ofRule(RuleKind::NetworkFlow, id);
}

// The key is the file key such as "local_addrs", not the struct field name localAddrs.
Problem unwritable(RuleKind kind, uint64_t id, std::string_view key, std::string_view value) {
    return Problem(ProblemCode::UnwritableValue).withKey(key).withValue(value).ofRule(kind, id);
}

constexpr RuleKind System = RuleKind::System;
constexpr RuleKind Flow = RuleKind::NetworkFlow;

// Runs validation on the rules and checks its problems, in order, and its
// result.
void expectProblems(const std::vector<SystemRuleInfo>& systems,
                    const std::vector<NetworkFlowRuleInfo>& flows, const Problems& expected) {
    // A fresh list means the comparison covers only this call's problems. The result must be true
    // exactly when nothing was reported.
    Problems problems;
    const bool valid = validateRules(systems, flows, problems);
    EXPECT_EQ(problemFields(problems), problemFields(expected));
    EXPECT_EQ(valid, expected.empty());
}

// Send and receive default to true so the rule is checked. With both false, the cases show the
// rule is skipped entirely.
SystemRuleInfo systemProto(uint64_t id, std::string_view proto, bool send = true,
                           bool receive = true) {
    SystemRuleInfo r;
    r.id = id;
    r.access = "drop";
    r.proto = proto;
    r.icmpSend = send;
    r.icmpReceive = receive;
    return r;
}

NetworkFlowRuleInfo flowProto(uint64_t id, std::string_view proto,
                              std::string_view direction = "inout") {
    NetworkFlowRuleInfo r;
    r.id = id;
    r.access = "allow";
    r.proto = proto;
    r.direction = direction;
    return r;
}

TEST(ValidateRules, ReportsEveryRuleThatWouldBeLostOrWidened) {
    struct Case {
        const char* name;
        std::vector<SystemRuleInfo> systems;
        std::vector<NetworkFlowRuleInfo> flows;
        Problems problems;
    };
    // One id per protocol, used for all three send/receive combinations and all three flow
    // directions. "99999999999999999999" is above UINT64_MAX yet still accepted, so plain digit
    // strings pass without a range check.
    std::vector<SystemRuleInfo> expressibleSystems;
    std::vector<NetworkFlowRuleInfo> expressibleFlows;
    uint64_t id = 1;
    for (const char* proto : {"tcp", "udp", "icmp", "ip", "smb", "any", "0", "6", "255",
                              "99999999999999999999", "egp", "hmp", "xns-idp", "rdp", "rvd"}) {
        expressibleSystems.push_back(systemProto(id, proto, true, true));
        expressibleSystems.push_back(systemProto(id, proto, true, false));
        expressibleSystems.push_back(systemProto(id, proto, false, true));
        for (const char* direction : {"in", "out", "inout"}) {
            expressibleFlows.push_back(flowProto(id, proto, direction));
        }
        ++id;
    }
    // Problems come out with system rules before flow rules, each list in its given order. Within
    // one rule, the direction problem comes before the protocol problem, and rule 10, with a valid
    // tcp, gets only its direction problem.
    const std::vector<Case> cases = {
        {"nothing to report", {}, {}, {}},
        {"every expressible protocol and direction", expressibleSystems, expressibleFlows, {}},
        {"unknown system rule protocols, whatever the direction",
         {systemProto(3, "foo"), systemProto(4, "", false, true),
          systemProto(5, "TCP", true, false)},
         {},
         {unknownProtocol(System, 3, "foo"), unknownProtocol(System, 4, ""),
          unknownProtocol(System, 5, "TCP")}},
        {"a system rule for neither direction is not checked",
         {systemProto(6, "foo", false, false)},
         {},
         {}},
        {"names compared exactly, numbers only as plain digits",
         {},
         {flowProto(1, "Udp"), flowProto(2, "EGP"), flowProto(3, "ANY"), flowProto(4, "+6"),
          flowProto(5, "-1"), flowProto(6, "6a"), flowProto(7, "xns")},
         {unknownProtocol(Flow, 1, "Udp"), unknownProtocol(Flow, 2, "EGP"),
          unknownProtocol(Flow, 3, "ANY"), unknownProtocol(Flow, 4, "+6"),
          unknownProtocol(Flow, 5, "-1"), unknownProtocol(Flow, 6, "6a"),
          unknownProtocol(Flow, 7, "xns")}},
        {"direction before protocol for one rule",
         {},
         {flowProto(9, "bogus", "IN"), flowProto(10, "tcp", ""), flowProto(11, "", "in ")},
         {invalidDirection(9, "IN"), unknownProtocol(Flow, 9, "bogus"), invalidDirection(10, ""),
          invalidDirection(11, "in "), unknownProtocol(Flow, 11, "")}},
        {"system rules first, each list in its own order",
         {systemProto(2, "x"), systemProto(1, "y")},
         {flowProto(8, "tcp", "out!"), flowProto(7, "z")},
         {unknownProtocol(System, 2, "x"), unknownProtocol(System, 1, "y"),
          invalidDirection(8, "out!"), unknownProtocol(Flow, 7, "z")}},
        {"the legacy id in full",
         {systemProto(UINT64_MAX, "q")},
         {},
         {unknownProtocol(System, UINT64_MAX, "q")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectProblems(c.systems, c.flows, c.problems);
    }
}

// Every field here is either empty or accepted, so each value case's expected problems come from
// its own changes alone.
SystemRuleInfo writableSystemRule() {
    SystemRuleInfo rule;
    rule.id = 3;
    rule.message = "m";
    rule.access = "allow";
    rule.proto = "tcp";
    return rule;
}

NetworkFlowRuleInfo writableFlowRule() {
    NetworkFlowRuleInfo rule;
    rule.id = 4;
    rule.message = "m";
    rule.access = "allow";
    rule.proto = "tcp";
    rule.direction = "in";
    return rule;
}

struct ValueCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas in valueCases convert to.
    void (*change)(SystemRuleInfo&, NetworkFlowRuleInfo&);
    Problems problems; // every problem, in order
};

// Within a rule, problems follow a fixed key order rather than the order the lambda sets fields.
// For example, message comes before content and schedule before wildcard.
const std::vector<ValueCase> valueCases = {
    {"every action word and allow",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo& f) {
         // Action words are compared case-sensitively; "Allow" is refused in a later case.
         s.access = "alert";
         f.access = "reject";
     },
     {}},
    {"pass and drop",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo& f) {
         s.access = "pass";
         f.access = "drop";
     },
     {}},
    {"empty, capitalised and unknown actions",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo& f) {
         s.access = "";
         f.access = "Allow";
     },
     {unwritable(System, 3, "access", ""), unwritable(Flow, 4, "access", "Allow")}},
    {"quoted texts: a quote, a semicolon, a backslash at the end",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo& f) {
         // In these quoted texts a quote or a semicolon anywhere, or a backslash at the end,
         // cannot be written.
         s.exefile = "C:\\a\"b";
         s.adapters = "eth0;";
         s.schedule = "Mon\\";
         f.wildcard = "*\\";
         f.exefile = "C:\\Program Files\\app.exe"; // inner backslashes are fine
         f.schedule = "a;b";
     },
     {unwritable(System, 3, "adapters", "eth0;"), unwritable(System, 3, "exefile", "C:\\a\"b"),
      unwritable(System, 3, "schedule", "Mon\\"), unwritable(Flow, 4, "schedule", "a;b"),
      unwritable(Flow, 4, "wildcard", "*\\")}},
    {"address and port lists",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo& f) {
         // Brackets, parentheses, semicolons and quotes are refused in address and port lists.
         s.localAddrs = "[10.0.0.1]";
         s.remoteAddrs = "10.0.0.1,(x)";
         f.localPorts = "80;";
         f.remotePorts = "\"443\"";
         f.remoteAddrs = "!10.0.0.0/8,$HOME_NET"; // passes through
     },
     {unwritable(System, 3, "local_addrs", "[10.0.0.1]"),
      unwritable(System, 3, "remote_addrs", "10.0.0.1,(x)"),
      unwritable(Flow, 4, "local_ports", "80;"), unwritable(Flow, 4, "remote_ports", "\"443\"")}},
    {"control bytes in any carried value",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo& f) {
         // A carriage return, a tab or the DEL byte 0x7f in any carried value is refused.
         s.message = "two\rlines";
         s.content = "tab\there";
         f.regexp = "a\x7f";
         f.localAddrs = "10.0.0.1\t";
     },
     {unwritable(System, 3, "message", "two\rlines"), unwritable(System, 3, "content", "tab\there"),
      unwritable(Flow, 4, "local_addrs", "10.0.0.1\t"), unwritable(Flow, 4, "regexp", "a\x7f")}},
    {"escaped on writing: message and content may hold anything printable",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo& f) {
         s.message = "a\"b;c\\";
         s.content = "x\"; msg:\"injected";
         f.content = "\\";
         // A regexp may hold quotes, semicolons and a backslash before a letter. The next two
         // cases refuse a backslash directly before a semicolon and one at the end.
         f.regexp = "^a;b\"c\\d$";
     },
     {}},
    {"a pattern's backslash before a quote or a semicolon, or at its end",
     [](SystemRuleInfo&, NetworkFlowRuleInfo& f) { f.regexp = "a\\;b"; },
     {unwritable(Flow, 4, "regexp", "a\\;b")}},
    {"pattern ending in a backslash",
     [](SystemRuleInfo&, NetworkFlowRuleInfo& f) { f.regexp = "a\\"; },
     {unwritable(Flow, 4, "regexp", "a\\")}},
    {"protocol and direction keep their own problems",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo& f) {
         // Control bytes in the protocol or direction are reported as UnknownProtocol or
         // InvalidDirection, not as UnwritableValue.
         s.proto = "tcp\r";
         f.direction = "in\t";
     },
     {unknownProtocol(System, 3, "tcp\r"), invalidDirection(4, "in\t")}},
    {"a system rule for no traffic is not checked",
     [](SystemRuleInfo& s, NetworkFlowRuleInfo&) {
         // Skipping a rule for no traffic comes before every other check, so even an empty action
         // and a bare quote go unreported.
         s.icmpSend = false;
         s.icmpReceive = false;
         s.access = "";
         s.exefile = "\"";
     },
     {}},
};

TEST(ValidateRules, RefusesEveryValueThatCannotBeWritten) {
    for (const auto& c : valueCases) {
        SCOPED_TRACE(c.name);
        SystemRuleInfo system = writableSystemRule();
        NetworkFlowRuleInfo flow = writableFlowRule();
        c.change(system, flow);
        expectProblems({system}, {flow}, c.problems);
    }
}

// A long value is kept in the problem to the part a message quotes, marked
// as cut, and its message ends the cut value with "...".
TEST(ValidateRules, LongValueIsKeptCut) {
    SystemRuleInfo system = writableSystemRule();
    // The semicolon that makes the value unwritable is at position 300, beyond the 256 characters
    // kept, so the stored value alone does not show the offending character.
    const std::string longValue = std::string(300, 'x') + ";";
    system.exefile = longValue;
    Problems problems;
    // The flow rule is writable, so the exe file is the only problem.
    EXPECT_FALSE(validateRules({system}, {writableFlowRule()}, problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].code, ProblemCode::UnwritableValue);
    EXPECT_EQ(problems[0].key, "exefile");
    EXPECT_EQ(problems[0].value, std::string(256, 'x'));
    EXPECT_TRUE(problems[0].valueCut);
    EXPECT_EQ(problems[0].rule, 3u);
    EXPECT_EQ(problems[0].ruleKind, RuleKind::System);
}

// Validation adds to the problems already gathered and leaves them first.
TEST(ValidateRules, AppendsToTheProblemsGatheredBefore) {
    // The earlier problem stands for one gathered before validation. It must stay first, with the
    // new problem appended after it.
    Problems problems = {Problem(ProblemCode::OpenLegacyFile).inFile("/p")};
    EXPECT_FALSE(validateRules({systemProto(2, "x")}, {}, problems));
    EXPECT_EQ(problemFields(problems),
              problemFields(Problems{Problem(ProblemCode::OpenLegacyFile).inFile("/p"),
                                     unknownProtocol(System, 2, "x")}));
    // The result depends only on what this call adds, so it is true even though the list already
    // holds two problems.
    EXPECT_TRUE(validateRules({}, {}, problems));
    EXPECT_EQ(problems.size(), 2u);
}

} // namespace
