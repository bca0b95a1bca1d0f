// The keys of the two legacy rule files: which keys each file knows, the
// field each sets, and the hash table they are looked up in.
#include "legacy_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const std::vector<std::string> systemKeys = {
    "access",    "adapters",  "audit",        "content",      "default",  "enable",      "exefile",
    "icmp_code", "icmp_send", "icmp_receive", "icmp_type",    "id",       "local_addrs", "message",
    "nocase",    "order",     "proto",        "remote_addrs", "schedule", "substr"};

const std::vector<std::string> networkFlowKeys = {
    "access", "audit",        "content",      "default",  "direction", "enable",  "exefile",
    "id",     "local_addrs",  "local_ports",  "message",  "nocase",    "order",   "proto",
    "regexp", "remote_addrs", "remote_ports", "schedule", "substr",    "wildcard"};

template <typename Record> std::vector<std::string> sortedKeys(const KeyTable<Record>& table) {
    std::vector<std::string> keys;
    for (const std::string_view key : table.keys()) {
        keys.emplace_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(LegacyKeys, EachFileKnowsItsKeys) {
    EXPECT_EQ(sortedKeys(systemRuleKeys()), sorted(systemKeys));
    EXPECT_EQ(sortedKeys(networkFlowRuleKeys()), sorted(networkFlowKeys));
}

// Keys of one table share a slot only with keys of another length, so that
// the length test sorts them out before any byte is compared.
template <typename Record> void expectNoSharedSlotOfOneLength(const KeyTable<Record>& table) {
    std::map<std::pair<size_t, size_t>, std::string_view> taken; // slot and length
    for (const std::string_view key : table.keys()) {
        const size_t slot = KeyTable<Record>::slotOf(key);
        EXPECT_LT(slot, KeyTable<Record>::slotCount) << key;
        const auto [place, added] = taken.emplace(std::make_pair(slot, key.size()), key);
        EXPECT_TRUE(added) << "'" << key << "' and '" << place->second << "' share slot " << slot;
    }
}

TEST(LegacyKeys, NoTwoKeysOfOneLengthShareASlot) {
    {
        SCOPED_TRACE("system rule keys");
        expectNoSharedSlotOfOneLength(systemRuleKeys());
    }
    {
        SCOPED_TRACE("network flow rule keys");
        expectNoSharedSlotOfOneLength(networkFlowRuleKeys());
    }
}

// Every key is found, each with a field of its own; text that is not a key,
// however close, is not.
template <typename Record>
void expectEveryKeyFound(const KeyTable<Record>& table, const std::vector<std::string>& keys) {
    std::vector<FieldRef<Record>> fields;
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        // A copy of its own, so that the key is compared byte for byte.
        const std::string copy = key;
        const FieldRef<Record>* field = table.find(copy);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(std::count(fields.begin(), fields.end(), *field), 0);
        fields.push_back(*field);

        std::string upper = key;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        for (const std::string& near : {upper, key + " ", " " + key, key.substr(0, key.size() - 1),
                                        key + key.back(), key + std::string(1, '\0')}) {
            EXPECT_EQ(table.find(near), nullptr) << "[" << near << "]";
        }
    }
    EXPECT_EQ(table.find(""), nullptr);
    EXPECT_EQ(table.find("icmp"), nullptr);
    EXPECT_EQ(table.find("comment"), nullptr);
}

TEST(LegacyKeys, EveryKeyIsFoundAndNothingElse) {
    {
        SCOPED_TRACE("system rule keys");
        expectEveryKeyFound(systemRuleKeys(), systemKeys);
    }
    {
        SCOPED_TRACE("network flow rule keys");
        expectEveryKeyFound(networkFlowRuleKeys(), networkFlowKeys);
    }
}

} // namespace
