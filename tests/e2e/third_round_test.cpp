// Attacks on a conversion that runs as root, and environments it may run in,
// that an earlier build gave in to: a user who owns a directory on the
// backup's path exchanges it once the conversion has opened it; a directory
// whose setgid bit or default ACL would let others read the archive; compressor
// variables and POSIXLY_CORRECT in the environment; a file system mounted on
// the work root; a signal that arrives while the completion line is on its
// way out. The second user is nobody (setpriv), the attacks are the helper
// attacker.cpp, every wait is bounded in time.
#include "isolated_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::networkFlowRules;
using e2e::quote;
using e2e::run;
using e2e::systemRules;

// The output of a shell command run on the host (it must succeed).
std::string hostOutput(const std::string& command) {
    int status = 0;
    const std::string out = e2e::shell(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// True when nobody (no supplementary groups) can open the file with the
// shell redirection ("<" to read, ">>" to write).
bool nobodyOpens(const std::string& path, const std::string& redirection) {
    int status = 0;
    e2e::shell(std::string(e2e::asNobody) + " sh -c " + quote(": " + redirection + quote(path)) +
                   " 2>/dev/null",
               &status);
    return status == 0;
}

// The ACL entries of a file, one a line, without getfacl's comments; a file
// without ACL entries has only the owner's, the group's and others'.
std::string aclOf(const std::string& path) {
    return hostOutput("getfacl -c -p " + quote(path) + " | grep -v '^$'");
}

// The completed conversion's output for the fixture rules, with its archive.
std::string completedOutput(const e2e::RunResult& result) {
    return e2e::fixtureSummary() + "Output archive: " + e2e::outputArchive(result.out) +
           "\nConversion completed!\n";
}

// The backup's directory is reached through a directory alice (nobody) owns,
// as when root converts /home/alice/backups/fw.tar.gz. Her "backups" is a
// link to a directory of root's (a stand-in for /etc/bash_completion.d)
// until that directory is opened; then she exchanges it for her real
// directory, which holds a sound backup of mode 0666. The archive must never
// be made in root's directory: the backup is read, and the archive made, in
// the directory opened first, which holds no backup. A large stale work tree
// makes the preparation before the backup is read slow, so that the
// exchange comes long before it.
TEST(BackupDirectoryRace, ExchangingItOnceOpenedCannotMoveTheArchive) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        e2e::Scratch scratch;
        const std::string home = scratch.directoryOfNobody("home");
        const std::string rootDirectory = scratch.file("completions");
        run("mkdir -m 0755 " + quote(rootDirectory));
        const std::string backup = scratch.legacyBackup("fw.tar.gz", systemRules, networkFlowRules);
        run("chmod 0644 " + quote(backup));
        run(std::string(e2e::asNobody) + " sh -c " +
            quote("cd " + quote(home) + " && ln -s " + quote(rootDirectory) +
                  " backups && mkdir real && cp " + quote(backup) +
                  " real/fw.tar.gz && chmod 0666 real/fw.tar.gz"));

        const std::string attack = scratch.file("attack");
        e2e::RunOptions options;
        options.before = "mkdir -m 0755 " + e2e::firewallDirectory + " && mkdir -m 0700 " +
                         e2e::workRoot + " && mkdir -p " + e2e::oldWorkTree + "/stale && (cd " +
                         e2e::oldWorkTree + "/stale && seq 1 5000 | xargs touch) || exit 1\n" +
                         e2e::attackerAsNobody({"exchange-on-open", rootDirectory,
                                                home + "/backups", home + "/real", "30"}) +
                         " >" + quote(attack) + " &\nattacker=$!\n" +
                         e2e::waitUntil("grep -qx watching " + quote(attack));
        options.after = "wait $attacker";
        const e2e::RunResult result =
            e2e::runMervex(scratch, {"--file", home + "/backups/fw.tar.gz"}, options);

        EXPECT_EQ(e2e::readFile(attack), "watching\nexchanged\n");
        EXPECT_EQ(hostOutput("ls -A " + quote(rootDirectory)), "")
            << hostOutput("ls -la " + quote(rootDirectory)) << result.out;
        const std::string archive = e2e::outputArchive(result.out);
        if (!archive.empty()) {
            int missing = 0;
            e2e::shell("test -e " + quote(archive), &missing);
            EXPECT_EQ(missing, 0) << "\"Output archive:\" names a file that does not exist: "
                                  << archive;
        }
        // root's directory, opened first, holds no backup.
        EXPECT_EQ(result.out, "Error unpack archive!\nConversion failed!\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(hostOutput("ls -A " + quote(home + "/backups")), "fw.tar.gz\n");
        EXPECT_FALSE(e2e::workRootLeft(result));
    }
}

// Nobody reaches the archive who cannot reach the backup, whatever the
// directory adds: the archive is root's, in the backup's group, with the
// backup's read and write bits less write for group and others, and without
// ACL entries.
TEST(ArchiveAccess, FollowsTheBackupNotTheDirectory) {
    struct Case {
        const char* name;
        std::string setup;  // host shell commands; $S is the scratch directory
        std::string backup; // below the scratch directory, as converted
        std::string status; // of the archive: octal mode, owner, group
        bool nobodyReads;   // may nobody read the archive?
    };
    const std::string rootOnlyBackup =
        "chown root:root $S/backup.tar.gz && chmod 0640 $S/backup.tar.gz";
    const std::vector<Case> cases = {
        // A setgid directory of group nobody gives its group to new files.
        {"setgid directory",
         rootOnlyBackup + " && mkdir -m 2775 $S/shared && chown root:65534 $S/shared" +
             " && chmod 2775 $S/shared && mv $S/backup.tar.gz $S/shared/",
         "shared/backup.tar.gz", "640 root root", false},
        // A default ACL granting nobody everything.
        {"default ACL",
         rootOnlyBackup + " && mkdir -m 0755 $S/acl && setfacl -d -m u:65534:rwx $S/acl" +
             " && mv $S/backup.tar.gz $S/acl/",
         "acl/backup.tar.gz", "640 root root", false},
        // Needs no help from root: nobody's own directory, with her default
        // ACL granting herself read, and her "backup" a link to a backup
        // that root alone reads.
        {"link in nobody's directory",
         rootOnlyBackup + " && mkdir -m 0700 $S/private && mv $S/backup.tar.gz $S/private/" +
             " && " + e2e::asNobody + " sh -c 'setfacl -d -m u:65534:r \"$S/home\"" +
             " && ln -s \"$S/private/backup.tar.gz\" \"$S/home/backup.tar.gz\"'",
         "home/backup.tar.gz", "640 root root", false},
        // A backup anyone may write: the archive is written by its owner
        // alone.
        {"backup of mode 0666",
         "chown root:root $S/backup.tar.gz && chmod 0666 $S/backup.tar.gz"
         " && mkdir -m 0755 $S/plain && mv $S/backup.tar.gz $S/plain/",
         "plain/backup.tar.gz", "644 root root", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Scratch scratch;
        scratch.directoryOfNobody("home");
        scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
        run("export S=" + quote(scratch.path()) + " && " + c.setup);

        const e2e::RunResult result = e2e::runMervex(scratch, {"--file", scratch.file(c.backup)});
        ASSERT_EQ(result.out, completedOutput(result));
        EXPECT_EQ(result.status, 0);
        const std::string archive = e2e::outputArchive(result.out);
        EXPECT_EQ(hostOutput("stat -c '%a %U %G' " + quote(archive)), c.status + "\n");
        // Only the entries of the mode: no user or group of its own, no mask.
        const std::string acl = aclOf(archive);
        EXPECT_EQ(acl.find("user:nobody"), std::string::npos) << acl;
        EXPECT_EQ(acl.find("mask::"), std::string::npos) << acl;
        EXPECT_EQ(e2e::lines(acl).size(), 3u) << acl;
        EXPECT_EQ(nobodyOpens(archive, "<"), c.nobodyReads);
        EXPECT_FALSE(nobodyOpens(archive, ">>"));
    }
}

// The variables of the compressors change what tar's gzip does (GZIP=-d
// makes it decompress); they change nothing of a conversion.
TEST(Environment, CompressorVariablesChangeNothing) {
    for (const char* const variables : {"GZIP=-d", "GZIP=-t XZ_OPT=-9e"}) {
        SCOPED_TRACE(variables);
        e2e::Scratch scratch;
        scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
        e2e::RunOptions options;
        options.before = std::string("export ") + variables;
        const e2e::RunResult result = e2e::runMervex(scratch, {"--file", "backup.tar.gz"}, options);
        EXPECT_EQ(result.out, completedOutput(result));
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(e2e::workRootLeft(result));
        if (!e2e::outputArchive(result.out).empty()) {
            const std::string archive = scratch.file(e2e::outputArchive(result.out));
            EXPECT_EQ(e2e::convertedMessages(archive), (std::vector<std::string>{"Ping", "Web"}));
        }
    }
}

// With POSIXLY_CORRECT the C library would stop reading options at the first
// word that is not one: the conversion after a stray word still runs.
TEST(Environment, PosixlyCorrectDoesNotStopTheCommandLine) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
    e2e::RunOptions options;
    options.before = "export POSIXLY_CORRECT=1";
    const e2e::RunResult result =
        e2e::runMervex(scratch, {"stray", "--file", "backup.tar.gz"}, options);
    EXPECT_EQ(result.out, completedOutput(result) + "mervex: illegal parameter \"stray\"\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(scratch.archivesIn(scratch.path(), {"backup.tar.gz"}).size(), 1u);
}

// A file system mounted on the work root: everything on it is removed, the
// mount point stays. Nothing of the backup may be left there after a
// conversion that says it completed.
TEST(WorkRootMount, IsEmptiedAndKept) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
    e2e::RunOptions options;
    options.before = "mkdir -p -m 0755 " + e2e::firewallDirectory + " && mkdir -m 0700 " +
                     e2e::workRoot + " && mount -t tmpfs -o mode=0700,size=8m tmpfs " +
                     e2e::workRoot + " || exit 1";
    options.after = "mountpoint -q " + e2e::workRoot + "; echo $? >" +
                    quote(scratch.file("mounted")) + "\nfind " + e2e::workRoot + " -mindepth 1 >" +
                    quote(scratch.file("left"));
    const e2e::RunResult result = e2e::runMervex(scratch, {"--file", "backup.tar.gz"}, options);

    EXPECT_EQ(result.out, completedOutput(result));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(e2e::readFile(scratch.file("mounted")), "0\n");
    EXPECT_EQ(e2e::readFile(scratch.file("left")), "");
    std::vector<std::string> expected = e2e::optAfterConversion;
    expected.push_back(e2e::workRoot);
    EXPECT_EQ(result.opt, expected);
}

// SIGTERM arrives while "Conversion completed!" is on its way out: the line
// is written, and strace holds the write's return for seconds, long enough
// to send the signal once the line is in the output. The last line says the
// conversion completed, and so does the status: 0, the archive kept.
TEST(LateSignal, AfterTheCompletionLineTheConversionStands) {
    e2e::Scratch scratch;
    scratch.legacyBackup("backup.tar.gz", systemRules, networkFlowRules);
    const std::string out = scratch.file("out");
    const std::string trace = scratch.file("trace");
    // Only the writes to the output are traced and held.
    const std::string command =
        e2e::tracedMervex(trace,
                          "-P " + quote(out) + " -e trace=write -e inject=write:delay_exit=4s",
                          {"--file", "backup.tar.gz"}) +
        " >" + quote(out) + " &\ntraced=$!\n" +
        e2e::waitUntil("grep -qx 'Conversion completed!' " + quote(out), 60) +
        "kill -TERM $(pgrep -P $traced)\nwait $traced";
    const e2e::RunResult result = e2e::runIsolated(scratch, command);
    const std::string printed = e2e::readFile(out);
    const std::string traced = e2e::readFile(trace);

    ASSERT_EQ(printed, e2e::fixtureSummary() + "Output archive: " + e2e::outputArchive(printed) +
                           "\nConversion completed!\n");
    // The signal came after the completion line was written.
    const size_t completionLine = traced.find("write(1, \"Conversion completed!\\n\"");
    ASSERT_NE(completionLine, std::string::npos) << traced;
    EXPECT_NE(traced.find("--- SIGTERM", completionLine), std::string::npos) << traced;
    EXPECT_EQ(result.status, 0) << result.err;
    // The archive is kept, and it is the only one.
    EXPECT_EQ(scratch.archivesIn(scratch.path(), {"backup.tar.gz"}).size(), 1u);
    EXPECT_FALSE(e2e::readFile(scratch.file(e2e::outputArchive(printed))).empty());
    EXPECT_FALSE(e2e::workRootLeft(result));
}

} // namespace
