// Writing a new rule file through a buffer, with every failure noticed.
#pragma once

#include "file_descriptor.h"
#include "problem.h"

#include <string>

// Appends text to a file through a buffer of its own and tells whether every
// byte reached the file and the file was closed cleanly. The file gets the
// rule file mode whatever the file-creation mask.
class FileWriter {
  public:
    explicit FileWriter(const std::string& path);
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool isOpen() const { return fd_.valid(); }

    // The text not yet written to the file. It is written out only by
    // lineEnded() and close(), never in the middle of a line: whatever was
    // appended since the last lineEnded() is still here, and may be cut.
    std::string& pending() { return buffer_; }

    // Tells that the pending text ends with a whole line (or block of
    // lines); it is written out here once enough has gathered.
    void lineEnded() {
        if (buffer_.size() >= capacity) {
            flush();
        }
    }

    // Writes what is left and closes the file. False, with a WriteFile
    // problem naming the file, when anything was lost.
    bool close(Problems& problems);

  private:
    static constexpr size_t capacity = 1 << 20;

    void flush();

    std::string path_;
    FileDescriptor fd_;
    std::string buffer_;
    bool failed_ = false;
};
