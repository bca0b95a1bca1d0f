// The converter's own output: writing message lines to standard output, and
// quoting paths and values so that no byte of a backup can add a line or
// steer the terminal.
#pragma once

#include <string>
#include <string_view>

// Makes sure that descriptors 0, 1 and 2 are open before anything else is
// opened, so that no file the converter opens can take their place and
// receive its messages. A closed standard output is replaced by /dev/full:
// every message then fails, as it does on a full device.
void protectStandardDescriptors();

// Writes one message line to standard output, after anything the C
// library still buffers there, so that messages keep their order. False when
// the line could not be written whole (standard output closed, full, or a
// pipe nobody reads). Once an interrupting signal was recorded, a message
// never waits for a reader: what cannot be written at once is dropped, so
// that the conversion still ends at once. Called on the main thread only.
bool printMessage(const std::string& text);

// A path as a message quotes it: the bytes 0x00 to 0x1F and 0x7F are written
// as \t, \n, \r or \xHH (two lower-case hex digits), a backslash as \\;
// all other bytes, 0x80 and above among them, pass unchanged.
std::string messagePath(std::string_view path);

// A value as a message quotes it: cut to its first 256 bytes followed by
// "..." when longer, then escaped like a path.
std::string messageValue(std::string_view value);
