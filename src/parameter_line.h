// The syntax of one line of a legacy rule file: "key value", the value
// cleaned of spaces.
#pragma once

#include <string>
#include <string_view>

// Splits one legacy parameter line into key and cleaned value. A line without
// a space sets the key to the whole line and leaves the value untouched.
void getParameterValue(std::string* key, std::string* value, std::string line);

// The parts of one legacy parameter line that getParameterValue is built on,
// for readers that work on views into their own buffer. False for a line
// without a space: the whole line is then the key.
inline bool splitParameterLine(std::string_view line, std::string_view& key,
                               std::string_view& rawValue) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        key = line;
        return false;
    }
    key = line.substr(0, space);
    rawValue = line.substr(space + 1);
    return true;
}

// Cleans the raw value of the key: "message" and "schedule" lose the white
// space around them, every other key every space. A value that changes by
// losing spaces is written to spare, room for as many bytes as the raw
// value that does not overlap it; any other cleaned value is a part of the
// raw value.
// Runs on the side thread that reads the network flow file too; it keeps no
// state.
std::string_view cleanParameterValue(std::string_view key, std::string_view rawValue, char* spare);
