// Numeric value tests and conversions of legacy values.
#pragma once

#include <string_view>

// True for the white space of the classic C locale, which the program never
// changes: space, tab, line feed, vertical tab, form feed, carriage return.
bool isCSpace(char c);

// True for a non-empty string of ASCII digits only.
bool isDigit(std::string_view text);

// A non-empty all-digits text within the int range; -1 for a null or empty
// text, 0 for anything else. The flag, when given, tells success.
int strToInt(const char* text, bool* ok = nullptr);

// The unsigned number at the start of the first word of the text. The flag,
// when given, tells success.
unsigned long strToULong(const char* text, bool* ok = nullptr);
