// Numeric value tests and conversions used for legacy ids, orders, ICMP
// numbers and protocol numbers.
#include "numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Shows a C string in a failure message, null included, with its control
// characters spelled out.
std::string show(const char* text) {
    // A null pointer gets its own marker instead of quotes, so a null case is told apart from the
    // empty string in the trace.
    if (text == nullptr) {
        return "(null)";
    }
    // Only the five control characters other than the space are escaped; every other byte,
    // non-ASCII and other control bytes included, is appended raw. For example, "a\tb" shows as
    // "a\tb" with the tab written as backslash and t, inside quotes.
    std::string shown = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '\t':
            shown += "\\t";
            break;
        case '\n':
            shown += "\\n";
            break;
        case '\v':
            shown += "\\v";
            break;
        case '\f':
            shown += "\\f";
            break;
        case '\r':
            shown += "\\r";
            break;
        default:
            shown += *c;
        }
    }
    return shown + "\"";
}

// Exactly the six white space characters of the classic C locale; no byte
// of 0x80 and above, whatever the process's locale.
TEST(IsCSpace, AcceptsTheSixWhiteSpaceCharactersOfTheCLocaleOnly) {
    const std::string spaces = " \t\n\v\f\r";
    // All 256 byte values are tried. The cast makes bytes 0x80 to 0xFF negative where char is
    // signed, so those values are covered too.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        EXPECT_EQ(isCSpace(c), spaces.find(c) != std::string::npos) << "byte " << byte;
    }
}

TEST(IsDigit, AcceptsOnlyNonEmptyAsciiDigitStrings) {
    struct Case {
        std::string text;
        bool expected;
    };
    // The twenty-six nines pass, so isDigit checks characters only, not range. The last case is
    // the three bytes '1', NUL, '2'; false there shows the whole std::string is checked, not only
    // the part up to the first NUL.
    const std::vector<Case> cases = {
        {"", false},
        {"0", true},
        {"007", true},
        {"0123456789", true},
        {"99999999999999999999999999", true},
        {"-1", false},
        {"+1", false},
        {"1.5", false},
        {" 1", false},
        {"1 ", false},
        {"12a", false},
        {"/", false}, // the bytes next to '0' and '9'
        {":", false},
        {"\xd9\xa3", false}, // a non-ASCII digit in UTF-8
        {std::string("1\0"
                     "2",
                     3),
         false},
    };
    for (const auto& c : cases) {
        // show stops at the first NUL, so the embedded-NUL case would trace as "1"; the length is
        // appended to tell it apart.
        SCOPED_TRACE(show(c.text.c_str()) + " length " + std::to_string(c.text.size()));
        EXPECT_EQ(isDigit(c.text), c.expected);
    }
}

struct IntCase {
    const char* text;
    int result;
    bool ok;
};

TEST(StrToInt, ConvertsDigitStringsWithinIntRangeOnly) {
    // Null and empty input return -1, while every other failure returns 0. Leading zeros are
    // accepted even past ten digits when the value fits. "4294967297" is 2^32 + 1, which would
    // read as 1 if the value wrapped at 32 bits.
    const std::vector<IntCase> cases = {
        {nullptr, -1, false},
        {"", -1, false},
        {"12", 12, true},
        {"0", 0, true},
        {"007", 7, true},
        {"8", 8, true},
        {"abc", 0, false},
        {"-5", 0, false},
        {"-1", 0, false},
        {"+3", 0, false},
        {" 12", 0, false},
        {"12 ", 0, false},
        {"1.5", 0, false},
        {"2147483647", INT_MAX, true},
        {"00000000002147483647", INT_MAX, true},
        {"2147483648", 0, false},
        {"4294967297", 0, false}, // 2^32 + 1 must not wrap to 1
        {"99999999999999999999", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.text));
        // The flag is cleared on entry, whatever the caller left in it.
        for (const bool before : {true, false}) {
            // Starting from both true and false proves that the flag is written on every path, on
            // success and on failure.
            bool ok = before;
            EXPECT_EQ(strToInt(c.text, &ok), c.result);
            EXPECT_EQ(ok, c.ok);
        }
        // The call without a flag must give the same result as the one with it.
        EXPECT_EQ(strToInt(c.text), c.result);
    }
}

struct ULongCase {
    const char* text;
    unsigned long result;
    bool ok;
};

TEST(StrToULong, ReadsTheNumberAtTheStartOfTheFirstWord) {
    // Leading white space is skipped and reading stops at the first non-digit, so "0x10" reads
    // only its "0". A minus sign fails even on "-0", and a "+" not followed by a digit fails. The
    // maximum cases assume a 64-bit unsigned long; one past it, or ten times it, fails instead of
    // wrapping.
    const std::vector<ULongCase> cases = {
        {nullptr, 0, false},
        {"", 0, false},
        {"   ", 0, false},
        {" \t\n\v\f\r", 0, false},
        {"42", 42, true},
        {"  42  ", 42, true},
        {"\t\n7\r", 7, true},
        {"42 17", 42, true},
        {"42abc", 42, true},
        {"42,43", 42, true},
        {"12abc", 12, true},
        {"+42", 42, true},
        {"007", 7, true},
        {"0", 0, true},
        {"0x10", 0, true},
        {"-42", 0, false},
        {"-0", 0, false},
        {" -1", 0, false},
        {"abc", 0, false},
        {"abc 42", 0, false}, // only the first word counts
        {"+", 0, false},
        {"+ 5", 0, false},
        {"+-1", 0, false},
        {"18446744073709551615", ULONG_MAX, true},
        {"000000000018446744073709551615", ULONG_MAX, true},
        {"18446744073709551615x", ULONG_MAX, true},
        {"18446744073709551616", 0, false},
        {"18446744073709551620", 0, false},
        {"184467440737095516150", 0, false},
        {"99999999999999999999999", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.text));
        // As for strToInt, both starting values of the flag must end in the same outcome.
        for (const bool before : {true, false}) {
            bool ok = before;
            EXPECT_EQ(strToULong(c.text, &ok), c.result);
            EXPECT_EQ(ok, c.ok);
        }
        EXPECT_EQ(strToULong(c.text), c.result);
    }
}

} // namespace
