/*
 * Builds unified rule records from the two legacy record kinds and works out what a protocol value
 * means when written. The system-rule constructor derives the direction from the ICMP send and
 * receive flags, while the network-flow constructor copies it from the legacy rule.
 * classifyProtocol tests the value in a fixed order: names of protocols, then "any", then the
 * named table, then a decimal number.
 */
#include "rule_info.h"

#include "numbers.h"

#include <algorithm>

const std::vector<std::string> protocols = {"tcp", "udp", "icmp", "ip", "smb"};
const std::string inputValue = "in";
const std::string outputValue = "out";
const std::string inoutValue = "inout";

RuleInfo::RuleInfo(const SystemRuleInfo& rule, uint32_t position)
    : order(position), icmpType(rule.icmpType), icmpCode(rule.icmpCode), message(rule.message),
      action(rule.access), protocol(rule.proto), localAddrs(rule.localAddrs),
      remoteAddrs(rule.remoteAddrs), adapters(rule.adapters), exefile(rule.exefile),
      schedule(rule.schedule), content(rule.content), direction(inoutValue), audit(rule.audit),
      enable(rule.enable), substr(rule.substr), nocase(rule.nocase) {
    // Direction starts as inoutValue and narrows only when exactly one flag is set: send without
    // receive gives "out", receive without send gives "in", and both or neither keep "inout".
    if (rule.icmpSend && !rule.icmpReceive) {
        direction = outputValue;
    } else if (!rule.icmpSend && rule.icmpReceive) {
        direction = inputValue;
    }
}

// ICMP type and code are left at -1 here, so no itype or icode option is written for these rules.
RuleInfo::RuleInfo(const NetworkFlowRuleInfo& rule, uint32_t position)
    : order(position), message(rule.message), action(rule.access), protocol(rule.proto),
      localAddrs(rule.localAddrs), localPorts(rule.localPorts), remoteAddrs(rule.remoteAddrs),
      remotePorts(rule.remotePorts), exefile(rule.exefile), schedule(rule.schedule),
      content(rule.content), direction(rule.direction), wildcard(rule.wildcard),
      regexp(rule.regexp), audit(rule.audit), enable(rule.enable), substr(rule.substr),
      nocase(rule.nocase) {}

ProtocolClass classifyProtocol(std::string_view protocol) {
    // IP protocol numbers of the protocol names that have no header word of
    // their own; such rules are written as "ip" with ip_proto.
    static const std::pair<std::string_view, std::string_view> numbers[] = {
        {"egp", "8"}, {"hmp", "20"}, {"xns-idp", "22"}, {"rdp", "27"}, {"rvd", "66"},
    };
    ProtocolClass result;
    const auto name = std::find(protocols.begin(), protocols.end(), protocol);
    if (name != protocols.end()) {
        result.headerWord = *name;
        // "icmp" is the only name of protocols that carries ICMP type and code.
        result.icmp = protocol == "icmp";
        return result;
    }
    result.headerWord = "ip";
    if (protocol == "any") {
        return result;
    }
    for (const auto& [protocolName, number] : numbers) {
        if (protocol == protocolName) {
            result.ipProto = number;
            return result;
        }
    }
    if (isDigit(protocol)) {
        const std::string text(protocol);
        // A protocol given as a number is ICMP when it reads as the int 1; a
        // number beyond the int range is not.
        bool ok = false;
        // ipProto views the caller's text, not text of its own, so it is valid only as long as
        // that text is.
        result.ipProto = protocol;
        result.icmp = strToInt(text.c_str(), &ok) == 1 && ok;
        return result;
    }
    // Any other value, such as "foo", is not expressible.
    result.expressible = false;
    return result;
}
