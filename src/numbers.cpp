/*
 * Parses legacy numbers. strToInt accepts only a whole digit string; strToULong skips leading C
 * white space and stops at the first non-digit. Both clear the flag first and set it only on
 * success.
 */
#include "numbers.h"

#include <climits>

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

int strToInt(const char* text, bool* ok) {
    if (ok != nullptr) {
        *ok = false;
    }
    // -1 tells null or empty text apart from every other failure, which returns 0.
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    if (!isDigit(text)) {
        return 0;
    }
    long long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        value = value * 10 + (*c - '0');
        // A long long holds INT_MAX*10+9, so checking after each digit is enough: "2147483648"
        // reaches 2147483648 and returns 0.
        if (value > INT_MAX) {
            return 0;
        }
    }
    if (ok != nullptr) {
        *ok = true;
    }
    return static_cast<int>(value);
}

unsigned long strToULong(const char* text, bool* ok) {
    if (ok != nullptr) {
        *ok = false;
    }
    if (text == nullptr) {
        return 0;
    }
    // Only the first word counts; an optional plus sign, then the digits at
    // its start. Anything after the digits is ignored.
    const char* c = text;
    while (*c != '\0' && isCSpace(*c)) {
        ++c;
    }
    if (*c == '+') {
        ++c;
    }
    // " +42abc" yields 42 with the flag set; "+" alone or "-1" yields 0 with the flag clear.
    if (*c < '0' || *c > '9') {
        return 0;
    }
    unsigned long value = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const unsigned long digit = static_cast<unsigned long>(*c - '0');
        // value*10+digit exceeds ULONG_MAX exactly when value > (ULONG_MAX-digit)/10, so the test
        // runs before the multiplication can wrap.
        if (value > (ULONG_MAX - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    if (ok != nullptr) {
        *ok = true;
    }
    return value;
}
