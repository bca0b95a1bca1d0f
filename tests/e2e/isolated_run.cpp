/*
 * Helpers for end-to-end tests that run the mervex binary in a private mount namespace with a
 * fresh tmpfs on /opt. A Scratch owns a temporary directory where legacy backups are staged and
 * packed with tar, and where each run leaves its output files. runMervex and runIsolated write a
 * shell script (before snippet, working directory, timed command, its status, after snippet, a
 * listing of /opt), run it under unshare and read those files back into a RunResult. Other helpers
 * quote shell words, split text into lines, read archive members, parse unified rule blocks and
 * build the expected summary text.
 */
#include "isolated_run.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = boost::filesystem;

namespace e2e {

namespace {

// Every end-to-end test runs mervex in a private mount namespace, which needs
// root. Checked once, before the first test: without it every test is
// skipped with the reason, instead of each failing alike.
class IsolationCheck : public testing::Environment {
  public:
    void SetUp() override {
        int status = 0;
        // Running only true tests that unshare itself can make the namespace; stderr is dropped so
        // that only the status decides.
        shell("unshare -m --propagation private true 2>/dev/null", &status);
        if (status != 0) {
            GTEST_SKIP() << "needs root for unshare -m";
        }
    }
};

// The initializer registers the environment during static initialization, before RUN_ALL_TESTS;
// googletest takes ownership of it.
testing::Environment* const isolationCheck = testing::AddGlobalTestEnvironment(new IsolationCheck);

} // namespace

// Member names start with "./" because backups are packed from inside their staging directory; the
// backup paths below lack it because they are joined under a staging directory.
const char* const unifiedRulesMember = "./opt/varno-firewall/etc/firewall/rules/cfgRule";
const char* const suricataRulesMember = "./opt/varno-firewall/etc/suricata/rules/cfg.rules";
const char* const systemRulesBackupPath = "opt/varno-firewall/etc/firewall/rules/cfgSystemRule";
const char* const networkFlowRulesBackupPath =
    "opt/varno-firewall/etc/firewall/rules/cfgNetworkFlowRule";

// The exact error line expected when a legacy file is missing under oldRulesDirectory.
std::string cannotOpen(const std::string& file) {
    return "Can't open file '" + oldRulesDirectory + "/" + file + "' to read configuration!";
}

// Fixture blocks, each ended by its empty line; fixtureSummary describes converting them together.
const std::string systemRules = "id 1\norder 1\nmessage Ping\naccess allow\nproto icmp\n"
                                "icmp_type 8\nicmp_send false\n\n";
const std::string networkFlowRules = "id 2\norder 1\nmessage Web\naccess allow\nproto tcp\n"
                                     "remote_ports 80\ndirection out\n\n";

// For example summary(1, 1, 1, 0, 1, 0) gives "Read 1 system rules and 1 network flow rules." then
// "Converted 2 rules: 1 in, 0 inout, 1 out; 0 of them disabled.", with one left-out line per id
// between the two.
std::string summary(int systemRulesRead, int networkFlowRulesRead, int in, int inout, int out,
                    int disabled, const std::vector<std::string>& leftOut) {
    std::string text = "Read " + std::to_string(systemRulesRead) + " system rules and " +
                       std::to_string(networkFlowRulesRead) + " network flow rules.\n";
    for (const std::string& id : leftOut)
        text += "System rule " + id + " is left out: it applies to no traffic.\n";
    return text + "Converted " + std::to_string(in + inout + out) +
           " rules: " + std::to_string(in) + " in, " + std::to_string(inout) + " inout, " +
           std::to_string(out) + " out; " + std::to_string(disabled) + " of them disabled.\n";
}

std::string fixtureSummary() {
    return summary(1, 1, 1, 0, 1, 0);
}

// True when built with AddressSanitizer, seen through GCC's macro or Clang's __has_feature; the
// nested #if keeps __has_feature unevaluated where it is not defined.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Turns off leak detection while keeping any ASAN_OPTIONS already set; -qq silences strace's
// attach and exit messages.
const char* const underStrace = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -qq";

// Runs the rest as uid and gid 65534 with no supplementary groups.
const char* const asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
const char* const attacker = MERVEX_ATTACKER;

namespace {

// The words, each quoted, after a command.
std::string withArguments(std::string command, const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        command += " " + quote(arg);
    }
    return command;
}

} // namespace

// The attacker program as nobody, each argument quoted.
std::string attackerAsNobody(const std::vector<std::string>& args) {
    return withArguments(std::string(asNobody) + " " + quote(attacker), args);
}

std::string mervexBinary() {
    // A set, non-empty MERVEX_E2E_BINARY wins; otherwise the compiled-in path.
    const char* const chosen = std::getenv("MERVEX_E2E_BINARY");
    return chosen != nullptr && *chosen != '\0' ? chosen : MERVEX_BINARY;
}

std::string mervexCommand(const std::vector<std::string>& args) {
    return withArguments(quote(mervexBinary()), args);
}

std::string scenario(const std::string& script, const std::vector<std::string>& args) {
    // A ".py" suffix picks python3, anything else bash; a name of just ".py" is not long enough
    // and goes to bash.
    const bool python = script.size() > 3 && script.compare(script.size() - 3, 3, ".py") == 0;
    return withArguments((python ? "python3 " : "bash ") +
                             quote(std::string(MERVEX_SOURCE_DIR) + "/tests/e2e/scripts/" + script),
                         args);
}

std::string tracedMervex(const std::string& traceFile, const std::string& straceOptions,
                         const std::vector<std::string>& args) {
    // strace's own options come before -o and the traced command after, so the options apply to
    // strace and not to mervex.
    return std::string(underStrace) + " " + straceOptions + " -o " + quote(traceFile) + " " +
           mervexCommand(args);
}

void run(const std::string& command) {
    int status = 0;
    // stderr is merged so a failure shows everything; a fatal assertion here returns from run
    // only, so a caller that must stop checks HasFatalFailure.
    const std::string out = shell(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
}

std::string waitUntil(const std::string& test, int seconds) {
    // Polls every 10 ms, seconds * 100 times: 5 seconds is 500 tries. When time runs out the loop
    // simply ends; nothing fails.
    return "i=0; until " + test + " || [ $i -ge " + std::to_string(seconds * 100) +
           " ]; do sleep 0.01; i=$((i + 1)); done\n";
}

int secondsAllowed(int seconds) {
    // The sanitized build runs several times slower, more so on a loaded
    // machine.
    return sanitized() ? 4 * seconds : seconds;
}

const std::vector<std::string> optAfterConversion = {firewallDirectory, lockFile};

std::string readFile(const std::string& path) {
    // Binary mode keeps every byte; a file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string outputArchive(const std::string& out) {
    // The rest of the first line that starts with the label, or an empty string when none does.
    const std::string label = "Output archive: ";
    for (const auto& line : lines(out)) {
        if (line.compare(0, label.size(), label) == 0) {
            return line.substr(label.size());
        }
    }
    return "";
}

std::map<std::string, std::string> treeOf(const std::string& dir) {
    std::map<std::string, std::string> tree;
    // Maps each relative path to its size and hash, or to an empty string for anything not a
    // regular file; symlink_status keeps links from being followed. std::hash makes the summaries
    // comparable only within one process.
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        // Skips the run's own .run.* files so that they never show as changes.
        if (name.compare(0, 5, ".run.") == 0) {
            continue;
        }
        const bool regular = fs::is_regular_file(fs::symlink_status(it->path()));
        std::string summary;
        if (regular) {
            const std::string content = e2e::readFile(it->path().string());
            summary = std::to_string(content.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>{}(content));
        }
        tree[fs::relative(it->path(), dir).string()] = summary;
    }
    return tree;
}

bool workRootLeft(const RunResult& result) {
    // A path counts when it is workRoot itself or below it; the '/' check keeps a sibling such as
    // workRoot + "-x" from matching.
    return std::any_of(result.opt.begin(), result.opt.end(), [](const std::string& path) {
        return path.compare(0, workRoot.size(), workRoot) == 0 &&
               (path.size() == workRoot.size() || path[workRoot.size()] == '/');
    });
}

std::vector<std::map<std::string, std::string>> unifiedRules(const std::string& archive) {
    // Starts with one open rule; each empty line closes it and opens the next.
    std::vector<std::map<std::string, std::string>> rules(1);
    for (const std::string& line : lines(archiveFile(archive, unifiedRulesMember))) {
        if (line.empty()) {
            rules.emplace_back();
            continue;
        }
        // The first 19 columns hold the key and its padding, the value starts at column 19; e.g.
        // "message" padded to 19 then "Web" gives message = Web, and a line of 19 or fewer
        // characters gives an empty value.
        const std::string key = line.substr(0, std::min<size_t>(19, line.size()));
        rules.back()[key.substr(0, key.find(' '))] = line.size() > 19 ? line.substr(19) : "";
    }
    // An empty file yields no rules; a last rule without its closing empty line would be dropped
    // here.
    rules.pop_back(); // after the empty line that ends the last block
    return rules;
}

std::vector<std::string> convertedMessages(const std::string& archive) {
    std::vector<std::string> messages;
    for (const auto& rule : unifiedRules(archive)) {
        // at throws std::out_of_range for a rule without a message.
        messages.push_back(rule.at("message"));
    }
    return messages;
}

std::string quote(const std::string& word) {
    // Wraps the word in single quotes and turns each quote into '\'' , so it's becomes 'it'\''s'
    // and the shell reads one literal word.
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string shell(const std::string& command, int* status) {
    // Captures stdout only; stderr passes through unless the command redirects it.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run: " + command);
    }
    std::string out;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    const int result = ::pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    // A trailing newline adds no empty last element, but "a\n\nb" keeps the empty middle line.
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

Scratch::Scratch() {
    char templ[] = "/tmp/mervex-e2e-XXXXXX";
    // mkdtemp replaces the X's in place and makes the directory with mode 0700.
    if (::mkdtemp(templ) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = templ;
}

Scratch::~Scratch() {
    // The error code keeps the destructor from throwing when removal fails.
    boost::system::error_code ignored;
    fs::remove_all(path_, ignored);
}

void Scratch::write(const std::string& name, const std::string& content) const {
    const fs::path target = fs::path(path_) / name;
    // Parent directories are made first, so names may contain subdirectories.
    fs::create_directories(target.parent_path());
    std::ofstream(target.string(), std::ios::binary) << content;
}

std::string Scratch::backup(const std::string& name,
                            const std::map<std::string, std::string>& files) const {
    // Members come from a map, so they are written in sorted order; the staging directory is
    // removed before the status is checked, so a failed tar leaves none behind.
    const std::string staging = file(name + ".staging");
    fs::create_directories(staging);
    for (const auto& [member, content] : files) {
        write(name + ".staging/" + member, content);
    }
    const std::string archive = file(name);
    int status = 0;
    shell("tar -czf " + quote(archive) + " -C " + quote(staging) + " . 2>&1", &status);
    fs::remove_all(staging);
    if (status != 0) {
        throw std::runtime_error("tar failed for " + archive);
    }
    return archive;
}

std::string Scratch::legacyBackup(const std::string& name, const std::string& systemRules,
                                  const std::string& networkFlowRules) const {
    return backup(name, {{systemRulesBackupPath, systemRules},
                         {networkFlowRulesBackupPath, networkFlowRules}});
}

std::string
Scratch::heldBackup(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& files) const {
    // Unlike backup, members go into the archive in the order given, followed by 4 MiB of random
    // filler that gzip cannot shrink.
    const std::string staging = file(name + ".staging");
    fs::create_directories(staging);
    std::string members;
    for (const auto& [member, content] : files) {
        write(name + ".staging/" + member, content);
        members += " " + quote("./" + member);
    }
    const std::string filler = staging + "/" + heldBackupFiller;
    fs::create_directories(fs::path(filler).parent_path());
    const std::string archive = file(name);
    int status = 0;
    shell("head -c 4M /dev/urandom >" + quote(filler) + " && tar -czf " + quote(archive) + " -C " +
              quote(staging) + members + " " + quote("./" + heldBackupFiller) + " 2>&1",
          &status);
    fs::remove_all(staging);
    if (status != 0) {
        throw std::runtime_error("tar failed for " + archive);
    }
    return archive;
}

std::string Scratch::exampleBackup(const std::string& name) const {
    int status = 0;
    shell(quote(std::string(MERVEX_SOURCE_DIR) + "/scripts/make-example-backup.sh") + " " +
              quote(file(name)) + " 2>&1",
          &status);
    // Failure gives an empty string instead of throwing.
    return status == 0 ? file(name) : std::string();
}

std::string Scratch::directoryOfNobody(const std::string& name) const {
    // Opens the scratch root to others so that uid 65534 can reach the directory handed to it.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exe |
                               fs::perms::others_read | fs::perms::others_exe);
    const std::string dir = file(name);
    fs::create_directories(dir);
    int status = 0;
    shell("chown 65534:65534 " + quote(dir) + " && chmod 0755 " + quote(dir), &status);
    if (status != 0) {
        throw std::runtime_error("cannot hand " + dir + " to nobody");
    }
    return dir;
}

std::vector<std::string> Scratch::archivesIn(const std::string& dir,
                                             const std::vector<std::string>& exclude) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Not recursive; a file named just ".tar.gz" is not counted; full paths come back sorted.
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".tar.gz") == 0 &&
            std::find(exclude.begin(), exclude.end(), name) == exclude.end()) {
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string tarWrapper(const Scratch& scratch, const std::string& snippet,
                       const std::string& after) {
    // The real tar is resolved now, before the wrapper directory joins PATH, so the wrapper cannot
    // find itself.
    const std::string realTar = shell("command -v tar | tr -d '\\n'");
    const std::string runTar =
        after.empty() ? "exec " + quote(realTar) + " \"$@\"\n"
                      : quote(realTar) + " \"$@\"\nstatus=$?\n" + after + "\nexit $status\n";
    // The script takes its parent as mervex when its comm says so, else the grandparent (field 4
    // of /proc/PID/stat); the snippet runs before tar. With no after text it execs tar, so tar's
    // status is the script's; otherwise it runs after and exits with tar's status.
    scratch.write("bin/tar", "#!/bin/sh\n"
                             "mervex=$PPID\n"
                             "[ \"$(cat /proc/$mervex/comm)\" = mervex ] || "
                             "mervex=$(cut -d' ' -f4 /proc/$mervex/stat)\n" +
                                 snippet + "\n" + runTar);
    shell("chmod 0755 " + quote(scratch.file("bin")) + " " + quote(scratch.file("bin/tar")));
    // The caller puts this line in a run's before snippet so the wrapper shadows tar.
    return "export PATH=" + quote(scratch.file("bin")) + ":$PATH";
}

namespace {

// Runs the command line (a program and its quoted arguments) in a new mount
// namespace with a fresh tmpfs on /opt, between the snippets of the options,
// and collects what it did.
RunResult runInNamespace(const Scratch& scratch, const std::string& commandLine,
                         const RunOptions& options) {
    const std::string outFile = scratch.file(".run.out");
    const std::string errFile = scratch.file(".run.err");
    const std::string statusFile = scratch.file(".run.status");
    const std::string optFile = scratch.file(".run.opt");
    const std::string removedCwd = scratch.file(".run.cwd");
    // Earlier runs in the same scratch leave these files; removing them keeps stale results from
    // being read.
    for (const auto& f : {outFile, errFile, statusFile, optFile}) {
        fs::remove(f);
    }

    // By default the command runs in the scratch directory.
    std::string enterCwd = "cd " + quote(options.cwd.empty() ? scratch.path() : options.cwd);
    if (options.cwdRemoved) {
        // Made, entered and removed: mervex inherits a working directory
        // that no longer exists.
        enterCwd = "mkdir " + quote(removedCwd) + " && cd " + quote(removedCwd) + " && rmdir " +
                   quote(removedCwd);
    }
    // One line each; the status line must follow the command's at once.
    const std::vector<std::string> scriptLines = {
        "set -u",
        "export MERVEX=" + quote(mervexBinary()) + " MERVEX_ATTACKER=" + quote(attacker),
        "mount -t tmpfs -o mode=0755,size=" + options.optSize + " tmpfs /opt || exit 97",
        options.before,
        enterCwd + " || exit 98",
        "timeout -s KILL " + std::to_string(options.timeoutSeconds) + " " + commandLine + " >" +
            quote(outFile) + " 2>" + quote(errFile) + " </dev/null",
        "echo $? >" + quote(statusFile),
        options.after,
        "find /opt -mindepth 1 | sort >" + quote(optFile),
    };
    // Exit 97 (mount) or 98 (cd) ends the script early and makes the run throw; timeout -s KILL
    // shows up as status 137. The listing of /opt is taken last, inside the namespace, after the
    // after snippet.
    std::string script;
    for (const std::string& line : scriptLines) {
        script += line + "\n";
    }
    scratch.write(".run.sh", script);

    int status = 0;
    // Private propagation keeps the tmpfs on /opt from showing outside; it goes when bash exits.
    shell("unshare -m --propagation private bash " + quote(scratch.file(".run.sh")) + " 2>&1",
          &status);
    if (status != 0) {
        throw std::runtime_error("the isolated run failed with status " + std::to_string(status));
    }
    RunResult result;
    // stoi throws when the status file is empty.
    result.status = std::stoi(readFile(statusFile));
    result.out = readFile(outFile);
    result.err = readFile(errFile);
    result.opt = lines(readFile(optFile));
    return result;
}

} // namespace

RunResult runMervex(const Scratch& scratch, const std::vector<std::string>& args,
                    const RunOptions& options) {
    // Runs the binary directly with quoted arguments.
    return runInNamespace(scratch, mervexCommand(args), options);
}

RunResult runIsolated(const Scratch& scratch, const std::string& command,
                      const RunOptions& options) {
    // The whole command becomes one quoted word for bash -c, so it may hold pipes and
    // redirections.
    return runInNamespace(scratch, "bash -c " + quote(command), options);
}

std::vector<std::string> archiveMembers(const std::string& archive) {
    int status = 0;
    // Names as tar lists them, so they keep the "./" prefix of archives made by Scratch.
    const std::string listing = shell("tar -tzf " + quote(archive), &status);
    if (status != 0) {
        throw std::runtime_error("cannot list " + archive);
    }
    return lines(listing);
}

std::string archiveFile(const std::string& archive, const std::string& member) {
    int status = 0;
    // -O writes the member to stdout; a missing member makes tar fail and this throw.
    const std::string content = shell("tar -xzOf " + quote(archive) + " " + quote(member), &status);
    if (status != 0) {
        throw std::runtime_error("cannot read " + member + " from " + archive);
    }
    return content;
}

} // namespace e2e
