// The backup archive and the output archive: extracting the backup into the
// old work tree, and packing the new rule directories into a new archive
// beside the backup, both through the system tar.
#pragma once

#include "file_descriptor.h"
#include "problem.h"

#include <string>
#include <sys/types.h>

// Extracts the backup archive into the old work tree with tar, without
// restoring owners or permissions from the archive. The backup is examined
// before it is opened (only a regular file or a FIFO is opened: never a
// device a link may name), opened here and read by tar from its standard
// input. True when tar ended normally with exit status 0; backupMode, when
// given, then holds the mode of the backup file that was read. False with an
// Unpack problem, or without one when interrupted.
bool unpackArchive(const std::string& backupPath, Problems& problems, mode_t* backupMode = nullptr);

// The output archive of one conversion, once it is published under its final
// name. Unless keep() is called, the destructor removes it again: a
// conversion that fails after packing leaves no archive behind.
class OutputArchive {
  public:
    OutputArchive() = default;
    ~OutputArchive();
    OutputArchive(const OutputArchive&) = delete;
    OutputArchive& operator=(const OutputArchive&) = delete;

    // Opens the directory the archive of the backup goes to, once: the
    // archive is made in that directory whatever later becomes of its path.
    // False when it cannot be opened.
    bool openDirectory(const std::string& backupPath);
    // The open directory, or -1.
    int directoryFd() const { return directory_.get(); }

    // The archive's path, "<directory>/<id>.tar.gz"; empty while none is
    // published.
    const std::string& path() const { return path_; }
    // The archive stays when this object goes.
    void keep() { kept_ = true; }
    // Removes a published archive that is not kept; the destructor does the
    // same.
    void discard();

  private:
    friend bool packArchive(const std::string&, mode_t, OutputArchive&, Problems&);
    FileDescriptor directory_;  // the directory the archive goes to
    std::string directoryPath_; // its path, as the archive's path is printed
    std::string name_;          // the archive's name there, once published
    std::string path_;
    bool kept_ = false;
};

// Packs the two rule directories of the new work tree into a new archive
// beside the backup, in the directory archive opened (opened here when it is
// not yet). tar writes the archive to its standard output, a file opened
// here in the output directory without a name (or, where the file system has
// no unnamed files, under an exclusively created hidden name). Once tar has
// succeeded the file gets the permission bits mode & 0666, is synced, and is
// linked under "<directory>/<id>.tar.gz" with a fresh identifier: an existing
// name is never replaced (a taken name means drawing another identifier), and
// the directory is synced before this returns true. On failure nothing is
// left in the directory, archive holds no path, and a Pack problem is added
// unless the conversion was interrupted.
bool packArchive(const std::string& backupPath, mode_t mode, OutputArchive& archive,
                 Problems& problems);

// Eight characters drawn from digits, capital and small letters.
std::string generateID();

// The directory part of the backup path, where the output archive goes:
// Boost's parent_path, with "." for a bare file name.
std::string outputDirectory(const std::string& backupPath);
