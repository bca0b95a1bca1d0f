// What went wrong, as a value. Every function below the conversion driver
// that can fail returns bool and appends what went wrong to a Problems list;
// it prints nothing. The driver renders the list (report.h), once, in the
// order the problems arose. A failure that appends no problem is an
// interruption: interruptSignal() then tells the signal, and nothing more is
// said about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One kind of message each.
enum class ProblemCode : uint8_t {
    InsideWorkRoot,   // the backup, or its archive's directory, is in the work root
    LockBusy,         // another conversion holds the lock
    WorkDirectory,    // a work directory could not be prepared (reason)
    Unpack,           // tar could not extract the backup
    OpenLegacyFile,   // a legacy rule file is missing or not a regular file
    TooLarge,         // a legacy rule file is over the size limit (size)
    ReadLegacyFile,   // a legacy rule file could not be read to its end
    InvalidValue,     // a legacy value was rejected (file, line, key, value)
    ConvertedAlready, // no legacy file, but a unified rule file (file)
    InvalidDirection, // a network flow rule's direction word (value, rule)
    UnknownProtocol,  // a protocol without a Suricata form (value, rule)
    UnwritableValue,  // a value cfg.rules cannot carry (key, value, rule)
    OpenUnifiedFile,  // cfgRule could not be created (file)
    OpenSuricataFile, // cfg.rules could not be created (file)
    WriteFile,        // a new rule file could not be written completely (file)
    Pack,             // tar could not write the output archive
    OutOfMemory,      // the conversion ran out of memory
    NotEnoughMemory,  // a legacy file's rules would not fit in memory (file, size: rules)
    NotEnoughSpace,   // the new rule files would not fit (file: directory, size, available)
    RemoveWorkRoot,   // the work root could not be removed (reason)
};

// The kind of rule a problem names.
enum class RuleKind : uint8_t {
    System,      // a rule of the legacy system rule file
    NetworkFlow, // a rule of the legacy network flow rule file
    Unified,     // a rule of the unified list, by its new id
};

// One problem and everything its message names. Fields a message does not
// name stay empty. A value is kept to its first valueLimit bytes, as every
// message quotes it; valueCut then tells that more followed. The small
// fields come first and share one word: a conversion may hold a problem for
// each of millions of rules.
struct Problem {
    static constexpr size_t valueLimit = 256;

    ProblemCode code;
    bool valueCut = false;             // the value was longer
    std::optional<RuleKind> ruleKind;  // the kind of rule that id belongs to
    std::optional<std::string> file;   // the path named
    std::optional<uint64_t> line;      // the line of the file, from 1
    std::optional<std::string> key;    // the legacy key
    std::optional<std::string> value;  // the value, kept to valueLimit bytes
    std::optional<uint64_t> rule;      // the rule's id
    std::optional<std::string> reason; // the system's reason, as text
    std::optional<uint64_t> size;      // a file's size in bytes, or a list's in rules
    std::optional<uint64_t> available; // the bytes there were room for, when too few

    explicit Problem(ProblemCode problemCode) : code(problemCode) {}

    // Builders, so that a problem reads as what it names.
    Problem& inFile(std::string_view path);
    Problem& atLine(uint64_t number);
    Problem& withKey(std::string_view text);
    Problem& withValue(std::string_view text);
    Problem& ofRule(RuleKind kind, uint64_t id);
    Problem& because(std::string_view text);
    // The reason is the system's text for the error number.
    Problem& becauseOfError(int error);
    Problem& ofSize(uint64_t bytes);
    Problem& withAvailable(uint64_t bytes);
};

using Problems = std::vector<Problem>;
