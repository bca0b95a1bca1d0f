// Backups whose sizes are hostile, converted by the real binary in an
// isolated /opt: minimal rules that would not fit in a memory cgroup, small
// rules whose new files would not fit on /opt, and interrupting signals in
// the long loops of a huge legacy file, a huge rule line and a huge merge.
#include "isolated_run.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const std::string rulesDirectory = "opt/varno-firewall/etc/firewall/rules";
const std::string oldRules = "/opt/varno-firewall/tmp/old/" + rulesDirectory;
const std::string newTree = "/opt/varno-firewall/tmp/new";
const std::string newSuricataRules = newTree + "/opt/varno-firewall/etc/suricata/rules";
const char* const memoryCgroups = "/sys/fs/cgroup/memory";

// The shell commands that write the legacy files (into $R, both or one of
// cfgSystemRule and cfgNetworkFlowRule) on /opt, the run's tmpfs, so that
// nothing of their size reaches the real disk, pack them as
// $S/backup.tar.gz ($S being the scratch directory) and remove them.
std::string packedBackup(const e2e::Scratch& scratch, const std::string& legacyFiles) {
    return "set -e\nexport S=" + e2e::quote(scratch.path()) + "\nR=/opt/stage/" + rulesDirectory +
           "\nmkdir -p $R\n" + legacyFiles +
           "\ntar -cf - -C /opt/stage ./opt | gzip -1 >$S/backup.tar.gz\nrm -rf /opt/stage\n"
           "set +e\n";
}

// A shell test that holds while the converter, $m, runs (a process that
// has ended but is not yet waited for does not run).
const std::string running = "grep -qs '^State:[[:space:]]*[^Z[:space:]]' /proc/$m/status";

// A shell loop that waits until the test holds: at most a minute, and no
// longer than the converter runs.
std::string waitFor(const std::string& test) {
    return "i=0; until " + test + " || ! " + running +
           " || [ $i -ge 12000 ]; do sleep 0.005; i=$((i + 1)); done\n";
}

// A memory cgroup (v1) of its own with the limit given, removed with the
// object; a shell that writes $$ to procs() moves itself and what it starts
// into it.
class MemoryCgroup {
  public:
    explicit MemoryCgroup(const std::string& limit)
        : path_(std::string(memoryCgroups) + "/mervex-e2e-" + std::to_string(::getpid())) {
        fs::create_directory(path_);
        std::ofstream(path_ + "/memory.limit_in_bytes") << limit;
        if (e2e::readFile(path_ + "/memory.limit_in_bytes").empty()) {
            throw std::runtime_error("cannot limit " + path_);
        }
    }
    ~MemoryCgroup() {
        // Once its last process has ended the group can go; a process that
        // is still ending holds it a moment.
        for (int i = 0; i < 100 && ::rmdir(path_.c_str()) != 0; ++i) {
            ::usleep(20000);
        }
    }
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    std::string procs() const { return path_ + "/cgroup.procs"; }
    // How often the kernel's OOM killer ended a process of the group.
    std::string oomKills() const {
        for (const std::string& line : e2e::lines(e2e::readFile(path_ + "/memory.oom_control"))) {
            if (line.compare(0, 9, "oom_kill ") == 0) {
                return line.substr(9);
            }
        }
        return "unknown";
    }

  private:
    std::string path_;
};

bool memoryCgroupsWritable() {
    return ::access((std::string(memoryCgroups) + "/cgroup.procs").c_str(), W_OK) == 0;
}

// 11184810 rules "id 0" and their empty lines: 64 MiB (less 4 bytes) of six
// bytes a rule need gigabytes in records, sort keys and unified records.
// Inside a memory cgroup of 1 GiB, the conversion says so, before it builds
// a record, and fails as any other; the OOM killer ends nothing.
TEST(HostileSizes, MinimalRulesBeyondTheMemoryCgroupFailWithAMessage) {
    if (!memoryCgroupsWritable()) {
        GTEST_SKIP() << "needs cgroup v1 memory groups at " << memoryCgroups;
    }
    e2e::Scratch scratch;
    const MemoryCgroup cgroup("1G");
    e2e::RunOptions options;
    options.optSize = "512m";
    options.timeoutSeconds = 60;
    // The files are made and packed outside the group; only the conversion
    // runs in it.
    options.before = packedBackup(scratch, "yes $'id 0\\n' | head -c 67108860 >$R/cfgSystemRule\n"
                                           "printf 'id 2\\norder 1\\naccess drop\\nproto tcp\\n"
                                           "direction out\\n\\n' >$R/cfgNetworkFlowRule") +
                     "echo $$ >" + e2e::quote(cgroup.procs());
    const e2e::RunResult result =
        e2e::runMervex(scratch, {"--file", scratch.file("backup.tar.gz")}, options);
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(result.out, "Not enough memory for the 11184810 rules of '" + oldRules +
                              "/cfgSystemRule'!\nConversion failed!\n");
    EXPECT_EQ(cgroup.oomKills(), "0");
    EXPECT_FALSE(e2e::workRootLeft(result));
}

// 200000 small system rules make a cfgRule of about a hundred megabytes; on
// an /opt of 24 MiB the conversion measures both new files after its
// summary, says that they do not fit, and never opens either.
TEST(HostileSizes, NewRuleFilesThatDoNotFitAreNeverWritten) {
    e2e::Scratch scratch;
    e2e::RunOptions options;
    options.optSize = "24m";
    options.timeoutSeconds = 60;
    options.before =
        packedBackup(scratch,
                     "seq 1 200000 | awk '{ print \"id \" $1 \"\\norder \" $1 \"\\naccess drop\\n"
                     "proto tcp\\n\" }' >$R/cfgSystemRule\n"
                     "printf 'id 2\\norder 1\\naccess drop\\nproto tcp\\ndirection out\\n\\n' "
                     ">$R/cfgNetworkFlowRule") +
        std::string(e2e::underStrace) + " -f -e trace=open,openat,openat2,creat -o $S/trace " +
        e2e::quote(MERVEX_BINARY) + " --file $S/backup.tar.gz >$S/out 2>&1; echo $? >$S/status";
    const e2e::RunResult result = e2e::runMervex(scratch, {"--help"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(e2e::readFile(scratch.file("status")), "2\n");
    const std::vector<std::string> out = e2e::lines(e2e::readFile(scratch.file("out")));
    ASSERT_EQ(out.size(), 4u) << e2e::readFile(scratch.file("out"));
    EXPECT_EQ(out[0] + "\n" + out[1] + "\n", e2e::summary(200000, 1, 0, 200000, 1, 0));
    const std::regex noSpace("Not enough space for the new rule files in '" + newTree +
                             "': ([0-9]+) bytes needed, ([0-9]+) available!");
    std::smatch numbers;
    ASSERT_TRUE(std::regex_match(out[2], numbers, noSpace)) << out[2];
    const unsigned long long needed = std::stoull(numbers[1]);
    const unsigned long long available = std::stoull(numbers[2]);
    EXPECT_GT(needed, 50ull << 20);
    EXPECT_LT(available, 24ull << 20);
    EXPECT_EQ(out[3], "Conversion failed!");
    // The trace saw the legacy files opened, and neither new file.
    const std::string trace = e2e::readFile(scratch.file("trace"));
    EXPECT_NE(trace.find("/cfgSystemRule\""), std::string::npos) << trace;
    EXPECT_EQ(trace.find("/cfgRule\""), std::string::npos) << trace;
    EXPECT_EQ(trace.find("/cfg.rules\""), std::string::npos) << trace;
    EXPECT_FALSE(e2e::workRootLeft(result));
}

struct LoopCase {
    const char* name;
    std::string legacyFiles; // shell commands writing the legacy files into $R
    std::string memoryLimit; // of a memory cgroup for the conversion, when given
    std::string moment;      // shell commands that wait, with $m the converter, for the loop
    std::string record;      // shell commands that write $S/done: what was done after all
    std::string notDone;     // $S/done when the loop stopped at the signal
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string soundFlowRule =
    "printf 'id 2\\norder 1\\naccess drop\\nproto tcp\\ndirection out\\n\\n' "
    ">$R/cfgNetworkFlowRule";
const std::string soundSystemRule =
    "printf 'id 1\\norder 1\\naccess drop\\nproto tcp\\n\\n' >$R/cfgSystemRule";

// One rule whose list is 150 MiB of commas: 150 million items.
std::string hugeList(const std::string& key) {
    return "{ printf 'id 1\\norder 1\\naccess drop\\nproto tcp\\ndirection in\\n" + key +
           " '; head -c 150M /dev/zero | tr '\\0' ,; printf '\\n\\n'; } >$R/cfgNetworkFlowRule\n" +
           soundSystemRule;
}

// The Suricata rule file is kept by a hard link the moment it is there, so
// that its size tells whether the huge line was ever written to it.
const std::string whileFormatting = waitFor("[ -e " + newSuricataRules + "/cfg.rules ]") + "ln " +
                                    newSuricataRules + "/cfg.rules /opt/kept.cfg.rules\n";
const std::string keptSize = "stat -c %s /opt/kept.cfg.rules >$S/done 2>&1\n";

// RSS of the converter, in KiB.
const std::string rss = "$(awk '/^VmRSS/ { print $2 }' /proc/$m/status)";

// Each loop would run for seconds without checking for a signal, and would
// then do what the record shows: the scan would find more rules than any
// memory of a cgroup of 2 GiB holds and say so; the formatting would write
// the huge line to cfg.rules; the merge would end in the summary.
const LoopCase loopCases[] = {
    {"ScanningA400MegabyteFileOfBlocks",
     "yes $'x\\n' | head -c 400M >$R/cfgSystemRule\n" + soundFlowRule, "2G",
     // Once the file is mapped and every page of it read in, the scan runs.
     waitFor("grep -qs cfgSystemRule /proc/$m/maps") + waitFor("[ \"" + rss + "\" -gt 409600 ]"),
     "grep -c 'Not enough memory' $S/out >$S/done\n", "0\n"},
    {"FormattingAddressesOf150MegabytesOfCommas", hugeList("remote_addrs"), "", whileFormatting,
     keptSize, "0\n"},
    {"FormattingPortsOf150MegabytesOfCommas", hugeList("local_ports"), "", whileFormatting,
     keptSize, "0\n"},
    // 3 million incoming rules in random order, all in the network flow
    // file: its side thread ends with the reading; then the merge makes
    // their unified records, and with them takes memory, which validation,
    // before it, never does.
    {"MergingThreeMillionRules",
     "seq 1 3000000 | awk 'BEGIN { srand(7) } { print \"order \" int(rand() * 3000000) "
     "\"\\naccess drop\\nproto tcp\\ndirection in\\n\" }' >$R/cfgNetworkFlowRule\n" +
         soundSystemRule,
     "",
     waitFor("grep -qs cfgNetworkFlowRule /proc/$m/maps") +
         waitFor("[ \"$(ls /proc/$m/task | wc -l)\" -eq 1 ]") + "base=" + rss + "\n" +
         waitFor("[ \"" + rss + "\" -gt $((base + 32768)) ]"),
     "grep -c '^Converted ' $S/out >$S/done\n", "0\n"},
};

class HostileSizesLoopTest : public testing::TestWithParam<LoopCase> {};

// SIGTERM inside a long loop ends the conversion with status 143 before the
// loop's work is done, and with the usual cleanup.
TEST_P(HostileSizesLoopTest, SigtermStopsTheLoopBeforeItsWorkIsDone) {
    const LoopCase& c = GetParam();
    if (!c.memoryLimit.empty() && !memoryCgroupsWritable()) {
        GTEST_SKIP() << "needs cgroup v1 memory groups at " << memoryCgroups;
    }
    e2e::Scratch scratch;
    std::unique_ptr<MemoryCgroup> cgroup;
    std::string join;
    if (!c.memoryLimit.empty()) {
        cgroup = std::make_unique<MemoryCgroup>(c.memoryLimit);
        join = "echo $$ >" + e2e::quote(cgroup->procs()) + "\n";
    }
    e2e::RunOptions options;
    options.optSize = "4g";
    options.timeoutSeconds = 60;
    options.before = packedBackup(scratch, c.legacyFiles) + join + e2e::quote(MERVEX_BINARY) +
                     " --file $S/backup.tar.gz >$S/out 2>&1 &\nm=$!\n" + c.moment + running +
                     " && echo yes >$S/seen\n"
                     "kill -TERM $m\nstart=$(date +%s%N)\nwait $m\necho $? >$S/status\n"
                     "echo $((($(date +%s%N) - start) / 1000000)) >$S/milliseconds\n" +
                     c.record;
    const e2e::RunResult result = e2e::runMervex(scratch, {"--help"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string out = e2e::readFile(scratch.file("out"));
    EXPECT_EQ(e2e::readFile(scratch.file("seen")), "yes\n") << out;
    EXPECT_EQ(e2e::readFile(scratch.file("status")), "143\n") << out;
    EXPECT_EQ(e2e::readFile(scratch.file("done")), c.notDone) << out;
    const std::string milliseconds = e2e::readFile(scratch.file("milliseconds"));
    RecordProperty("milliseconds", milliseconds);
    ASSERT_FALSE(milliseconds.empty());
    // A second at most unloaded; the bound is generous.
    EXPECT_LT(std::stol(milliseconds), e2e::secondsAllowed(10) * 1000L);
    EXPECT_FALSE(e2e::workRootLeft(result));
    EXPECT_TRUE(scratch.archivesIn(scratch.path(), {"backup.tar.gz"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Loops, HostileSizesLoopTest, testing::ValuesIn(loopCases),
                         [](const testing::TestParamInfo<LoopCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
