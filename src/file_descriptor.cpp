/*
 * Closes the held descriptor; close() releases it first, so it is never closed twice.
 */
#include "file_descriptor.h"

#include <unistd.h>

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool FileDescriptor::close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}
