// Opening a legacy rule file of the extracted backup, as if the backup were
// the root directory.
#pragma once

#include "file_descriptor.h"

#include <string>

// A legacy rule file, opened for reading, or why it was not.
struct LegacyFile {
    FileDescriptor fd;    // invalid when the file was not opened
    bool missing = false; // there is no directory entry at its path
};

// Opens a legacy rule file for reading. A path below root is resolved as if
// root were the root directory: a symbolic link's absolute target names a
// file below root, ".." stops at root, so nothing outside the extracted
// backup is ever reached (other paths resolve as they are). The file is
// examined before it is opened: anything but a regular file is never opened,
// since opening a FIFO or a device that a backup planted could block the
// reader, feed it without end or act on a device.
// Runs on the side thread that reads the network flow file too; it shares
// nothing with other calls.
LegacyFile openLegacyFile(const std::string& path, const std::string& root);
