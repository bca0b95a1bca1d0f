// The two legacy rule records of configuration format 1.0, one for each
// legacy rule file.
#pragma once

#include <cstdint>
#include <string_view>

// One rule of the legacy system rule file "cfgSystemRule". Its text fields
// view a RuleText.
struct SystemRuleInfo {
    uint64_t id = 0;
    uint64_t order = 0;
    bool audit = false;
    bool enable = true;
    std::string_view message;
    std::string_view access;
    std::string_view proto;
    int32_t icmpType = -1;
    int32_t icmpCode = -1;
    bool icmpSend = true;
    bool icmpReceive = true;
    std::string_view localAddrs;
    std::string_view remoteAddrs;
    std::string_view adapters;
    std::string_view exefile;
    bool substr = false;
    std::string_view schedule;
    std::string_view content;
    bool nocase = false;
    bool isDefault = false;
};

// One rule of the legacy network flow rule file "cfgNetworkFlowRule". Its text
// fields view a RuleText.
struct NetworkFlowRuleInfo {
    uint64_t id = 0;
    uint64_t order = 0;
    bool audit = false;
    bool enable = true;
    std::string_view message;
    std::string_view access;
    std::string_view proto;
    std::string_view localAddrs;
    std::string_view localPorts;
    std::string_view remoteAddrs;
    std::string_view remotePorts;
    std::string_view direction = "inout";
    std::string_view schedule;
    std::string_view exefile;
    bool substr = false;
    std::string_view content;
    std::string_view wildcard;
    std::string_view regexp;
    bool nocase = false;
    bool isDefault = false;
};

// The largest legacy rule file that is read; a larger one is refused before
// anything of it is read.
constexpr unsigned long long largestLegacyFile = 512ull << 20;
