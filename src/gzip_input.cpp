#include "gzip_input.h"

#include "interrupt.h"

#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <unistd.h>

namespace {

// The size of each read of compressed input and of each decompressed block.
constexpr size_t inputSize = 1 << 20;
constexpr size_t outputSize = 1 << 20;

// Starts the decompression of a gzip member at the input left.
void startMember(inflate_state& state) {
    uint8_t* const next = state.next_in;
    const uint32_t available = state.avail_in;
    isal_inflate_reset(&state);
    state.crc_flag = ISAL_GZIP;
    state.next_in = next;
    state.avail_in = available;
}

} // namespace

GzipInput::GzipInput(int fd)
    : fd_(fd), state_(new inflate_state()), input_(new unsigned char[inputSize]),
      output_(new unsigned char[outputSize]) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP;
    state_->next_in = input_.get();
    state_->avail_in = 0;
}

GzipInput::~GzipInput() = default;

bool GzipInput::fill() {
    if (inputEnded_) {
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, input_.get(), inputSize);
        if (got < 0 && errno == EINTR && interruptSignal() == 0) {
            continue;
        }
        if (got < 0) {
            error_ = "the backup cannot be read";
            return false;
        }
        if (got == 0) {
            inputEnded_ = true;
            return false;
        }
        state_->next_in = input_.get();
        state_->avail_in = static_cast<uint32_t>(got);
        return true;
    }
}

bool GzipInput::startsMember() {
    inflate_state& state = *state_;
    if (state.avail_in == 1) {
        // The first magic byte ends a block of input: it goes to the front,
        // and more input follows it.
        input_[0] = *state.next_in;
        ssize_t got = 0;
        do {
            got = ::read(fd_, input_.get() + 1, inputSize - 1);
        } while (got < 0 && errno == EINTR && interruptSignal() == 0);
        if (got < 0) {
            error_ = "the backup cannot be read";
            return false;
        }
        inputEnded_ = got == 0;
        state.next_in = input_.get();
        state.avail_in = static_cast<uint32_t>(got + 1);
    }
    return state.avail_in >= 2 && state.next_in[0] == 0x1f && state.next_in[1] == 0x8b;
}

bool GzipInput::onlyZerosLeft() {
    inflate_state& state = *state_;
    do {
        for (uint32_t i = 0; i < state.avail_in; ++i) {
            if (state.next_in[i] != 0) {
                return false;
            }
        }
        state.avail_in = 0;
    } while (fill());
    return error_.empty();
}

ssize_t GzipInput::read(const void** block) {
    inflate_state& state = *state_;
    *block = output_.get();
    while (!finished_) {
        if (state.avail_in == 0 && !fill()) {
            if (!error_.empty()) {
                return -1;
            }
            // The input ended: only right after a whole member is that the
            // end of the stream.
            if (state.block_state != ISAL_BLOCK_FINISH) {
                error_ = "the backup is truncated";
                return -1;
            }
            finished_ = true;
            break;
        }
        if (state.block_state == ISAL_BLOCK_FINISH) {
            // More input after a whole member: another member when it starts
            // with gzip's two magic bytes; zeros to the end are padding, as
            // gzip takes them; anything else is an error.
            if (!startsMember()) {
                if (error_.empty() && onlyZerosLeft()) {
                    finished_ = true;
                    break;
                }
                if (error_.empty()) {
                    error_ = "the backup has data after its end";
                }
                return -1;
            }
            startMember(state);
        }
        state.next_out = output_.get();
        state.avail_out = static_cast<uint32_t>(outputSize);
        const int result = isal_inflate(&state);
        if (result < 0) {
            error_ = result == ISAL_INCORRECT_CHECKSUM ? "the backup's checksum is wrong"
                                                       : "the backup is not gzip-compressed data";
            return -1;
        }
        const size_t produced = outputSize - state.avail_out;
        if (produced > 0) {
            return static_cast<ssize_t>(produced);
        }
    }
    return 0;
}
