// The lock that lets one conversion at a time use the fixed work root.
#pragma once

#include "file_descriptor.h"
#include "problem.h"

// Takes the exclusive lock of conversions on the lock file, creating the
// firewall's directory (open mode) and the lock file (only root may open it)
// where they are missing: no other user can hold the lock and block every
// conversion. The lock is held while the descriptor is. An invalid
// descriptor, with a problem, when another process holds the lock, when a
// directory on the way to the work root can be changed by another user, or
// when the lock cannot be had.
FileDescriptor lockConversions(Problems& problems);
