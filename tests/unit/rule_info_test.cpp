// The unified rule record: what the converting constructors make of either
// legacy rule, and the one classification of protocol values that
// validation and both writers follow.
#include "record_text.h"
#include "rule_info.h"
#include "suricata_writer.h"
#include "temp_dir.h"
#include "unified_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Words the writers know stay the header word, and 'any' becomes 'ip' with no number. A decimal
// number becomes 'ip' with its digits kept as written, leading zeros and all, and some protocol
// names become 'ip' with their number. Anything else, matched case-sensitively and without
// trimming, is not expressible.
TEST(ClassifyProtocol, HeaderWordIpProtoIcmpAndExpressible) {
    struct Case {
        std::string protocol;
        std::string headerWord;
        std::string ipProto;
        bool icmp;
        bool expressible;
    };
    const std::vector<Case> cases = {
        {"tcp", "tcp", "", false, true},
        {"udp", "udp", "", false, true},
        {"icmp", "icmp", "", true, true},
        {"ip", "ip", "", false, true},
        {"smb", "smb", "", false, true},
        {"any", "ip", "", false, true},
        {"1", "ip", "1", true, true},
        {"01", "ip", "01", true, true},
        {"001", "ip", "001", true, true},
        {"17", "ip", "17", false, true},
        {"0", "ip", "0", false, true},
        {"4294967297", "ip", "4294967297", false, true},
        {"99999999999999999999", "ip", "99999999999999999999", false, true},
        {"egp", "ip", "8", false, true},
        {"hmp", "ip", "20", false, true},
        {"xns-idp", "ip", "22", false, true},
        {"rdp", "ip", "27", false, true},
        {"rvd", "ip", "66", false, true},
        {"ICMP", "ip", "", false, false},
        {"Any", "ip", "", false, false},
        {"", "ip", "", false, false},
        {"+1", "ip", "", false, false},
        {"1 ", "ip", "", false, false},
        {"tcp\r", "ip", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.protocol + "]");
        const ProtocolClass result = classifyProtocol(c.protocol);
        // For an inexpressible protocol the header word and number are not checked; only icmp,
        // false in every such case here, and expressible are.
        if (c.expressible) {
            EXPECT_EQ(result.headerWord, c.headerWord);
            EXPECT_EQ(result.ipProto, c.ipProto);
        }
        // icmp is set for the word icmp and for any decimal form of 1, but not for 4294967297,
        // which is 2^32 + 1, so the number is not cut to 32 bits.
        EXPECT_EQ(result.icmp, c.icmp);
        EXPECT_EQ(result.expressible, c.expressible);
    }
}

// Both writers agree with the classification on which rules are ICMP rules.
TEST(ClassifyProtocol, WritersFollowIt) {
    // Every rule carries ICMP type 8, so whether the writers emit it depends only on the protocol;
    // each protocol gets a fresh directory for both files.
    for (const std::string protocol : {"icmp", "1", "001", "tcp", "17", "any", "4294967297"}) {
        SCOPED_TRACE(protocol);
        RuleInfo rule;
        rule.id = 1;
        rule.order = 1;
        rule.action = "drop";
        rule.protocol = protocol;
        rule.direction = "in";
        rule.icmpType = 8;
        const bool icmp = classifyProtocol(protocol).icmp;
        const TempDir temp("mervex-classify");
        Problems problems;
        ASSERT_TRUE(writeToFileRules({rule}, problems, temp.file("cfgRule")));
        ASSERT_TRUE(writeToSuricataFileRules({rule}, problems, temp.file("cfg.rules")));
        EXPECT_TRUE(problems.empty());
        const std::string u = TempDir::read(temp.file("cfgRule"));
        const std::string s = TempDir::read(temp.file("cfg.rules"));
        // The unified writer puts icmp_type on its own padded line and the Suricata writer adds an
        // itype option; each must appear exactly when the classification says ICMP.
        EXPECT_EQ(u.find("\nicmp_type          8\n") != std::string::npos, icmp) << u;
        EXPECT_EQ(s.find(" itype:8;") != std::string::npos, icmp) << s;
    }
}

// What both converting constructors make at position 7, apart from the
// legacy rule's values: id 0, no subjects or objects, no alarm, the flags as
// given. The caller sets the rest.
RuleInfo convertedAt7(bool flags, std::string_view direction) {
    // The flag value feeds audit, enable, substr and nocase alike, while alarm is always false and
    // id always 0.
    RuleInfo expected;
    expected.id = 0;
    expected.order = 7;
    expected.subjects = "";
    expected.objects = "";
    expected.direction = direction;
    expected.audit = flags;
    expected.alarm = false;
    expected.enable = flags;
    expected.substr = flags;
    expected.nocase = flags;
    return expected;
}

// A system rule with a distinct value in every field; the flags are all set
// to one value so that both values are seen to be copied.
SystemRuleInfo fullSystemRule(bool flags, bool send, bool receive) {
    // isDefault is set too, though the tests below show it does not reach the converted rule.
    SystemRuleInfo r;
    r.id = 77;
    r.order = 88;
    r.audit = flags;
    r.enable = flags;
    // The double space checks that the message is copied unchanged.
    r.message = "Web  access";
    r.access = "allow";
    r.proto = "tcp";
    r.icmpType = 8;
    r.icmpCode = 3;
    r.icmpSend = send;
    r.icmpReceive = receive;
    r.localAddrs = "10.0.0.1,10.0.0.2";
    r.remoteAddrs = "192.168.1.0/24";
    r.adapters = "eth0,eth1";
    r.exefile = "/usr/bin/app";
    r.substr = flags;
    r.schedule = "Mon - Fri";
    r.content = "GET";
    r.nocase = flags;
    r.isDefault = flags;
    return r;
}

// Like fullSystemRule, with the ports, wildcard and regexp that only network flow rules carry, and
// the direction given as text.
NetworkFlowRuleInfo fullNetworkFlowRule(bool flags, std::string_view direction) {
    NetworkFlowRuleInfo r;
    r.id = 55;
    r.order = 66;
    r.audit = flags;
    r.enable = flags;
    r.message = "Mail out";
    r.access = "deny";
    r.proto = "udp";
    r.localAddrs = "10.1.1.1";
    r.localPorts = "80,443";
    r.remoteAddrs = "1.2.3.4";
    r.remotePorts = "1024-65535";
    r.direction = direction;
    r.schedule = "Sat";
    r.exefile = "/bin/mail";
    r.substr = flags;
    r.content = "HELO";
    r.wildcard = "*.exe";
    r.regexp = "^a.*b$";
    r.nocase = flags;
    r.isDefault = flags;
    return r;
}

// Both flags or neither give inout, send alone gives out, and receive alone gives in; each case
// runs with every flag true and with every flag false.
TEST(RuleInfoFromSystemRule, CopiesFieldsAndDerivesDirectionFromIcmpFlags) {
    struct Case {
        bool send;
        bool receive;
        std::string direction;
    };
    const std::vector<Case> cases = {
        {true, true, "inout"},
        {true, false, "out"},
        {false, true, "in"},
        {false, false, "inout"},
    };
    for (const auto& c : cases) {
        for (const bool flags : {true, false}) {
            SCOPED_TRACE("send " + std::to_string(c.send) + " receive " +
                         std::to_string(c.receive) + " flags " + std::to_string(flags));
            RuleInfo expected = convertedAt7(flags, c.direction);
            expected.icmpType = 8;
            expected.icmpCode = 3;
            expected.message = "Web  access";
            expected.action = "allow";
            expected.protocol = "tcp";
            expected.localAddrs = "10.0.0.1,10.0.0.2";
            // A system rule has no ports, wildcard or regexp, so these come out empty.
            expected.localPorts = "";
            expected.remoteAddrs = "192.168.1.0/24";
            expected.remotePorts = "";
            expected.adapters = "eth0,eth1";
            expected.exefile = "/usr/bin/app";
            expected.schedule = "Mon - Fri";
            expected.content = "GET";
            expected.wildcard = "";
            expected.regexp = "";

            const SystemRuleInfo legacy = fullSystemRule(flags, c.send, c.receive);
            // Comparing the record texts checks every field at once, and prints both texts on
            // failure.
            EXPECT_EQ(records::text(RuleInfo(legacy, 7)), records::text(expected));
            // Whether the legacy rule was a default one makes no difference.
            SystemRuleInfo other = legacy;
            other.isDefault = !legacy.isDefault;
            EXPECT_EQ(records::text(RuleInfo(other, 7)), records::text(expected));
        }
    }
}

TEST(RuleInfoFromNetworkFlowRule, CopiesFieldsAndDirectionTextAsItIs) {
    // The direction text is copied with no check or change, even in upper case, empty, with a
    // trailing space, or unknown.
    for (const std::string direction : {"in", "out", "inout", "IN", "", "in ", "sideways"}) {
        for (const bool flags : {true, false}) {
            SCOPED_TRACE("direction [" + direction + "] flags " + std::to_string(flags));
            RuleInfo expected = convertedAt7(flags, direction);
            // A network flow rule carries no ICMP fields, so type and code become -1 and adapters
            // stay empty.
            expected.icmpType = -1;
            expected.icmpCode = -1;
            expected.message = "Mail out";
            expected.action = "deny";
            expected.protocol = "udp";
            expected.localAddrs = "10.1.1.1";
            expected.localPorts = "80,443";
            expected.remoteAddrs = "1.2.3.4";
            expected.remotePorts = "1024-65535";
            expected.adapters = "";
            expected.exefile = "/bin/mail";
            expected.schedule = "Sat";
            expected.content = "HELO";
            expected.wildcard = "*.exe";
            expected.regexp = "^a.*b$";

            const NetworkFlowRuleInfo legacy = fullNetworkFlowRule(flags, direction);
            EXPECT_EQ(records::text(RuleInfo(legacy, 7)), records::text(expected));
            // Flipping isDefault must leave the record text unchanged.
            NetworkFlowRuleInfo other = legacy;
            other.isDefault = !legacy.isDefault;
            EXPECT_EQ(records::text(RuleInfo(other, 7)), records::text(expected));
        }
    }
}

TEST(RuleInfoFromLegacyRule, PositionBecomesOrderOverTheWholeRange) {
    // 4294967295 is the largest uint32_t, and it is kept unchanged as order.
    for (const uint32_t position : {1u, 7u, 4294967295u}) {
        EXPECT_EQ(RuleInfo(fullSystemRule(true, true, true), position).order, position);
        EXPECT_EQ(RuleInfo(fullNetworkFlowRule(true, "in"), position).order, position);
    }
}

} // namespace
