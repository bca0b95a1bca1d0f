// Opening a path under restrictions on how it is resolved.
#pragma once

#include <string>

// Linux's openat2: opens path relative to the directory dirFd with the open
// flags (O_CLOEXEC is always added) and the RESOLVE_* flags that restrict how
// the path is resolved; without resolution flags, plain openat. Retried when
// the kernel asks for it, unless an interrupting signal was recorded. -1 with
// errno on failure.
// Runs on the side thread that reads the network flow file too; it keeps no
// state.
int openResolved(int dirFd, const std::string& path, int flags, unsigned long long resolve);
