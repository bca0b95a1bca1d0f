// The unified rule record of configuration format 1.1, made from either
// legacy record, and what its protocol and direction words mean.
#pragma once

#include "legacy_rules.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Protocol names written as they are in a Suricata rule header.
extern const std::vector<std::string> protocols;
// The three direction words.
extern const std::string inputValue;
extern const std::string outputValue;
extern const std::string inoutValue;

// One rule of the unified rule list. Its text fields view the text of the
// legacy rule it was made from, or static text.
struct RuleInfo {
    uint64_t id = 0;
    uint64_t order = 0;
    int32_t icmpType = -1;
    int32_t icmpCode = -1;
    std::string_view subjects;
    std::string_view objects;
    std::string_view message;
    std::string_view action;
    std::string_view protocol;
    std::string_view localAddrs;
    std::string_view localPorts;
    std::string_view remoteAddrs;
    std::string_view remotePorts;
    std::string_view adapters;
    std::string_view exefile;
    std::string_view schedule;
    std::string_view content;
    std::string_view direction;
    std::string_view wildcard;
    std::string_view regexp;
    bool audit = false;
    bool alarm = false;
    bool enable = true;
    bool substr = false;
    bool nocase = false;

    RuleInfo() = default;
    // Convert a legacy rule; the position becomes the rule's order, its legacy
    // id and order are not carried over. The new rule views the same text.
    RuleInfo(const SystemRuleInfo& rule, uint32_t position);
    RuleInfo(const NetworkFlowRuleInfo& rule, uint32_t position);
};

// What a protocol value means in the rule language. Validation, the ICMP
// test of both writers and the Suricata header all come from here. The texts
// view static text or, for a number, the protocol value classified.
struct ProtocolClass {
    std::string_view headerWord; // the protocol word of the Suricata header
    std::string_view ipProto;    // the ip_proto number, empty when none is written
    bool icmp = false;           // the rule carries ICMP type and code
    bool expressible = true;     // the protocol can be written at all
};

// A name of protocols is its own header word; any other value is written as
// "ip": "any" with no ip_proto, a decimal number (ICMP when it reads as the
// int 1) or one of the names egp, hmp, xns-idp, rdp and rvd with its number
// as ip_proto. Anything else cannot be expressed.
ProtocolClass classifyProtocol(std::string_view protocol);
