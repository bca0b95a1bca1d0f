// Running a shell command as tar is run: its exit status, its descriptors
// and environment, the quoting of its arguments, and its end when the
// conversion is interrupted.
#include "interrupt.h"
#include "subprocess.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class SubprocessTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return temp_.file(name); }
    static void writeFile(const std::string& p, const std::string& content) {
        TempDir::writeFile(p, content);
    }
    static std::string readFile(const std::string& p) { return TempDir::read(p); }

    TempDir temp_{"mervex-subprocess"};
};

TEST_F(SubprocessTest, ShellQuotedTextReachesTheCommandUnchanged) {
    const std::string out = path("out file 'x'");
    const std::vector<std::string> texts = {
        "plain",
        "",
        "with  spaces\tand tab",
        "it's",
        "'",
        "''",
        "'\\''",
        "'leading and trailing'",
        "$(echo ran)",
        "`echo ran`",
        "$HOME ${PATH} $1 $$",
        "line one\nline two\n",
        "back\\slash \\n \\",
        "*?[a-z]~ ; | & > < ( ) { } ! #",
        "\"double\" 'single' `back`",
        "-n",
        "%s %d %%",
        "\x01\x7f\x80\xff",
        "/opt/varno-firewall/tmp/old/a b/it's $(echo ran)`echo ran`.tar.gz",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE("text [" + text + "]");
        ::unlink(out.c_str());
        ASSERT_TRUE(runShellCommand("printf %s " + shellQuote(text) + " > " + shellQuote(out)));
        EXPECT_EQ(readFile(out), text);
    }
}

TEST(RunShellCommand, TrueOnlyForNormalExitWithStatusZero) {
    struct Case {
        std::string command;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"true", true},
        {"exit 0", true},
        {"exit 1", false},
        {"exit 255", false},
        {"kill -TERM $$", false},
        {"kill -KILL $$", false},
        {"/nonexistent/command-for-mervex-tests 2>/dev/null", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runShellCommand(c.command), c.expected) << c.command;
    }
}

// The command reads and writes the descriptors it is given, and /dev/null
// otherwise.
TEST_F(SubprocessTest, CommandReadsAndWritesTheGivenDescriptors) {
    const std::string input = path("input");
    writeFile(input, "through the pipe\n");
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(path("output").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_TRUE(runShellCommand("tr a-z A-Z", in, out));
    ::close(in);
    ::close(out);
    EXPECT_EQ(readFile(path("output")), "THROUGH THE PIPE\n");
    EXPECT_TRUE(runShellCommand("[ \"$(cat)\" = '' ] && echo visible"));
}

TEST(RunShellCommand, LeavesTarOptionsOutOfTheEnvironment) {
    ASSERT_EQ(::setenv("TAR_OPTIONS", "--to-command=false", 1), 0);
    ASSERT_EQ(::setenv("MERVEX_OTHER_VARIABLE", "kept", 1), 0);
    EXPECT_TRUE(runShellCommand("[ -z \"${TAR_OPTIONS+set}\" ]"));
    EXPECT_TRUE(runShellCommand("[ \"$MERVEX_OTHER_VARIABLE\" = kept ]"));
    ::unsetenv("TAR_OPTIONS");
    ::unsetenv("MERVEX_OTHER_VARIABLE");
}

// With SIGCHLD ignored the kernel would reap the shell at once and its exit
// status would be lost; the disposition is restored afterwards.
TEST(RunShellCommand, KnowsTheExitStatusWhenTheCallerIgnoresSigchld) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    EXPECT_TRUE(runShellCommand("exit 0"));
    EXPECT_FALSE(runShellCommand("exit 3"));
    struct sigaction now {};
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGCHLD, &previous, nullptr);
}

// An interrupting signal ends the command, whether it arrives while the
// command runs or before the command is started: the result is false, and
// by then no process of the command is left. The command holds the write
// end of a pipe, which is closed once every process that held it has ended:
// a read then finds the end of the pipe at once.
TEST(RunShellCommand, InterruptingSignalEndsTheCommand) {
    struct Case {
        const char* name;
        bool raiseFirst;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"during", false, "kill -TERM $PPID; exec sleep 20"},
        {"before", true, "exec sleep 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        {
            const InterruptScope scope;
            if (c.raiseFirst) {
                ASSERT_EQ(::raise(SIGTERM), 0);
            }
            EXPECT_FALSE(runShellCommand(c.command, -1, pipeFds[1]));
            EXPECT_EQ(interruptSignal(), SIGTERM);
        }
        ::close(pipeFds[1]);
        ASSERT_EQ(::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK), 0);
        char byte = 0;
        EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0);
        ::close(pipeFds[0]);
    }
    // A fresh scope forgets the signal, so that the tests after this one run
    // without it.
    { const InterruptScope fresh; }
    EXPECT_EQ(interruptSignal(), 0);
}

} // namespace
