// The work root and the output archive under conditions a careful
// administrator meets: any file-creation mask, a backup stored inside the
// work root, a link, a file or a mount point where the work root's entries
// belong, a backup whose tree is deeper than any path, a caller that ignores
// SIGCHLD or sets TAR_OPTIONS, SIGKILL while packing, and the order of
// syncing and reporting.
#include "isolated_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::firewallDirectory;
using e2e::networkFlowRules;
using e2e::run;
using e2e::systemRules;
using e2e::workRoot;

// Checks that a run completed, printing exactly the lines before (by default
// the report of the fixture's two rules), its output archive and the
// completion line.
void expectCompleted(const e2e::RunResult& result,
                     const std::string& before = e2e::fixtureSummary()) {
    const std::string archive = e2e::outputArchive(result.out);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, before + "Output archive: " + archive + "\nConversion completed!\n");
    EXPECT_FALSE(e2e::workRootLeft(result));
}

// The modes of everything mervex makes are the same under every mask: the
// firewall's directory, the lock file, the work root and both work trees
// (seen by tar while it packs), the output archive, and the rule
// directories and files inside it.
TEST(WorkRoot, ModesDoNotDependOnTheFileCreationMask) {
    std::vector<std::string> seen;
    for (const char* mask : {"000", "022", "077"}) {
        SCOPED_TRACE(std::string("umask ") + mask);
        e2e::Scratch scratch;
        const std::string backup =
            scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
        run("chmod 0640 " + e2e::quote(backup));
        e2e::RunOptions options;
        // While tar packs, the work trees are all there.
        const std::string statWhilePacking =
            "[ \"$1\" = -c ] && stat -c '%n %a' " + firewallDirectory + " " + e2e::lockFile + " " +
            workRoot + " " + e2e::oldWorkTree + " " + e2e::newWorkTree + " >" +
            e2e::quote(scratch.file("modes"));
        options.before = e2e::tarWrapper(scratch, statWhilePacking) + "\numask " + mask;
        const e2e::RunResult result = e2e::runMervex(scratch, {"--file", "backup.tar.gz"}, options);
        expectCompleted(result);
        const std::string archive = scratch.file(e2e::outputArchive(result.out));
        std::string modes = e2e::readFile(scratch.file("modes"));
        modes += e2e::shell("stat -c %a " + e2e::quote(archive));
        modes += e2e::shell("tar -tvzf " + e2e::quote(archive) + " | awk '{ print $1, $6 }'");
        seen.push_back(modes);
    }
    EXPECT_EQ(seen[0], firewallDirectory + " 755\n" + e2e::lockFile + " 600\n" + workRoot +
                           " 700\n" + e2e::oldWorkTree + " 700\n" + e2e::newWorkTree +
                           " 700\n640\n"
                           "drwxr-xr-x ./opt/varno-firewall/etc/firewall/rules/\n"
                           "-rw-r--r-- ./opt/varno-firewall/etc/firewall/rules/cfgRule\n"
                           "drwxr-xr-x ./opt/varno-firewall/etc/suricata/rules/\n"
                           "-rw-r--r-- ./opt/varno-firewall/etc/suricata/rules/cfg.rules\n");
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
}

struct InsideCase {
    const char* name;
    std::string setup;  // shell commands run before mervex; $B is a sound backup outside
    std::string backup; // the --file argument
    std::string cwd;    // mervex's working directory
    std::string kept;   // a path that must still be there afterwards
};

void PrintTo(const InsideCase& c, std::ostream* out) {
    *out << c.name;
}

const InsideCase insideCases[] = {
    {"BackupInTheWorkRoot", "mkdir -p " + workRoot + " && cp \"$B\" " + workRoot + "/",
     workRoot + "/backup.tar.gz", "/", workRoot + "/backup.tar.gz"},
    {"BackupDeepInTheOldTree",
     "mkdir -p " + e2e::oldWorkTree + "/x && cp \"$B\" " + e2e::oldWorkTree + "/x/",
     e2e::oldWorkTree + "/x/backup.tar.gz", "/", e2e::oldWorkTree + "/x/backup.tar.gz"},
    {"LinkOutsideToABackupInside",
     "mkdir -p " + workRoot + " && cp \"$B\" " + workRoot + "/real.tar.gz && ln -s " + workRoot +
         "/real.tar.gz /opt/link.tar.gz",
     "/opt/link.tar.gz", "/", workRoot + "/real.tar.gz"},
    {"OutputDirectoryInside",
     "mkdir -p " + workRoot + " && ln -s \"$B\" " + workRoot + "/link.tar.gz",
     workRoot + "/link.tar.gz", "/", workRoot + "/link.tar.gz"},
    {"RelativePathInside", "mkdir -p " + workRoot + "/sub && cp \"$B\" " + workRoot + "/sub/",
     "../sub/backup.tar.gz", workRoot + "/sub", workRoot + "/sub/backup.tar.gz"},
};

class InsideWorkRootTest : public testing::TestWithParam<InsideCase> {};

// A backup in the work root would be removed with it, and so would an
// archive written there: such a backup is refused before anything is
// removed, and the work root's other entries stay.
TEST_P(InsideWorkRootTest, IsRefusedBeforeAnythingIsRemoved) {
    const InsideCase& c = GetParam();
    e2e::Scratch scratch;
    const std::string backup = scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
    e2e::RunOptions options;
    const std::string other = workRoot + "/other";
    const std::string stale = e2e::oldWorkTree + "/stale";
    options.before = "B=" + e2e::quote(backup) + "\n" + c.setup + "\nmkdir -p " + e2e::oldWorkTree +
                     " && touch " + other + " " + stale;
    options.cwd = c.cwd;
    const e2e::RunResult result = e2e::runMervex(scratch, {"--file", c.backup}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "Backup '" + c.backup + "' lies inside the work directory '" + workRoot +
                              "'!\nConversion failed!\n");
    for (const std::string& path : {c.kept, other, stale}) {
        EXPECT_NE(std::find(result.opt.begin(), result.opt.end(), path), result.opt.end()) << path;
    }
    EXPECT_TRUE(std::none_of(result.opt.begin(), result.opt.end(), [](const std::string& path) {
        return std::regex_search(path, std::regex("/[0-9A-Za-z]{8}\\.tar\\.gz$"));
    }));
}

INSTANTIATE_TEST_SUITE_P(Backups, InsideWorkRootTest, testing::ValuesIn(insideCases),
                         [](const testing::TestParamInfo<InsideCase>& info) {
                             return std::string(info.param.name);
                         });

// Where the work root belongs stands a link to another directory, or a
// file: either is removed itself, the directory the link named is not
// touched, and the conversion works in a real work root: so it is
// half-way through the extraction (the backup is a FIFO fed in two parts).
TEST(WorkRoot, LinkOrFileInItsPlaceIsRemovedNotFollowed) {
    struct Case {
        const char* name;
        std::string setup;
    };
    const std::vector<Case> cases = {
        {"link",
         "mkdir /opt/elsewhere && touch /opt/elsewhere/keep && ln -s /opt/elsewhere " + workRoot},
        {"dangling link", "ln -s /opt/nowhere " + workRoot},
        {"file", "echo data >" + workRoot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Scratch scratch;
        const std::string backup = scratch.heldBackup(
            "backup.tar.gz", {{e2e::systemRulesBackupPath, systemRules},
                              {e2e::networkFlowRulesBackupPath, networkFlowRules}});
        const std::string held = scratch.file("held.tar.gz");
        run("mkfifo " + e2e::quote(held));
        e2e::RunOptions options;
        options.before = "mkdir -m 0755 " + firewallDirectory + " && " + c.setup;
        const e2e::RunResult result = e2e::runIsolated(
            scratch,
            e2e::scenario("hold-extraction.sh",
                          {held, backup, e2e::oldHeldBackupFiller,
                           "stat -c '%F %a' " + workRoot + " >" + e2e::quote(scratch.file("root")),
                           "--file", held}),
            options);
        expectCompleted(result);
        EXPECT_EQ(e2e::readFile(scratch.file("root")), "directory 700\n");
        std::vector<std::string> expected = e2e::optAfterConversion;
        if (c.setup.find("elsewhere") != std::string::npos) {
            expected.insert(expected.begin(), {"/opt/elsewhere", "/opt/elsewhere/keep"});
        }
        EXPECT_EQ(result.opt, expected);
    }
}

// A file system mounted inside the work root is not entered by the removal:
// its content stays, and the removal says why the work root could not go.
TEST(WorkRoot, RemovalDoesNotEnterAMountPoint) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
    e2e::RunOptions options;
    const std::string mounted = workRoot + "/mounted";
    options.before = "mkdir -p " + mounted + " && mount -t tmpfs tmpfs " + mounted + " && touch " +
                     mounted + "/keep " + workRoot + "/other";
    // The content of the mount is listed before it is unmounted.
    options.after =
        "find " + mounted + " >" + e2e::quote(scratch.file("mounted")) + "\numount " + mounted;
    const e2e::RunResult result = e2e::runMervex(scratch, {"--file", "backup.tar.gz"}, options);
    EXPECT_EQ(result.status, 0) << result.out;
    // The removal's message comes before the outcome, which stays the last
    // line.
    const std::string archive = e2e::outputArchive(result.out);
    EXPECT_EQ(result.out, e2e::fixtureSummary() + "Can't remove work directory '" + workRoot +
                              "': Device or resource busy!\nOutput archive: " + archive +
                              "\nConversion completed!\n");
    EXPECT_EQ(e2e::readFile(scratch.file("mounted")), mounted + "\n" + mounted + "/keep\n");
    // Everything else of the work root is gone.
    EXPECT_EQ(result.opt,
              (std::vector<std::string>{firewallDirectory, e2e::lockFile, workRoot, mounted}));
}

// A backup of under a kilobyte whose rule directory holds a tree 5,000
// directories deep, paths of 10,000 bytes: the work root is removed, and the
// next conversion works.
TEST(WorkRoot, TreeDeeperThanAnyPathIsRemoved) {
    e2e::Scratch scratch;
    scratch.write("stage/" + std::string(e2e::systemRulesBackupPath), systemRules);
    scratch.write("stage/" + std::string(e2e::networkFlowRulesBackupPath), networkFlowRules);
    const std::string backup = scratch.file("deep.tar.gz");
    run("cd " + e2e::quote(scratch.file("stage")) + " && tar -cf " +
        e2e::quote(scratch.file("rules.tar")) + " ./opt && " +
        e2e::scenario("deep_backup.py", {scratch.file("rules.tar"), backup}));
    EXPECT_LT(e2e::readFile(backup).size(), 1024u);

    e2e::RunOptions options;
    // The whole depth is extracted; seen while the first conversion packs.
    const std::string depth = e2e::quote(scratch.file("depth"));
    options.before = e2e::tarWrapper(
        scratch, "[ \"$1\" = -c ] && [ ! -e " + depth + " ] && " +
                     e2e::scenario("tree_depth.py", {e2e::oldRulesDirectory + "/deep"}) + " >" +
                     depth);
    const e2e::RunResult result =
        e2e::runMervex(scratch, {"--file", "deep.tar.gz", "--file", "deep.tar.gz"}, options);
    EXPECT_EQ(e2e::readFile(scratch.file("depth")), "5000\n");
    const std::string archives[] = {
        e2e::outputArchive(result.out),
        e2e::outputArchive(result.out.substr(result.out.find("completed!")))};
    EXPECT_EQ(result.out, e2e::fixtureSummary() + "Output archive: " + archives[0] +
                              "\nConversion completed!\n" + e2e::fixtureSummary() +
                              "Output archive: " + archives[1] + "\nConversion completed!\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(e2e::workRootLeft(result));
}

// A caller that leaves SIGCHLD ignored, and one that sets TAR_OPTIONS
// (here: options that would put the extracted files elsewhere and the
// packed ones nowhere), get the same conversion as any other.
TEST(WorkRoot, CallersSignalsAndTarOptionsDoNotChangeTheConversion) {
    const std::vector<std::pair<const char*, std::string>> callers = {
        {"SIGCHLD ignored", "perl -e '$SIG{CHLD} = \"IGNORE\"; exec @ARGV or die' "},
        {"TAR_OPTIONS", "env TAR_OPTIONS='--strip-components=3 --exclude=*rules*' "},
    };
    for (const auto& [name, prefix] : callers) {
        SCOPED_TRACE(name);
        e2e::Scratch scratch;
        scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
        const e2e::RunResult result =
            e2e::runIsolated(scratch, prefix + e2e::mervexCommand({"--file", "backup.tar.gz"}));
        expectCompleted(result);
        const std::string archive = e2e::outputArchive(result.out);
        if (!archive.empty()) {
            EXPECT_EQ(e2e::convertedMessages(scratch.file(archive)),
                      (std::vector<std::string>{"Ping", "Web"}));
        }
    }
}

// SIGKILL at random moments while tar packs: whatever name the output
// directory then holds is a complete archive, also once the orphaned tar has
// ended.
TEST(OutputArchive, SigkillWhilePackingNeverLeavesAnIncompleteArchive) {
    e2e::Scratch scratch;
    std::string rules;
    for (int i = 1; i <= 20000; ++i) {
        const std::string n = std::to_string(i);
        rules += "id " + n + "\norder " + n + "\nmessage Rule " + n +
                 "\naccess allow\nproto tcp\nremote_addrs 10.0.0." + std::to_string(i % 250) +
                 "\nremote_ports 80," + n + "\ndirection out\n\n";
    }
    scratch.backup("backup.tar.gz", {{e2e::networkFlowRulesBackupPath, rules}});
    // Packing these rule files takes some 50 ms unloaded (longer loaded or
    // sanitized): the kills fall while it runs and after it has ended.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> milliseconds(0, 100);
    std::vector<std::string> delays; // in seconds, such as "0.042"
    for (int i = 0; i < 12; ++i) {
        delays.push_back("0." + std::to_string(1000 + milliseconds(random)).substr(1));
    }
    // The wrapper marks the start of packing.
    const std::string packing = scratch.file("packing");
    e2e::RunOptions options;
    options.timeoutSeconds = 300;
    options.before =
        e2e::tarWrapper(scratch, "case $1 in -c*) touch " + e2e::quote(packing) + ";; esac");
    std::vector<std::string> args = {scratch.file("backup.tar.gz"), packing,
                                     scratch.file("checks")};
    args.insert(args.end(), delays.begin(), delays.end());
    const e2e::RunResult result =
        e2e::runIsolated(scratch, e2e::scenario("sigkill-while-packing.sh", args), options);
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    // One block of lines per check, each ended by "--"; the last was made
    // once every orphaned tar had ended.
    std::vector<long> complete;
    long count = 0;
    const std::string seen = e2e::readFile(scratch.file("checks"));
    for (const std::string& line : e2e::lines(seen)) {
        if (line == "--") {
            complete.push_back(count);
            count = 0;
        } else {
            EXPECT_EQ(line, "complete");
            count += line == "complete";
        }
    }
    ASSERT_EQ(complete.size(), 13u) << seen;
    // No orphaned tar published anything once its converter was killed, and
    // some conversions were killed before their archive was published.
    EXPECT_EQ(complete[12], complete[11]) << seen;
    EXPECT_LT(complete[12], 12) << seen;
    RecordProperty("archives_published", std::to_string(complete[12]));
}

// The archive reaches the disk before it is reported: the file is synced,
// linked under its name, the directory synced, and only then are the archive
// line and the completion line written.
TEST(OutputArchive, IsSyncedAndLinkedBeforeTheCompletionLine) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
    const e2e::RunResult result = e2e::runIsolated(
        scratch, e2e::tracedMervex(scratch.file("trace"), "-e trace=fsync,linkat,write",
                                   {"--file", "backup.tar.gz"}));
    const std::string archive = e2e::outputArchive(result.out);
    ASSERT_EQ(result.out,
              e2e::fixtureSummary() + "Output archive: " + archive + "\nConversion completed!\n");
    const std::string name = archive.substr(archive.rfind('/') + 1);

    const std::vector<std::string> calls = e2e::lines(e2e::readFile(scratch.file("trace")));
    const auto find = [&](const std::regex& pattern, size_t from) {
        for (size_t i = from; i < calls.size(); ++i) {
            if (std::regex_search(calls[i], pattern)) {
                return i;
            }
        }
        return calls.size();
    };
    std::smatch link;
    const size_t linked = find(std::regex("^linkat\\(\\d+, \"\", \\d+, \"" + name + "\""), 0);
    ASSERT_LT(linked, calls.size()) << e2e::readFile(scratch.file("trace"));
    ASSERT_TRUE(std::regex_search(calls[linked], link,
                                  std::regex("^linkat\\((\\d+), \"\", (\\d+), .*\\) = 0$")))
        << calls[linked];
    const std::string file = link[1];
    const std::string directory = link[2];
    const size_t fileSynced = find(std::regex("^fsync\\(" + file + "\\) += 0"), 0);
    const size_t directorySynced = find(std::regex("^fsync\\(" + directory + "\\) += 0"), linked);
    const size_t archiveLine = find(std::regex("^write\\(1, \"Output archive: "), 0);
    const size_t completedLine = find(std::regex("^write\\(1, \"Conversion completed!"), 0);
    EXPECT_LT(fileSynced, linked);
    EXPECT_LT(directorySynced, archiveLine);
    EXPECT_LT(archiveLine, completedLine);
    EXPECT_LT(completedLine, calls.size());
}

// A FIFO and a device node where the legacy rule files belong are examined,
// never opened: opening them could block, or act on a device.
TEST(LegacyFiles, SpecialFilesOfTheBackupAreNeverOpened) {
    e2e::Scratch scratch;
    const std::string rules = "stage/" + e2e::firewallRulesDir;
    scratch.write(rules + "/x", "");
    run("cd " + e2e::quote(scratch.file(rules)) +
        " && rm x && mkfifo cfgNetworkFlowRule && mknod cfgSystemRule c 1 3 && tar -czf " +
        e2e::quote(scratch.file("backup.tar.gz")) + " -C " + e2e::quote(scratch.file("stage")) +
        " ./opt");
    e2e::runIsolated(scratch,
                     e2e::tracedMervex(scratch.file("trace"), "-e trace=open,openat,openat2",
                                       {"--file", "backup.tar.gz"}));
    std::string opened;
    for (const std::string& call : e2e::lines(e2e::readFile(scratch.file("trace")))) {
        if (call.find("/cfg") != std::string::npos && call.find("O_PATH") == std::string::npos) {
            opened += call + "\n";
        }
    }
    EXPECT_EQ(opened, "");
    EXPECT_NE(e2e::readFile(scratch.file("trace")).find("cfgSystemRule"), std::string::npos);
}

// tar, which packs the archive, sees no descriptor of the caller's (here 9),
// and dies with a converter killed by SIGKILL: within 10 s, while its
// compressor, which has read all tar gave it, keeps it waiting for 60 s.
TEST(WorkRoot, TarGetsOnlyItsStandardDescriptorsAndDiesWithTheConverter) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
    // The wrapper records whether tar has descriptor 9, and its process id
    // (the wrapper becomes tar); the compressor tar runs records its own.
    const std::string fd9 = e2e::quote(scratch.file("fd9"));
    const std::string tarPid = scratch.file("tar.pid");
    const std::string compressorPid = scratch.file("compressor.pid");
    e2e::RunOptions options;
    options.before = e2e::tarWrapper(
        scratch, "if [ -e /proc/$$/fd/9 ]; then echo leaked; else echo closed; fi >" + fd9 +
                     "; echo $$ >" + e2e::quote(tarPid));
    scratch.write("bin/igzip", "#!/bin/sh\ncat >/dev/null\necho $$ >" + e2e::quote(compressorPid) +
                                   "\nexec sleep 60\n");
    run("chmod 0755 " + e2e::quote(scratch.file("bin/igzip")));
    e2e::runIsolated(
        scratch,
        e2e::scenario("sigkill-while-tar-runs.sh",
                      {"backup.tar.gz", tarPid, compressorPid, scratch.file("tar.after")}),
        options);
    EXPECT_EQ(e2e::readFile(scratch.file("fd9")), "closed\n");
    EXPECT_EQ(e2e::readFile(scratch.file("tar.after")), "gone\n");
}

} // namespace
