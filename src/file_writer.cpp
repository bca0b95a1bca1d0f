/*
 * Opens the rule file for appending, forces the rule file mode, and writes the buffer out whole,
 * remembering any failed or short write until close() reports it.
 */
#include "file_writer.h"

#include "paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileWriter::FileWriter(const std::string& path)
    : path_(path),
      fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, ruleFileMode)) {
    // The file-creation mask may have narrowed the mode of a new file.
    struct stat status {};
    // A new file may have been narrowed by the creation mask; a failed fchmod drops the
    // descriptor, so isOpen() turns false.
    if (fd_.valid() && ::fstat(fd_.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & 07777) != ruleFileMode && ::fchmod(fd_.get(), ruleFileMode) != 0) {
        fd_.reset();
    }
    buffer_.reserve(capacity);
}

bool FileWriter::close(Problems& problems) {
    flush();
    if (!fd_.close() || failed_) {
        problems.push_back(Problem(ProblemCode::WriteFile).inFile(path_));
        return false;
    }
    return true;
}

void FileWriter::flush() {
    const char* data = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0 && !failed_) {
        const ssize_t written = ::write(fd_.get(), data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes would loop forever, so it counts as a failure like an error.
        if (written <= 0) {
            failed_ = true;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // The buffer is emptied even after a failure; failed_ keeps the loss for close().
    buffer_.clear();
}
