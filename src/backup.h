// The backup named on the command line, its directory opened once.
#pragma once

#include "file_descriptor.h"

#include <string>
#include <sys/stat.h>

// A backup archive and the directory it lies in. The directory is opened
// once, by the backup's path; from then on the backup is opened relative to
// that descriptor and the output archive is made in it, so that no rename,
// link or exchange of a directory on the path can send the archive anywhere
// but beside the backup that was read. Only the backup's last component is
// looked up again, and followed when it is a symbolic link.
class Backup {
  public:
    explicit Backup(std::string path);
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    // Opens the directory. False when it cannot be opened.
    bool openDirectory();

    // The path as given.
    const std::string& path() const { return path_; }
    // The directory part of the path, as messages print the archive's path:
    // Boost's parent_path, with "." for a bare file name.
    const std::string& directoryPath() const { return directoryPath_; }
    // The last component of the path.
    const std::string& name() const { return name_; }
    // The open directory, or -1.
    int directoryFd() const { return directory_.get(); }

    // Opens the backup for reading, relative to the open directory. It is
    // examined first: only a regular file or a FIFO is opened, never a
    // device a link may name; opening a FIFO waits for its writer, and an
    // interrupting signal ends the wait. status then holds what was opened.
    // An invalid descriptor, with the reason in refusal, when it cannot be
    // opened.
    FileDescriptor open(struct stat& status, const char*& refusal) const;

  private:
    std::string path_;
    std::string directoryPath_;
    std::string name_;
    FileDescriptor directory_;
};

// The directory part of the backup path, where the output archive goes:
// Boost's parent_path, with "." for a bare file name.
std::string outputDirectory(const std::string& backupPath);
