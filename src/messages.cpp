/*
 * Writes the converter's message lines to standard output and escapes outside text for them.
 * protectStandardDescriptors works on raw descriptors before anything else is opened. printMessage
 * flushes the C library's buffer for stdout and then writes with raw write calls, so its lines
 * stay in order with any earlier stdio output. messagePath and messageValue only build strings.
 */
#include "messages.h"

#include "interrupt.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

void protectStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // A descriptor is replaced only when fcntl fails with EBADF, that is, when it is closed;
        // an open descriptor or any other error is left alone.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        const char* stand = fd == STDOUT_FILENO ? "/dev/full" : "/dev/null";
        const int opened = ::open(stand, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool printMessage(const std::string& text) {
    std::fflush(stdout);
    const std::string line = text + '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        size_t chunk = left;
        // Once interrupted, each chunk is at most PIPE_BUF bytes and is written only if a
        // zero-timeout poll reports room, so a stalled reader makes the message fail instead of
        // blocking.
        if (interruptSignal() != 0) {
            // Poll reports a pipe writable when PIPE_BUF bytes fit, so a
            // chunk of that size does not block.
            struct pollfd out {
                STDOUT_FILENO, POLLOUT, 0
            };
            if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) {
                return false;
            }
            chunk = std::min<size_t>(left, PIPE_BUF);
        }
        const ssize_t written = ::write(STDOUT_FILENO, data, chunk);
        // EINTR retries the same bytes; with an interrupt recorded, the next pass polls again
        // first.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written also counts as failure, so the loop cannot spin without progress.
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

std::string messagePath(std::string_view path) {
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            escaped += "\\x";
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string messageValue(std::string_view value) {
    // The cut comes before escaping, so a 300-byte value keeps its first 256 bytes plus "...", and
    // the escaped text may still be longer than 256.
    constexpr size_t longest = 256;
    if (value.size() <= longest) {
        return messagePath(value);
    }
    return messagePath(value.substr(0, longest)) + "...";
}
