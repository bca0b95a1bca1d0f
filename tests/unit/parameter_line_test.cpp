// Splitting of one legacy parameter line into key and cleaned value, and
// where a cleaned value is kept.
#include "parameter_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

struct LineCase {
    std::string line;
    std::string valueBefore; // what the caller's value string holds on entry
    std::string key;
    std::string value;
};

TEST(GetParameterValue, SplitsAtFirstSpaceAndCleansValueByKey) {
    const std::vector<LineCase> cases = {
        {"id 42", "", "id", "42"},
        {"id  42", "", "id", "42"},
        {"local_addrs 10.0.0.1, 10.0.0.2", "", "local_addrs", "10.0.0.1,10.0.0.2"},
        {"message   Allow web  ", "", "message", "Allow web"},
        {"schedule Mon 08:00 - Fri 18:00 ", "", "schedule", "Mon 08:00 - Fri 18:00"},
        {"message ", "old", "message", ""},
        {"schedule  \t ", "old", "schedule", ""},
        // Without a space the value string is left as the caller passed it.
        {"message", "old", "message", "old"},
        {"enable", "", "enable", ""},
        {"", "old", "", "old"},
        {" id 42", "", "", "id42"},
        {"id\t42", "old", "id\t42", "old"},
        {"id=42 x", "", "id=42", "x"},
        {"#comment x y", "", "#comment", "xy"},
        // Only spaces are removed from ordinary values; tabs and CRs stay.
        {"proto tcp\r", "", "proto", "tcp\r"},
        {"content a\tb c", "", "content", "a\tbc"},
        {"access a b c", "", "access", "abc"},
        // message and schedule are trimmed of all six C-locale white space
        // characters at both ends, inner ones kept.
        {"message hi\r", "", "message", "hi"},
        {"message \t\v\f\r\n x \t y \t\r", "", "message", "x \t y"},
        {"Message a b", "", "Message", "ab"},
        {"messages a b", "", "messages", "ab"},
        // Bytes of 0x80 and above are never white space.
        {"message \240caf\303\251 ok\240", "", "message", "\240caf\303\251 ok\240"},
        {"exefile C:\\Program Files\\a b.exe", "", "exefile", "C:\\ProgramFiles\\ab.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line [" + c.line + "]");
        std::string key = "stale";
        std::string value = c.valueBefore;
        getParameterValue(&key, &value, c.line);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
    }
}

TEST(GetParameterValue, NullPointerLeavesTheOtherStringAlone) {
    std::string key = "key";
    std::string value = "value";
    getParameterValue(nullptr, &value, "id 42");
    EXPECT_EQ(value, "value");
    getParameterValue(&key, nullptr, "id 42");
    EXPECT_EQ(key, "key");
}

TEST(SplitParameterLine, SplitsAtTheFirstSpaceIntoViewsOfTheLine) {
    struct Case {
        std::string line;
        bool split;
        std::string key;
        std::string rawValue; // unchanged when there is no space
    };
    const std::vector<Case> cases = {
        {"id 42", true, "id", "42"},
        {"message  a b ", true, "message", " a b "},
        {"id ", true, "id", ""},
        {" id", true, "", "id"},
        {"enable", false, "enable", "untouched"},
        {"", false, "", "untouched"},
        {"id\t42", false, "id\t42", "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line [" + c.line + "]");
        std::string_view key = "stale";
        std::string_view rawValue = "untouched";
        EXPECT_EQ(splitParameterLine(c.line, key, rawValue), c.split);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(rawValue, c.rawValue);
        // Key and value view the line itself.
        EXPECT_EQ(key.data(), c.line.data());
        if (c.split) {
            EXPECT_EQ(rawValue.data(), c.line.data() + c.key.size() + 1);
        }
    }
}

// A value that loses spaces is written to the spare room; every other
// cleaned value, a trimmed message or schedule among them, is a part of the
// raw value and leaves the spare room alone.
TEST(CleanParameterValue, OnlyAValueThatLosesSpacesIsWrittenToTheSpareRoom) {
    struct Case {
        std::string key;
        std::string rawValue;
        std::string cleaned;
        bool inSpare;
    };
    const std::vector<Case> cases = {
        {"id", "42", "42", false},
        {"id", "", "", false},
        {"proto", "tcp\r", "tcp\r", false},
        {"id", " 4 2 ", "42", true},
        {"local_addrs", "10.0.0.1, 10.0.0.2", "10.0.0.1,10.0.0.2", true},
        {"content", "   ", "", true},
        {"message", "  Allow  web \t", "Allow  web", false},
        {"schedule", "Mon - Fri", "Mon - Fri", false},
        {"message", " \r\n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " [" + c.rawValue + "]");
        std::string spare(c.rawValue.size(), '#');
        const std::string_view cleaned = cleanParameterValue(c.key, c.rawValue, spare.data());
        EXPECT_EQ(cleaned, c.cleaned);
        if (c.inSpare) {
            EXPECT_EQ(cleaned.data(), spare.data());
        } else {
            EXPECT_GE(cleaned.data(), c.rawValue.data());
            EXPECT_LE(cleaned.data() + cleaned.size(), c.rawValue.data() + c.rawValue.size());
            EXPECT_EQ(spare, std::string(c.rawValue.size(), '#'));
        }
    }
}

} // namespace
