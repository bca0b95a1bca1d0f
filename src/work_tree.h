// The work directories of a conversion: creating them, making the work root
// safe, removing whole trees without following links, and telling whether a
// path lies in the work root.
#pragma once

#include "backup.h"
#include "paths.h"
#include "problem.h"

#include <string>
#include <sys/types.h>

// Creates the directory with every missing parent unless something of any
// kind already exists at the path. Every directory created here gets exactly
// the mode, whatever the file-creation mask. False, with a WorkDirectory
// problem naming the path, when the file system refuses.
bool createDirectory(const std::string& path, mode_t mode, Problems& problems);

// Removes whatever exists at the path, with everything below it, through
// directory descriptors: no symbolic link is followed (a link is removed
// itself), there is no limit of depth or path length, and no other mounted
// file system is entered. Nothing at the path is no failure. False, with a
// WorkDirectory problem naming the path and the reason, when the file system
// refuses; for a mount point below the path the reason is EBUSY's, after
// everything else was removed, and the mount point's content is untouched.
bool removeDirectory(const std::string& path, Problems& problems);

// Removes the work root with everything below it, as removeDirectory does;
// a work root that is itself a mount point is emptied instead, of
// everything on its own file system, and stays without a word. False, with
// a RemoveWorkRoot problem, when the file system refuses.
bool removeWorkRoot(Problems& problems);

// Makes the work root a real directory owned by the process's user with the
// closed mode: a symbolic link or anything else that is not a directory
// standing there is removed itself, never followed, and replaced. Entries of
// a work root that is already a directory stay. False, with a WorkDirectory
// problem naming the work root, when the file system refuses.
bool prepareWorkRoot(Problems& problems);

// True when the backup, or the directory its output archive would go to,
// lies in the work root or below it, once every symbolic link is resolved
// (a link at the work root itself is not followed: it is removed). The
// backup's open directory is also compared by identity, directory by
// directory up to the root: no link, bind mount or rename of its path can
// hide the work root above it. A relative path is taken from the current
// directory; when that is gone, it lies nowhere that can be reached.
bool liesInsideWorkRoot(const Backup& backup);
