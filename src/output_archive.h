// The output archive: packing the new rule directories into a new archive
// beside the backup, through the system tar and ISA-L's igzip, and naming
// it.
#pragma once

#include "backup.h"
#include "problem.h"

#include <string>
#include <sys/stat.h>

// The output archive of one conversion, once it is published under its final
// name in the backup's directory. Unless keep() is called, the destructor
// removes it again: a conversion that fails after packing leaves no archive
// behind. The Backup it was packed for must outlive it.
class OutputArchive {
  public:
    OutputArchive() = default;
    ~OutputArchive();
    OutputArchive(const OutputArchive&) = delete;
    OutputArchive& operator=(const OutputArchive&) = delete;

    // The archive's path, "<directory>/<id>.tar.gz"; empty while none is
    // published.
    const std::string& path() const { return path_; }
    // The archive stays when this object goes.
    void keep() { kept_ = true; }
    // Removes a published archive that is not kept; the destructor does the
    // same.
    void discard();

  private:
    friend bool packArchive(const Backup&, const struct stat&, OutputArchive&, Problems&);
    int directoryFd_ = -1; // the backup's directory, where the archive is
    std::string name_;     // the archive's name there, once published
    std::string path_;
    bool kept_ = false;
};

// Packs the two rule directories of the new work tree into a new archive in
// the backup's open directory, a tar archive compressed by igzip at level 3
// (standard gzip). tar writes the archive to its standard output, a file opened here in that
// directory without a name (or, where the file system has no unnamed files, under an exclusively
// created hidden name), for its owner alone and without any ACL entry. Once tar has succeeded the
// file gets the backup's group and its read and write bits without write for group or others (no
// group bits when the group cannot be given), is synced, and is linked under
// "<directory>/<id>.tar.gz" with a fresh identifier: an existing name is
// never replaced (a taken name means drawing another identifier), and the
// directory is synced before this returns true. On failure nothing is left
// in the directory, archive holds no path, and a Pack problem is added
// unless the conversion was interrupted.
bool packArchive(const Backup& backup, const struct stat& backupStatus, OutputArchive& archive,
                 Problems& problems);

// Eight characters drawn from digits, capital and small letters.
std::string generateID();
