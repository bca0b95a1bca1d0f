// What one conversion or check has to say, gathered as values while it runs,
// and its rendering as the text lines of standard output. This is the one
// place where a problem becomes a message.
#pragma once

#include "merge.h"
#include "problem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One converted rule: its new id, the legacy rule it comes from and its
// direction word (one of the static direction words).
struct ConvertedRule {
    uint64_t id;
    RuleOrigin origin;
    std::string_view direction;
};

// The summary of a merge: what was read, the system rules left out, and what
// was converted.
struct RuleSummary {
    size_t systemRulesRead = 0;
    size_t networkFlowRulesRead = 0;
    std::vector<uint64_t> leftOut; // ids of the system rules for no traffic, in file order
    size_t converted = 0;
    size_t in = 0;
    size_t inout = 0;
    size_t out = 0;
    size_t disabled = 0;
    std::vector<ConvertedRule> rules; // with verbose, every unified rule in the new order
};

// Everything a conversion or a check says before its outcome, in order: the
// problems as they arose, and the summary once the rules were merged.
struct ConversionReport {
    Problems problems;
    std::optional<RuleSummary> summary;
    size_t problemsBeforeSummary = 0; // the problems that came before the summary
};

// The message line of a problem, without its line feed.
std::string problemText(const Problem& problem);

// The lines of a summary, without their line feeds: what was read, each rule
// left out, what was converted, and every converted rule that the summary
// lists.
std::vector<std::string> summaryLines(const RuleSummary& summary);

// Prints the report's lines to standard output, in order (printMessage).
// Once an interrupting signal was recorded, the list of converted rules is
// cut short; a signal that arrives while the report is printed cuts the
// problems short too.
void printReport(const ConversionReport& report);
