// A conversion's report as one JSON object on one line (JSON Lines), for
// scripts that gather the outcomes of many backups. Every problem's message
// is its text line (problemText), so that both forms of the report say the
// same; the object adds each problem's code word and the facts its message
// names as fields of their own.
#pragma once

#include "problem.h"
#include "report.h"

#include <optional>
#include <string>
#include <string_view>

// What the object says beyond the report: which run it was and how it
// ended.
struct RunEnding {
    std::string_view backup;                 // the backup's path, as given
    bool check = false;                      // a check, else a conversion
    bool completed = false;                  // the conversion completed, or the check passed
    std::optional<std::string_view> archive; // the output archive of a completed conversion
    bool listRules = false; // the summary's list of converted rules is written (--verbose)
};

// The stable word of a problem code, such as "invalid-value".
const char* problemCodeWord(ProblemCode code);

// "system", "networkFlow" or "unified".
const char* ruleKindWord(RuleKind kind);

// The object of one conversion or check, without its line feed: the
// backup, the kind of run, its outcome, the output archive (or null), the
// summary when there is one (and the list of converted rules with
// listRules), and every problem in the order it arose. Bytes of a text that
// are not UTF-8 are each written as U+FFFD.
std::string reportJson(const ConversionReport& report, const RunEnding& ending);

// The object that names a word of the command line that is not an option,
// without its line feed.
std::string illegalParameterJson(std::string_view word);
