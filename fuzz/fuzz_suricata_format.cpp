// Feeds fuzzed field values to the four Suricata formatters and checks the
// text each appends to the line under construction.
#include "fuzz_support.h"
#include "rule_info.h"
#include "suricata_format.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

// compare clips the compared range to the text's length, so a text shorter than start compares
// unequal instead of throwing.
bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Keeps empty parts: "a,,b" gives "a", "", "b", and an empty text gives one empty part. This
// guarantees that parts[0] exists, which checkSubjects and checkObjects index without testing.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // On the last part end is npos, so end - start is huge and substr takes the rest of the
        // text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// An empty or all-whitespace text has no non-whitespace byte and yields "".
std::string trimmed(const std::string& text) {
    const char* whitespace = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(whitespace);
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(whitespace) - begin + 1);
}

// Runs one formatter on a copy of the line and returns what it appended;
// the line before it must stay as it was.
template <typename Format>
std::string appended(const std::string& line, bool& result, Format format) {
    // Each formatter works on its own copy, so all four start from the same fuzzed line and one's
    // output never feeds the next.
    std::string copy = line;
    result = format(copy);
    fuzz::require(startsWith(copy, line), "a formatter changed the text before its own");
    return copy.substr(line.size());
}

// Address and port lists keep their items in order: as many commas as the
// value has, and the only spaces are those after a separator.
void checkList(const std::string& value, const std::string& text, const char* what) {
    fuzz::require(startsWith(text, " [") && endsWith(text, "]"),
                  std::string(what) + " not bracketed: " + fuzz::show(text));
    fuzz::require(std::count(text.begin(), text.end(), ',') ==
                      std::count(value.begin(), value.end(), ','),
                  std::string(what) + " lost or added items: " + fuzz::show(text));
    // Starts at 1 because text[0] is the leading space of " [" checked above and has no byte
    // before it.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == ' ') {
            fuzz::require(text[i - 1] == ',' || text[i - 1] == ':',
                          std::string(what) + " kept a space: " + fuzz::show(text));
        }
    }
}

void checkSubjects(const RuleInfo& rule, bool result, const std::string& text) {
    const std::string subjects(rule.subjects);
    const std::vector<std::string> parts = split(subjects, ':');
    // Every space is removed from the key, so " us ers :bob" counts as "users"; a value without a
    // colon is never known.
    std::string key = parts[0];
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    const bool known = parts.size() >= 2 && (key == "users" || key == "groups");
    fuzz::require(result == known, "formatSubjects result for " + fuzz::show(subjects));
    if (!result) {
        fuzz::require(text.empty(), "formatSubjects appended text when it failed");
        return;
    }
    // The prefix depends only on protocol being exactly "smb": "users:bob" with protocol "smb"
    // must start with ` smb.user:"`, with any other protocol ` user:"`, and must end with `";`.
    const std::string opener = std::string(rule.protocol == "smb" ? " smb." : " ") +
                               (key == "users" ? "user:\"" : "group:\"");
    fuzz::require(startsWith(text, opener) && endsWith(text, "\";"),
                  "formatSubjects wrote " + fuzz::show(text));
    // Backslashes come in pairs: each one of a name is doubled.
    const std::string body = text.substr(opener.size(), text.size() - opener.size() - 2);
    // run counts consecutive backslashes. The "|" appended to body flushes the final run through
    // the else branch: a body ending in three backslashes reaches it with run 3 and fails.
    size_t run = 0;
    for (const char c : body + "|") {
        if (c == '\\') {
            ++run;
        } else {
            fuzz::require(run % 2 == 0, "formatSubjects left a single backslash");
            run = 0;
        }
    }
}

void checkObjects(const std::string& objects, bool result, const std::string& text) {
    const std::vector<std::string> parts = split(objects, ':');
    // Unlike the subjects key, only surrounding whitespace is removed here, so "sha res:x" is not
    // known.
    const std::string key = trimmed(parts[0]);
    const bool known = parts.size() >= 2 && (key == "shares" || key == "channels");
    fuzz::require(result == known, "formatObjects result for " + fuzz::show(objects));
    if (!result) {
        fuzz::require(text.empty(), "formatObjects appended text when it failed");
        return;
    }
    const std::string opener =
        std::string(key == "shares" ? " smb.share; " : " smb.named_pipe; ") + "pcre:\"/";
    const std::string closer = "/\";";
    fuzz::require(startsWith(text, opener) && endsWith(text, closer),
                  "formatObjects wrote " + fuzz::show(text));
    // The pattern is a valid regular expression that matches every name of
    // the list exactly, whatever characters the names hold. Long patterns are
    // left out: the standard library matches recursively.
    const std::string pattern =
        text.substr(opener.size(), text.size() - opener.size() - closer.size());
    // Patterns over 512 bytes are not compiled or matched.
    if (pattern.size() > 512) {
        return;
    }
    std::regex expression;
    try {
        expression.assign(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        fuzz::require(false, "formatObjects made an invalid pattern " + fuzz::show(pattern));
    }
    // Only the text between the first and second colon is split into names; each name, trimmed,
    // must be matched in full.
    for (const std::string& name : split(parts[1], ',')) {
        fuzz::require(std::regex_match(trimmed(name), expression),
                      fuzz::show(pattern) + " does not match " + fuzz::show(trimmed(name)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    // The line is at most 16 bytes. The protocol is "smb" on a true bool, otherwise up to 8 random
    // bytes, which may also spell "smb".
    const std::string line = provider.ConsumeRandomLengthString(16);
    const std::string protocol =
        provider.ConsumeBool() ? "smb" : provider.ConsumeRandomLengthString(8);
    const std::string subjects = provider.ConsumeRandomLengthString();
    RuleInfo rule;
    rule.protocol = protocol;
    rule.subjects = subjects;
    const std::string objects = provider.ConsumeRandomLengthString();
    const std::string addresses = provider.ConsumeRandomLengthString();
    // Ports take whatever bytes are left, so on short inputs the later fields are often empty.
    const std::string ports = provider.ConsumeRemainingBytesAsString();

    bool result = false;
    std::string text =
        appended(line, result, [&](std::string& l) { return formatIPAddress(addresses, l); });
    // The address and port formatters must succeed for any value, empty ones included.
    fuzz::require(result, "formatIPAddress failed");
    checkList(addresses, text, "addresses");

    text = appended(line, result, [&](std::string& l) { return formatPorts(ports, l); });
    fuzz::require(result, "formatPorts failed");
    checkList(ports, text, "ports");

    // formatSubjects and formatObjects may fail; their checks compare the result with what the
    // value's key predicts and require no text on failure.
    text = appended(line, result, [&](std::string& l) { return formatSubjects(rule, l); });
    checkSubjects(rule, result, text);

    text = appended(line, result, [&](std::string& l) { return formatObjects(objects, l); });
    checkObjects(objects, result, text);
    return 0;
}
