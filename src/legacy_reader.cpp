#include "legacy_reader.h"

#include "huge_pages.h"
#include "interrupt.h"
#include "legacy_file.h"
#include "legacy_keys.h"
#include "merge.h"
#include "numbers.h"
#include "parameter_line.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace {

// What a scan of a legacy file's content tells before its records are built.
struct ContentScan {
    size_t blocks = 0;     // runs of non-empty lines: each stores one rule at most
    bool holdsNul = false; // a NUL byte is somewhere in it
};

// Scans the content a few megabytes at a time, and checks for an
// interrupting signal between them; false when one came. A line is empty as
// the reader sees it: with nothing before its line feed but a CR.
bool scanContent(const char* data, size_t size, ContentScan& scan) {
    constexpr size_t chunkSize = 4 << 20;
    const char* const end = data + size;
    const char* line = data;
    bool inBlock = false;
    const auto lineEnds = [&](const char* lineEnd) {
        const bool empty = lineEnd == line || (lineEnd - line == 1 && line[0] == '\r');
        scan.blocks += !empty && !inBlock;
        inBlock = !empty;
    };
    for (const char* chunk = data; chunk != end;) {
        if (interruptSignal() != 0) {
            return false;
        }
        const size_t length = std::min(chunkSize, static_cast<size_t>(end - chunk));
        scan.holdsNul = scan.holdsNul || std::memchr(chunk, '\0', length) != nullptr;
        const char* const chunkEnd = chunk + length;
        // A line may start in an earlier chunk: only its feed is searched for here.
        for (const char* feed = static_cast<const char*>(std::memchr(chunk, '\n', length));
             feed != nullptr;
             feed = static_cast<const char*>(std::memchr(feed + 1, '\n', chunkEnd - feed - 1))) {
            lineEnds(feed);
            line = feed + 1;
        }
        chunk = chunkEnd;
    }
    // A last line without a line feed counts all the same.
    if (line != end) {
        lineEnds(end);
    }
    return true;
}

// Calls parse with the text as a C string: a copy on the stack when the text
// is short, as a number is, else a copy in longCopy.
template <typename Parse>
auto withCString(std::string_view text, std::string& longCopy, Parse parse) {
    char copy[32];
    if (text.size() < sizeof copy) {
        text.copy(copy, text.size());
        copy[text.size()] = '\0';
        return parse(copy);
    }
    longCopy.assign(text);
    return parse(longCopy.c_str());
}

// Cleans the raw value of the key and sets the field from it: a value that
// changes by losing spaces is written to spare, which then moves past it. A
// text field views the cleaned value, a flag is true for exactly
// "true", a number is parsed. False when a number is rejected or the value
// holds a NUL byte; value then holds the cleaned value, for the message. The
// value is searched for a NUL only when the file holds one (mayHoldNul). A
// NUL byte ends a C string early: "8", a NUL and junk would read as 8, and
// the byte would reach both rule files.
template <typename Record>
bool setField(Record& record, const FieldRef<Record>& field, std::string_view key,
              std::string_view rawValue, char*& spare, bool mayHoldNul, std::string& value) {
    const std::string_view cleaned = cleanParameterValue(key, rawValue, spare);
    if (cleaned.data() == spare) {
        spare += cleaned.size();
    }
    const auto reject = [&value, cleaned] {
        value.assign(cleaned);
        return false;
    };
    if (mayHoldNul && cleaned.find('\0') != std::string_view::npos) {
        return reject();
    }
    if (auto text = std::get_if<std::string_view Record::*>(&field)) {
        record.*(*text) = cleaned;
        return true;
    }
    if (auto flag = std::get_if<bool Record::*>(&field)) {
        record.*(*flag) = cleaned == "true";
        return true;
    }
    bool ok = false;
    if (auto number = std::get_if<uint64_t Record::*>(&field)) {
        record.*(*number) =
            withCString(cleaned, value, [&ok](const char* text) { return strToULong(text, &ok); });
        return ok || reject();
    }
    // ICMP type and code: empty and -1 both mean none.
    auto icmpNumber = std::get<int32_t Record::*>(field);
    if (cleaned.empty() || cleaned == "-1") {
        record.*icmpNumber = -1;
        return true;
    }
    record.*icmpNumber =
        withCString(cleaned, value, [&ok](const char* text) { return strToInt(text, &ok); });
    return ok || reject();
}

// Reads a legacy rule file of key/value blocks, each ended by an empty line
// or by the end of the file. Every block starts from the record's starting
// values; a block without any known key stores nothing. The file is held
// whole in text, and the records view it; a value that cleaning changes is
// written to a buffer of text of its own.
template <typename Record>
bool readRuleFile(const std::string& path, const std::string& root, const KeyTable<Record>& keys,
                  std::vector<Record>& rules, RuleText& text, Problems& problems, bool* missing,
                  MemoryBudget* givenBudget) {
    rules.clear();
    std::optional<MemoryBudget> ownBudget;
    if (givenBudget == nullptr) {
        ownBudget.emplace(availableMemory());
    }
    MemoryBudget& budget = givenBudget != nullptr ? *givenBudget : *ownBudget;
    LegacyFile file = openLegacyFile(path, root);
    if (missing != nullptr) {
        *missing = file.missing;
    }
    const auto fail = [&problems, &path](ProblemCode code) -> Problem& {
        problems.push_back(Problem(code).inFile(path));
        return problems.back();
    };
    // The size is checked before anything is read: a small backup can carry
    // a huge sparse file.
    struct stat status {};
    if (!file.fd.valid() || ::fstat(file.fd.get(), &status) != 0) {
        fail(ProblemCode::OpenLegacyFile);
        return false;
    }
    const auto refuseSize = [&fail](unsigned long long size) {
        fail(ProblemCode::TooLarge).ofSize(size);
        return false;
    };
    if (static_cast<unsigned long long>(status.st_size) > largestLegacyFile) {
        return refuseSize(static_cast<unsigned long long>(status.st_size));
    }
    const FileContent content = loadFileContent(file.fd.get(), static_cast<size_t>(status.st_size),
                                                largestLegacyFile, text);
    if (content.tooLarge) {
        return refuseSize(content.size);
    }
    if (content.failed) {
        if (interruptSignal() == 0) {
            fail(ProblemCode::ReadLegacyFile);
        }
        return false;
    }

    ContentScan scan;
    if (!scanContent(content.data, content.size, scan)) {
        return false;
    }
    // Before a record is built, what the rules need is taken from the
    // budget: what the conversion holds for each up to the end of the
    // merge, the cleaned values (no more than the file) and the file's copy
    // when it was read.
    const uint64_t need = static_cast<uint64_t>(scan.blocks) * memoryPerRule(sizeof(Record)) +
                          content.size + (content.mapped ? 0 : content.size);
    if (scan.blocks != 0 && !budget.take(need)) {
        fail(ProblemCode::NotEnoughMemory).ofSize(scan.blocks);
        return false;
    }
    // Every stored record is a block of its own, so the list gets its room
    // at once and never grows by copying.
    rules.reserve(scan.blocks);
    adviseHugePages(rules.data(), rules.capacity() * sizeof(Record));

    const bool mayHoldNul = scan.holdsNul;
    // Cleaned values are never longer than their raw bytes, so room for the
    // whole content holds every value that changes; only what is written
    // there is ever touched.
    char* spare = text.allocate(content.size);

    Record record;
    bool hasKnownKey = false;
    unsigned long lineNumber = 0;
    std::string_view key;
    std::string_view rawValue;
    std::string value;
    const char* const end = content.data + content.size;
    // A last line without a line feed counts all the same.
    for (const char* next = content.data; next != end;) {
        if (interruptSignal() != 0) {
            return false;
        }
        const char* const line = next;
        const char* const feed = static_cast<const char*>(std::memchr(line, '\n', end - line));
        size_t length = static_cast<size_t>((feed == nullptr ? end : feed) - line);
        next = feed == nullptr ? end : feed + 1;
        ++lineNumber;
        // CRLF files read like LF files.
        if (length != 0 && line[length - 1] == '\r') {
            --length;
        }
        if (length == 0) {
            if (hasKnownKey) {
                rules.push_back(record);
                hasKnownKey = false;
            }
            record = Record();
            continue;
        }
        // A line without a space is a key with an empty value.
        rawValue = std::string_view(line + length, 0);
        splitParameterLine(std::string_view(line, length), key, rawValue);
        const FieldRef<Record>* field = keys.find(key);
        if (field == nullptr) {
            continue;
        }
        hasKnownKey = true;
        if (!setField(record, *field, key, rawValue, spare, mayHoldNul, value)) {
            fail(ProblemCode::InvalidValue).atLine(lineNumber).withKey(key).withValue(value);
            return false;
        }
    }
    if (hasKnownKey) {
        rules.push_back(record);
    }
    return true;
}

} // namespace

bool readFileSystemRules(std::vector<SystemRuleInfo>& rules, RuleText& text, Problems& problems,
                         bool* missing, const std::string& path, const std::string& root,
                         MemoryBudget* budget) {
    return readRuleFile(path, root, systemRuleKeys(), rules, text, problems, missing, budget);
}

bool readFileNetworkFlowRules(std::vector<NetworkFlowRuleInfo>& rules, RuleText& text,
                              Problems& problems, bool* missing, const std::string& path,
                              const std::string& root, MemoryBudget* budget) {
    return readRuleFile(path, root, networkFlowRuleKeys(), rules, text, problems, missing, budget);
}
