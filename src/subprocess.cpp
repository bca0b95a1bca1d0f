#include "subprocess.h"

#include "file_descriptor.h"
#include "interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

namespace {

// A caller that left SIGCHLD ignored makes the kernel reap children at once,
// and their exit status is lost. For its lifetime SIGCHLD has its default
// disposition.
class DefaultChildSignal {
  public:
    DefaultChildSignal() {
        sigaction(SIGCHLD, nullptr, &previous_);
        changed_ = previous_.sa_handler == SIG_IGN || (previous_.sa_flags & SA_NOCLDWAIT) != 0;
        if (changed_) {
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            sigaction(SIGCHLD, &action, nullptr);
        }
    }
    ~DefaultChildSignal() {
        if (changed_) {
            sigaction(SIGCHLD, &previous_, nullptr);
        }
    }
    DefaultChildSignal(const DefaultChildSignal&) = delete;
    DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;

  private:
    struct sigaction previous_ {};
    bool changed_ = false;
};

// The variables through which the caller's environment could change what
// tar or a compressor it starts does: options of tar and of every
// compressor tar may run, and the POSIX mode that changes how they parse
// their options.
const char* const steeringVariables[] = {
    "TAR_OPTIONS", "POSIXLY_CORRECT", "GZIP",        "GZIP_OPT",       "PIGZ", "BZIP", "BZIP2",
    "XZ_OPT",      "XZ_DEFAULTS",     "ZSTD_CLEVEL", "ZSTD_NBTHREADS", "LZOP", "LZ4",  "LZIP",
    "BROTLI",
};

bool steersTheCommand(const char* variable) {
    for (const char* name : steeringVariables) {
        const size_t length = std::strlen(name);
        if (std::strncmp(variable, name, length) == 0 && variable[length] == '=') {
            return true;
        }
    }
    return false;
}

// The process's environment without the variables that steer tar or a
// compressor.
std::vector<char*> commandEnvironment() {
    std::vector<char*> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!steersTheCommand(*variable)) {
            variables.push_back(*variable);
        }
    }
    variables.push_back(nullptr);
    return variables;
}

} // namespace

bool runShellCommand(const std::string& command, int inputFd, int outputFd) {
    const DefaultChildSignal childSignal;
    const BlockedInterrupts blocked;
    if (interruptSignal() != 0) {
        return false;
    }

    std::string shellName = "sh";
    std::string option = "-c";
    std::string commandText = command;
    char* arguments[] = {shellName.data(), option.data(), commandText.data(), nullptr};
    std::vector<char*> environment = commandEnvironment();

    // The shell runs in a process group of its own, so that an interrupted
    // conversion can stop tar together with the shell, and it is killed when
    // the converter dies (the shell execs tar, which keeps that), so that no
    // tar outlives a converter killed with SIGKILL. It starts with the
    // default disposition and no mask for every signal the converter
    // changes, and with no descriptor but its standard ones. Between fork and
    // exec only async-signal-safe calls are made.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
            ::sigaction(signal, &standard, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = inputFd >= 0 ? inputFd : ::open("/dev/null", O_RDONLY);
        const int out = outputFd >= 0 ? outputFd : ::open("/dev/null", O_WRONLY);
        // The shell's own diagnostics (such as a current directory that is
        // gone) are discarded like tar's.
        const int err = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
            ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::closefrom(STDERR_FILENO + 1);
        ::execve("/bin/sh", arguments, environment.data());
        ::_exit(127);
    }
    if (child < 0) {
        return false;
    }
    ::setpgid(child, child);

    // The child's end is awaited through a process descriptor, in a ppoll
    // that unblocks the interrupting signals only while it waits.
    const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    int status = 0;
    for (;;) {
        if (interruptSignal() != 0 || !process.valid()) {
            ::kill(-child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        struct pollfd ended {
            process.get(), POLLIN, 0
        };
        if (::ppoll(&ended, 1, nullptr, &blocked.previous()) < 0) {
            continue;
        }
        const pid_t reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped == child) {
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
