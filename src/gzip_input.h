// Reading a gzip-compressed stream, decompressed with ISA-L.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

struct inflate_state;

// Decompresses the gzip stream read from a descriptor, a block at a time:
// one member after another, each header and trailer checked (its CRC and
// size), as gzip does. Anything that is not a whole gzip stream (not gzip at
// all, a damaged or truncated member, bytes after the last member that
// neither start another one nor are zeros of padding) is an error. An interrupting signal ends a
// read that waits.
class GzipInput {
  public:
    explicit GzipInput(int fd);
    ~GzipInput();
    GzipInput(const GzipInput&) = delete;
    GzipInput& operator=(const GzipInput&) = delete;

    // The next decompressed bytes: their number, with block pointing at
    // them until the next call; 0 at the end of the stream; -1 on an error,
    // which error() then tells.
    ssize_t read(const void** block);

    const std::string& error() const { return error_; }

  private:
    // Reads more compressed input; false at its end or on an error.
    bool fill();
    // True when the input left starts with gzip's magic bytes.
    bool startsMember();
    // Reads the input to its end; true when it held only zeros.
    bool onlyZerosLeft();

    int fd_;
    std::unique_ptr<inflate_state> state_;
    std::unique_ptr<unsigned char[]> input_;
    std::unique_ptr<unsigned char[]> output_;
    bool inputEnded_ = false;
    bool finished_ = false; // the stream ended after a whole member
    std::string error_;
};
