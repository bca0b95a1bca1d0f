// The keys of the two legacy rule files and the record fields they set.
#pragma once

#include "legacy_rules.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A field of a legacy record that a key sets: strings take the value as it
// is, flags are true for exactly "true", numbers are parsed.
template <typename Record>
using FieldRef =
    std::variant<std::string_view Record::*, bool Record::*, uint64_t Record::*, int32_t Record::*>;

// The keys of one legacy file and the fields they set. A key is looked up in
// a small hash table on its length and two of its bytes and compared byte
// for byte: no key is copied or hashed whole for the lookup of a line. The
// keys of one table share a slot only with keys of another length, which
// the length test sorts out before any byte is compared (a unit test holds
// both tables to that).
template <typename Record> class KeyTable {
  public:
    static constexpr size_t slotCount = 64;

    KeyTable(std::initializer_list<std::pair<std::string_view, FieldRef<Record>>> keys) {
        for (const auto& [key, field] : keys) {
            slots_[slotOf(key)].push_back({key, field});
        }
    }

    // The field of the key, or null for an unknown key.
    const FieldRef<Record>* find(std::string_view key) const {
        if (key.empty()) {
            return nullptr;
        }
        for (const Entry& entry : slots_[slotOf(key)]) {
            if (entry.key.size() == key.size() &&
                std::memcmp(entry.key.data(), key.data(), key.size()) == 0) {
                return &entry.field;
            }
        }
        return nullptr;
    }

    // Every key of the table, slot by slot.
    std::vector<std::string_view> keys() const {
        std::vector<std::string_view> all;
        for (const auto& slot : slots_) {
            for (const Entry& entry : slot) {
                all.push_back(entry.key);
            }
        }
        return all;
    }

    // The slot of a key that is not empty.
    static size_t slotOf(std::string_view key) {
        const auto first = static_cast<unsigned char>(key[0]);
        const auto beforeLast =
            static_cast<unsigned char>(key[key.size() > 1 ? key.size() - 2 : 0]);
        return (key.size() + first * 3 + beforeLast * 5) % slotCount;
    }

  private:
    struct Entry {
        std::string_view key;
        FieldRef<Record> field;
    };

    std::array<std::vector<Entry>, slotCount> slots_;
};

// The keys of the system rule file.
const KeyTable<SystemRuleInfo>& systemRuleKeys();
// The keys of the network flow rule file.
const KeyTable<NetworkFlowRuleInfo>& networkFlowRuleKeys();
// Both tables are made once and never changed, so that the side thread that
// reads the network flow file shares them safely.
