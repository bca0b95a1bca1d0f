// Extracting from a backup only what the conversion reads.
#pragma once

#include "backup.h"
#include "paths.h"
#include "problem.h"

#include <string>
#include <sys/stat.h>

// Extracts from the backup, a gzip-compressed tar archive read from
// backupFd, only what the conversion reads, into the old work tree (treePath),
// whose directory must exist: the members at or below the firewall's rule
// directory and the directories above it, then, pass by pass, the members
// that resolving the legacy rule files' symbolic links inside the backup
// needs (an absolute target names a member of the backup, ".." stops at its
// top). Member names are taken as tar extracts them: leading slashes and "."
// components dropped. Nothing else of the backup is written.
//
// Every member of the archive is read, so that a damaged archive fails
// wherever the damage is, and a member name with a ".." component fails the
// extraction wherever it stands. A member is never written through a
// symbolic link. A regular member larger than the largest legacy rule file
// is refused before any byte of it is written, with a TooLarge problem
// naming its size as the archive gives it. A later pass reads the backup
// again from its start, which needs seekable; a backup that cannot be read
// twice then fails. False with a problem (Unpack or TooLarge), or without
// one when interrupted.
bool extractRuleMembers(int backupFd, bool seekable, Problems& problems,
                        const std::string& treePath = oldWorkTreePath);

// Extracts from the backup archive into the old work tree what the
// conversion reads (extractRuleMembers), without owners or permissions from the
// archive. The backup is opened in its directory (Backup::open). True when
// the extraction succeeded; backupStatus, when given, then holds the status
// of the backup file that was read. False with an Unpack or TooLarge
// problem, or without one when interrupted.
bool unpackArchive(const Backup& backup, Problems& problems, struct stat* backupStatus = nullptr);
