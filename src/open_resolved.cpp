#include "open_resolved.h"

#include "interrupt.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

int openResolved(int dirFd, const std::string& path, int flags, unsigned long long resolve) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = resolve;
    for (;;) {
        // Without resolution flags openat does the same, also where openat2
        // is missing (as under tools that do not know it).
        const long fd = resolve == 0
                            ? ::openat(dirFd, path.c_str(), flags | O_CLOEXEC, 0)
                            : ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
        // The kernel asks for a retry when a rename raced with the
        // resolution.
        if (fd < 0 && (errno == EINTR || errno == EAGAIN) && interruptSignal() == 0) {
            continue;
        }
        return static_cast<int>(fd);
    }
}
