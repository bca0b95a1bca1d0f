/*
 * Builds the key tables of the two legacy rule files, one for each record type, each mapping a key
 * to the field it sets. Most keys appear in both tables. The ICMP keys and "adapters" are only in
 * the system table, and the port, "wildcard", "regexp" and "direction" keys only in the flow
 * table. The key "default" sets `isDefault`.
 */
#include "legacy_keys.h"

const KeyTable<SystemRuleInfo>& systemRuleKeys() {
    using R = SystemRuleInfo;
    // A function-local static is built on the first call only, and C++ makes that first build
    // thread-safe. Every call returns the same table.
    static const KeyTable<R> keys = {
        {"id", &R::id},
        {"message", &R::message},
        {"access", &R::access},
        {"proto", &R::proto},
        {"icmp_type", &R::icmpType},
        {"icmp_code", &R::icmpCode},
        {"icmp_send", &R::icmpSend},
        {"icmp_receive", &R::icmpReceive},
        {"local_addrs", &R::localAddrs},
        {"remote_addrs", &R::remoteAddrs},
        {"adapters", &R::adapters},
        {"exefile", &R::exefile},
        {"substr", &R::substr},
        {"schedule", &R::schedule},
        {"content", &R::content},
        {"nocase", &R::nocase},
        {"order", &R::order},
        {"enable", &R::enable},
        {"audit", &R::audit},
        {"default", &R::isDefault},
    };
    return keys;
}

const KeyTable<NetworkFlowRuleInfo>& networkFlowRuleKeys() {
    using R = NetworkFlowRuleInfo;
    // Built the same way as the system table, with its own record's fields.
    static const KeyTable<R> keys = {
        {"id", &R::id},
        {"message", &R::message},
        {"access", &R::access},
        {"proto", &R::proto},
        {"local_addrs", &R::localAddrs},
        {"local_ports", &R::localPorts},
        {"remote_addrs", &R::remoteAddrs},
        {"remote_ports", &R::remotePorts},
        {"exefile", &R::exefile},
        {"substr", &R::substr},
        {"schedule", &R::schedule},
        {"content", &R::content},
        {"wildcard", &R::wildcard},
        {"regexp", &R::regexp},
        {"nocase", &R::nocase},
        {"direction", &R::direction},
        {"order", &R::order},
        {"enable", &R::enable},
        {"audit", &R::audit},
        {"default", &R::isDefault},
    };
    return keys;
}
