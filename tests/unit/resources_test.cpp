// What a conversion may take of the machine: the memory left, from the texts
// of /proc and of the memory cgroups given in place of the system's; the
// budget that both readers share; the room on a file system.
#include "resources.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Files = std::map<std::string, std::string>;

// Reads the given texts in place of the system's files.
SystemFileReader reader(const Files& files) {
    // The map is captured by copy, so the reader stays valid after the Files it was made from are
    // gone; a path not in the map reads as std::nullopt.
    return [files](const std::string& path) -> std::optional<std::string> {
        const auto found = files.find(path);
        if (found == files.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

const std::string meminfo = "MemTotal:       16000000 kB\n"
                            "MemFree:         1000000 kB\n"
                            "MemAvailable:    8000000 kB\n"
                            "Buffers:            2000 kB\n";
// The MemAvailable of the text above in bytes: 8000000 kB times 1024 is 8192000000.
const uint64_t memAvailable = 8000000ull * 1024;
const uint64_t gib = 1ull << 30;
const std::string v1 = "/sys/fs/cgroup/memory";

// A cgroup v1 group's files: its limit, its usage and its inactive file
// cache.
Files v1Group(const std::string& dir, uint64_t limit, uint64_t usage, uint64_t inactive) {
    // memory.stat holds a decoy inactive_file 7 beside total_inactive_file; the expected figures
    // match only when total_inactive_file is the one subtracted.
    return {{dir + "/memory.limit_in_bytes", std::to_string(limit) + "\n"},
            {dir + "/memory.usage_in_bytes", std::to_string(usage) + "\n"},
            {dir + "/memory.stat", "cache 1\ninactive_file 7\ntotal_cache 2\ntotal_inactive_file " +
                                       std::to_string(inactive) + "\ntotal_active_file 3\n"}};
}

Files v2Group(const std::string& dir, const std::string& max, uint64_t current, uint64_t inactive) {
    // Here the v2 inactive_file line carries the given figure, and memory.max takes text so that
    // 'max' can be given.
    return {{dir + "/memory.max", max + "\n"},
            {dir + "/memory.current", std::to_string(current) + "\n"},
            {dir + "/memory.stat",
             "anon 5\nfile 9\ninactive_file " + std::to_string(inactive) + "\nactive_file 4\n"}};
}

// /proc/meminfo and /proc/self/cgroup with the groups given.
Files withMeminfo(const std::string& groups) {
    Files files;
    files["/proc/meminfo"] = meminfo;
    files["/proc/self/cgroup"] = groups;
    return files;
}

Files joined(std::initializer_list<Files> parts) {
    Files all;
    for (const Files& part : parts) {
        all.insert(part.begin(), part.end());
    }
    return all;
}

struct MemoryCase {
    const char* name;
    Files files;
    std::optional<uint64_t> available;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const MemoryCase& c, std::ostream* out) {
    *out << c.name;
}

// Given as the limit to both the group and the root group; the expected result for that case is
// MemAvailable.
const uint64_t unlimitedV1 = 9223372036854771712ull;

// Worked figures: GroupV1BelowMemAvailable leaves a 1 GiB limit less 300 MiB used plus 100 MiB
// inactive, which is 824 MiB. GroupV2 leaves 1 GiB less 600 MiB plus 200 MiB.
// ParentGroupWithLessLeft takes the least of 3 GiB for /a/b and 512 MiB for /a.
// UsageBeyondTheLimit gives 0 rather than wrapping. GroupV1WithoutMeminfo shows that a group
// figure stands without MemAvailable.
const MemoryCase memoryCases[] = {
    {"NothingReadable", {}, std::nullopt},
    {"MemAvailableAlone", {{"/proc/meminfo", meminfo}}, memAvailable},
    {"GroupV1BelowMemAvailable",
     joined({withMeminfo("5:cpu:/\n4:memory:/a/b\n"),
             v1Group(v1 + "/a/b", gib, 300 << 20, 100 << 20)}),
     gib - (200 << 20)},
    {"GroupV1AmongOtherControllers",
     joined({withMeminfo("4:cpuacct,memory,cpu:/a\n"), v1Group(v1 + "/a", gib, 0, 0)}), gib},
    {"GroupV1AboveMemAvailable",
     joined({withMeminfo("4:memory:/a\n"), v1Group(v1 + "/a", 64 * gib, gib, 0)}), memAvailable},
    {"GroupV1WithoutLimitLeavesMemAvailable",
     joined({withMeminfo("4:memory:/a\n"), v1Group(v1 + "/a", unlimitedV1, gib, 0),
             v1Group(v1, unlimitedV1, 2 * gib, 0)}),
     memAvailable},
    {"ParentGroupWithLessLeft",
     joined({withMeminfo("4:memory:/a/b\n"), v1Group(v1 + "/a/b", 4 * gib, gib, 0),
             v1Group(v1 + "/a", 2 * gib, 1536 << 20, 0)}),
     512 << 20},
    {"GroupDirectoryMissingAsInAContainer",
     joined({withMeminfo("4:memory:/docker/abc\n"), v1Group(v1, gib, 256 << 20, 0)}), 768 << 20},
    {"UsageBeyondTheLimit",
     joined({withMeminfo("4:memory:/a\n"), v1Group(v1 + "/a", gib, gib + 5, 0)}), 0},
    {"GroupV1WithoutMeminfo",
     joined({{{"/proc/self/cgroup", "4:memory:/a\n"}}, v1Group(v1 + "/a", gib, 0, 0)}), gib},
    {"GroupV2",
     joined(
         {withMeminfo("0::/user.slice/x.scope\n"),
          v2Group("/sys/fs/cgroup/user.slice/x.scope", std::to_string(gib), 600 << 20, 200 << 20)}),
     gib - (400 << 20)},
    {"GroupV2WithoutLimit",
     joined({withMeminfo("0::/x\n"), v2Group("/sys/fs/cgroup/x", "max", gib, 0)}), memAvailable},
    {"GroupV2OfAHybridLayout",
     joined({withMeminfo("4:memory:/\n1:name=systemd:/x\n0::/x\n"),
             v2Group("/sys/fs/cgroup/unified/x", std::to_string(gib), 0, 0)}),
     gib},
};

class AvailableMemoryTest : public testing::TestWithParam<MemoryCase> {};

TEST_P(AvailableMemoryTest, IsTheLeastLeftOfTheSystemAndEveryGroupAbove) {
    const MemoryCase& c = GetParam();
    EXPECT_EQ(availableMemory(reader(c.files)), c.available);
}

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Layouts, AvailableMemoryTest, testing::ValuesIn(memoryCases),
                         [](const testing::TestParamInfo<MemoryCase>& info) {
                             return std::string(info.param.name);
                         });

// The figure of this machine is never above its MemAvailable.
TEST(AvailableMemory, OfThisMachineIsAtMostItsMemAvailable) {
    // Reads the real machine, once with every file and once with /proc/meminfo alone.
    const std::optional<uint64_t> system = availableMemory();
    const std::optional<uint64_t> meminfoAlone =
        availableMemory([](const std::string& path) -> std::optional<std::string> {
            return path == "/proc/meminfo" ? readSystemFile(path) : std::nullopt;
        });
    ASSERT_TRUE(meminfoAlone.has_value());
    ASSERT_TRUE(system.has_value());
    // MemAvailable moves between the two reads: a margin of 256 MiB.
    EXPECT_LE(*system, *meminfoAlone + (256u << 20));
}

// After 60 of 100, a request for 41 fails and leaves the 40 untouched, as the next take of exactly
// 40 succeeding shows; a take of 0 succeeds even with nothing left.
TEST(MemoryBudget, TakesWhatFitsAndNothingOfWhatDoesNot) {
    MemoryBudget budget(100);
    EXPECT_TRUE(budget.take(60));
    EXPECT_FALSE(budget.take(41)); // takes nothing
    EXPECT_TRUE(budget.take(40));
    EXPECT_FALSE(budget.take(1));
    EXPECT_TRUE(budget.take(0));

    // An unknown budget never refuses: two takes of 2^62 each succeed.
    MemoryBudget unknown(std::nullopt);
    EXPECT_TRUE(unknown.take(uint64_t{1} << 62));
    EXPECT_TRUE(unknown.take(uint64_t{1} << 62));
}

// Two threads taking at once never take more than the budget between them,
// and together take all of it.
TEST(MemoryBudget, IsSharedSafelyByThreads) {
    constexpr uint64_t pieces = 100000;
    MemoryBudget budget(pieces);
    uint64_t taken[2] = {0, 0};
    // Each thread counts its own successes in its own slot, so the counters need no locking; only
    // take is shared.
    const auto takeAll = [&budget](uint64_t& count) {
        for (uint64_t i = 0; i < pieces; ++i) {
            count += budget.take(1);
        }
    };
    std::thread other(takeAll, std::ref(taken[1]));
    takeAll(taken[0]);
    other.join();
    // 200000 attempts for 100000 pieces: an exact total means no piece was given twice and none
    // was lost.
    EXPECT_EQ(taken[0] + taken[1], pieces);
}

// Each size is rounded up to whole blocks on its own before summing. 4097 and 1 take 2 + 1 blocks
// of 4096, which is 12288. 1000000 over 512 takes 1954 blocks, which is 1000448. A block size of 0
// counts the bytes as they are.
TEST(SpaceTaken, IsEveryFileInWholeBlocks) {
    struct Case {
        std::initializer_list<uint64_t> sizes;
        uint64_t blockSize;
        uint64_t taken;
    };
    const Case cases[] = {
        {{0, 0}, 4096, 0},
        {{1, 0}, 4096, 4096},
        {{4096, 4096}, 4096, 8192},
        {{4097, 1}, 4096, 12288},
        {{100, 200}, 1, 300},
        {{100, 200}, 0, 300},
        {{1000000, 5}, 512, 1000448 + 512},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spaceTaken(c.sizes, c.blockSize), c.taken);
    }
}

TEST(AvailableSpace, IsToldForADirectoryAndNotForNothing) {
    const TempDir temp("mervex-space");
    const std::optional<FileSystemSpace> space = availableSpace(temp.path());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->blockSize, 0u);
    EXPECT_EQ(space->available % space->blockSize, 0u);
    // The named file is never written, so the path does not exist.
    EXPECT_FALSE(availableSpace(temp.file("none")).has_value());
}

} // namespace
