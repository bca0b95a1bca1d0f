#include "merge.h"

#include "huge_pages.h"
#include "interrupt.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <sys/mman.h>
#include <type_traits>
#include <unistd.h>

namespace {

// The passes of the merge, in the order the unified list takes their rules:
// network flow rules for in, system rules for receiving only, network flow
// rules for inout, system rules for both directions, system rules for
// sending only, network flow rules for out. A rule belongs to one pass at
// most; None is taken by no pass.
enum class Pass : uint8_t { FlowIn, SystemIn, FlowInout, SystemInout, SystemOut, FlowOut, None };
constexpr size_t passCount = static_cast<size_t>(Pass::None);

Pass passOf(const NetworkFlowRuleInfo& rule) {
    return rule.direction == inputValue    ? Pass::FlowIn
           : rule.direction == inoutValue  ? Pass::FlowInout
           : rule.direction == outputValue ? Pass::FlowOut
                                           : Pass::None;
}

Pass passOf(const SystemRuleInfo& rule) {
    return !rule.icmpSend && rule.icmpReceive   ? Pass::SystemIn
           : rule.icmpSend && rule.icmpReceive  ? Pass::SystemInout
           : rule.icmpSend && !rule.icmpReceive ? Pass::SystemOut
                                                : Pass::None;
}

// A unified record's place within its pass: its order, then where it was
// made. Records are made pass by pass, each pass's in list order, and each
// pass takes the rules of one list only; so no two keys of a pass are
// equal, and any sort by this order gives what a stable sort by order alone
// gives. The records are large: what is sorted is this compact key, and
// they are moved once, at the end. There are fewer than 2^32 rules: each
// legacy file holds at most largestLegacyFile bytes, and a rule takes two at
// least.
struct MergeKey {
    uint64_t order;
    uint32_t made; // where the rule's unified record is made
};
static_assert(2 * (largestLegacyFile / 2) < UINT32_MAX, "a rule's place fits in a key");

bool before(const MergeKey& a, const MergeKey& b) {
    return a.order != b.order ? a.order < b.order : a.made < b.made;
}

// The keys or rules handled between two checks for an interrupting signal:
// a few milliseconds of work.
constexpr size_t checkEvery = 1 << 16;

// Merges the neighbouring sorted runs [first, middle) and [middle, last)
// into one, through room for the first run: it is moved there, and merged
// back from the front, which never overtakes what is left of the second.
// False when an interrupting signal came, the keys then out of order.
bool mergeRuns(MergeKey* first, MergeKey* middle, MergeKey* last, MergeKey* room) {
    if (!before(*middle, *(middle - 1))) {
        return true; // in order already
    }
    MergeKey* left = room;
    MergeKey* const leftEnd = std::copy(first, middle, room);
    MergeKey* right = middle;
    MergeKey* out = first;
    while (left != leftEnd) {
        if (interruptSignal() != 0) {
            return false;
        }
        for (size_t n = 0; n < checkEvery && left != leftEnd; ++n) {
            *out++ = right != last && before(*right, *left) ? *right++ : *left++;
        }
    }
    return true;
}

// Sorts the keys: a short range at once, a longer one by sorting its halves
// and merging them, so that an interrupting signal is noticed between any
// two steps. room holds half the keys at least. False when a signal came.
bool sortKeys(MergeKey* first, MergeKey* last, MergeKey* room) {
    const size_t count = static_cast<size_t>(last - first);
    if (count <= checkEvery) {
        if (interruptSignal() != 0) {
            return false;
        }
        std::sort(first, last, before);
        return true;
    }
    MergeKey* const middle = first + count / 2;
    return sortKeys(first, middle, room) && sortKeys(middle, last, room) &&
           mergeRuns(first, middle, last, room);
}

// True when the keys are in order already, as they are in a file written by
// ascending order; nothing when an interrupting signal came.
std::optional<bool> inOrder(const MergeKey* first, const MergeKey* last) {
    for (const MergeKey* run = first; run != last;) {
        if (interruptSignal() != 0) {
            return std::nullopt;
        }
        const MergeKey* const runEnd = run + std::min<size_t>(checkEvery, last - run);
        // Each run is checked with the first key of the next.
        if (std::is_sorted_until(run, runEnd == last ? last : runEnd + 1, before) !=
            (runEnd == last ? last : runEnd + 1)) {
            return false;
        }
        run = runEnd;
    }
    return true;
}

// A legacy list made into unified records pass by pass. The records still
// to be made stay at the list's front, in list order, each with its pass
// beside it; the memory of the others is given back to the system as they
// are used up, whole pages at a time, so that no rule holds its record and
// its unified record at once. A record is never read again once it is made
// or moved, and records cost nothing to destroy.
template <typename Record> class ListInPasses {
    static_assert(std::is_trivially_destructible_v<Record>, "records are dropped unread");

  public:
    explicit ListInPasses(std::vector<Record>& list) : list_(list), left_(list.size()) {}

    // Finds the pass of every rule and counts the rules of each, into the
    // counts of both lists. False when an interrupting signal came.
    bool count(std::array<size_t, passCount + 1>& counts) {
        passes_.resize(list_.size());
        for (size_t i = 0; i < list_.size(); ++i) {
            if (i % checkEvery == 0 && interruptSignal() != 0) {
                return false;
            }
            passes_[i] = passOf(list_[i]);
            ++counts_[static_cast<size_t>(passes_[i])];
        }
        for (size_t pass = 0; pass <= passCount; ++pass) {
            counts[pass] += counts_[pass];
        }
        return true;
    }

    // Appends the unified records of the rules of the pass, in list order,
    // each with its key (its order and where it was made), with the legacy
    // rule it comes from when origins are given, and shown to made when
    // given; the rules of later passes move to the front. Once no rule is
    // left, the list is freed. False when an interrupting signal came.
    bool take(Pass pass, std::vector<RuleInfo>& rules, std::vector<MergeKey>& keys,
              std::vector<RuleOrigin>* origins, const RuleMade& made) {
        constexpr bool system = std::is_same_v<Record, SystemRuleInfo>;
        // The rules of later passes end up in the first places; the pages
        // beyond them are never written again.
        size_t later = 0;
        for (size_t next = static_cast<size_t>(pass) + 1; next < passCount; ++next) {
            later += counts_[next];
        }
        uintptr_t released = 0;
        size_t kept = 0;
        for (size_t i = 0; i < left_; ++i) {
            if (i % checkEvery == 0) {
                if (interruptSignal() != 0) {
                    return false;
                }
                giveBack(later, i, released);
            }
            const Pass rulePass = passes_[i];
            if (rulePass == pass) {
                const Record& rule = list_[i];
                if (origins != nullptr) {
                    origins->push_back({system, rule.id, rule.order});
                }
                keys.push_back({rule.order, static_cast<uint32_t>(rules.size())});
                rules.emplace_back(rule, 0);
                if (made) {
                    made(rules.back());
                }
            } else if (rulePass > pass && rulePass != Pass::None) {
                if (kept != i) {
                    list_[kept] = list_[i];
                    passes_[kept] = rulePass;
                }
                ++kept;
            }
        }
        giveBack(later, left_, released);
        left_ = kept;
        if (left_ == 0) {
            std::vector<Record>().swap(list_);
            std::vector<Pass>().swap(passes_);
        }
        return true;
    }

  private:
    // Gives back the whole pages between the places of the records still to
    // be made (up to kept) and the next to be read (end), but for those
    // given back already (up to released).
    void giveBack(size_t kept, size_t end, uintptr_t& released) {
        const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto address = [this](size_t index) {
            return reinterpret_cast<uintptr_t>(list_.data() + index);
        };
        const uintptr_t from = std::max((address(kept) + page - 1) / page * page, released);
        const uintptr_t to = address(end) / page * page;
        if (list_.data() != nullptr && to > from) {
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
            released = to;
        }
    }

    std::vector<Record>& list_;
    std::vector<Pass> passes_;
    std::array<size_t, passCount + 1> counts_{}; // the rules of each pass
    size_t left_; // the records still to be made, at the front of the list
};

// Moves every unified record to its place, following the cycles of the
// permutation: keys[p].made is where the record that belongs at p was made.
// Records are made pass by pass, so each moves within its pass only, and
// not at all when its file is in order. Each key is marked as it is placed
// (made == its own place). The origins, when given, move alike. Orders
// become 1..n. False, the list out of order, when an interrupting signal
// came.
bool moveToPlaces(std::vector<MergeKey>& keys, std::vector<RuleInfo>& rules,
                  std::vector<RuleOrigin>* origins) {
    size_t moves = 0;
    for (size_t place = 0; place < keys.size(); ++place) {
        if (keys[place].made != place) {
            const RuleInfo first = rules[place];
            const RuleOrigin firstOrigin = origins != nullptr ? (*origins)[place] : RuleOrigin{};
            for (size_t to = place;;) {
                if (++moves % checkEvery == 0 && interruptSignal() != 0) {
                    return false;
                }
                const size_t from = keys[to].made;
                keys[to].made = static_cast<uint32_t>(to);
                if (from == place) {
                    rules[to] = first;
                    if (origins != nullptr) {
                        (*origins)[to] = firstOrigin;
                    }
                    break;
                }
                rules[to] = rules[from];
                if (origins != nullptr) {
                    (*origins)[to] = (*origins)[from];
                }
                to = from;
            }
        }
        rules[place].order = place + 1;
    }
    return true;
}

} // namespace

size_t memoryPerRule(size_t recordSize) {
    return sizeof(MergeKey) + sizeof(MergeKey) / 2 + sizeof(Pass) +
           std::max(recordSize, sizeof(RuleInfo));
}

bool convertationRules(std::vector<SystemRuleInfo> systemRules,
                       std::vector<NetworkFlowRuleInfo> networkFlowRules,
                       std::vector<RuleInfo>& rules, std::vector<RuleOrigin>* origins,
                       const RuleMade& made) {
    rules.clear();
    if (origins != nullptr) {
        origins->clear();
    }
    // The rules of each pass are counted. The unified records are made pass
    // by pass, each pass's in list order, while the legacy records are given
    // back as they are used up; each with its key. Then the keys of each
    // pass are sorted by order apart, and the records moved to their
    // places. Every rule is taken at once: no list grows by copying.
    ListInPasses<NetworkFlowRuleInfo> flows(networkFlowRules);
    ListInPasses<SystemRuleInfo> systems(systemRules);
    std::array<size_t, passCount + 1> counts{};
    if (!flows.count(counts) || !systems.count(counts)) {
        return false;
    }
    size_t converted = 0;
    for (size_t pass = 0; pass < passCount; ++pass) {
        converted += counts[pass];
    }
    std::vector<MergeKey> keys;
    keys.reserve(converted);
    rules.reserve(converted);
    adviseHugePages(rules.data(), rules.capacity() * sizeof(RuleInfo));
    if (origins != nullptr) {
        origins->reserve(converted);
    }
    for (size_t pass = 0; pass < passCount; ++pass) {
        const Pass taken = static_cast<Pass>(pass);
        const bool system =
            taken == Pass::SystemIn || taken == Pass::SystemInout || taken == Pass::SystemOut;
        if (!(system ? systems.take(taken, rules, keys, origins, made)
                     : flows.take(taken, rules, keys, origins, made))) {
            return false;
        }
    }

    std::vector<MergeKey> room;
    for (size_t pass = 0, start = 0; pass < passCount; start += counts[pass++]) {
        MergeKey* const first = keys.data() + start;
        MergeKey* const last = first + counts[pass];
        const std::optional<bool> sorted = inOrder(first, last);
        if (!sorted) {
            return false;
        }
        if (!*sorted) {
            room.resize(std::max(room.size(), counts[pass] / 2 + 1));
            if (!sortKeys(first, last, room.data())) {
                return false;
            }
        }
    }
    std::vector<MergeKey>().swap(room);
    return moveToPlaces(keys, rules, origins);
}
