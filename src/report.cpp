/*
 * Turns the problems and the summary gathered during a run into text lines and prints them.
 * problemText picks one message per ProblemCode and fills in the fields that code's message names
 * through the quoting helpers; a field left empty prints as empty text or as 0. summaryLines
 * builds the summary's lines. printReport puts them in order: the problems that came before the
 * summary, then the summary, then the rest. Between lines it checks interruptSignal, so a signal
 * that arrives while printing cuts the problems and the rule list short.
 */
#include "report.h"

#include "interrupt.h"
#include "legacy_rules.h"
#include "messages.h"
#include "paths.h"

#include <libintl.h>

namespace {

// A quoted value as every message writes it.
std::string quotedValue(const Problem& problem) {
    // The three dots follow the quoted text only when the stored value was cut to its first
    // valueLimit bytes.
    return messageValue(problem.value.value_or("")) + (problem.valueCut ? "..." : "");
}

std::string quotedFile(const Problem& problem) {
    return messagePath(problem.file.value_or(""));
}

// "system rule <id>", "network flow rule <id>" or "rule <id>".
std::string ruleName(const Problem& problem) {
    // The default "rule " covers Unified and a problem with no ruleKind, and a missing id prints
    // as 0. For example, NetworkFlow with rule 7 gives "network flow rule 7".
    const char* kind = "rule ";
    if (problem.ruleKind == RuleKind::System) {
        kind = "system rule ";
    } else if (problem.ruleKind == RuleKind::NetworkFlow) {
        kind = "network flow rule ";
    }
    return kind + std::to_string(problem.rule.value_or(0));
}

// A message of the catalogue with the file as a message quotes it in place
// of its "%s", or after it when it has none.
std::string catalogueMessage(const char* format, const Problem& problem) {
    // The "%s" is looked for in the translated text, so a translation decides where the path goes,
    // and only the first "%s" is replaced. When there is none, the path is appended:
    // OpenUnifiedFile gives "Can't open file to write configuration: " followed by the quoted
    // path.
    std::string message = gettext(format);
    const size_t slot = message.find("%s");
    if (slot == std::string::npos) {
        return message + quotedFile(problem);
    }
    return message.replace(slot, 2, quotedFile(problem));
}

} // namespace

std::string problemText(const Problem& problem) {
    const std::string reason = problem.reason.value_or("");
    // The switch has no default; the empty string after it is returned only for a value outside
    // the enumerators.
    switch (problem.code) {
    case ProblemCode::InsideWorkRoot:
        return "Backup '" + quotedFile(problem) + "' lies inside the work directory '" +
               workRootPath + "'!";
    case ProblemCode::LockBusy:
        return "Another conversion is running: can't lock '" + quotedFile(problem) + "'!";
    case ProblemCode::WorkDirectory:
        return "Can't prepare work directory '" + quotedFile(problem) + "': " + reason + "!";
    case ProblemCode::Unpack:
        return "Error unpack archive!";
    case ProblemCode::OpenLegacyFile:
        return catalogueMessage("Can't open file '%s' to read configuration!", problem);
    case ProblemCode::TooLarge:
        // The limit comes from largestLegacyFile, so the message states both the file's size and
        // the bound it broke.
        return "Legacy rule file '" + quotedFile(problem) +
               "' is too large: " + std::to_string(problem.size.value_or(0)) + " bytes, at most " +
               std::to_string(largestLegacyFile) + "!";
    case ProblemCode::ReadLegacyFile:
        return "Can't read file '" + quotedFile(problem) + "'!";
    case ProblemCode::InvalidValue:
        return "Invalid value '" + quotedValue(problem) + "' of '" + problem.key.value_or("") +
               "' in line " + std::to_string(problem.line.value_or(0)) + " of file '" +
               quotedFile(problem) + "'!";
    case ProblemCode::ConvertedAlready:
        return "The backup holds a rule file of format 1.1: '" + quotedFile(problem) +
               "'; it seems to be converted already.";
    case ProblemCode::InvalidDirection:
        return "Invalid direction '" + quotedValue(problem) + "' of " + ruleName(problem) + "!";
    case ProblemCode::UnknownProtocol:
        return "Unknown protocol '" + quotedValue(problem) + "' of " + ruleName(problem) + "!";
    case ProblemCode::UnwritableValue:
        return "Value '" + quotedValue(problem) + "' of '" + problem.key.value_or("") + "' of " +
               ruleName(problem) + " can't be written as a rule!";
    case ProblemCode::OpenUnifiedFile:
        return catalogueMessage("Can't open file to write configuration: ", problem);
    case ProblemCode::OpenSuricataFile:
        return catalogueMessage("Can't open Suricata file to write configuration: ", problem);
    case ProblemCode::WriteFile:
        return "Can't write file '" + quotedFile(problem) + "'!";
    case ProblemCode::Pack:
        return "Error pack archive!";
    case ProblemCode::OutOfMemory:
        return "Out of memory!";
    case ProblemCode::NotEnoughMemory:
        return "Not enough memory for the " + std::to_string(problem.size.value_or(0)) +
               " rules of '" + quotedFile(problem) + "'!";
    case ProblemCode::NotEnoughSpace:
        return "Not enough space for the new rule files in '" + quotedFile(problem) +
               "': " + std::to_string(problem.size.value_or(0)) + " bytes needed, " +
               std::to_string(problem.available.value_or(0)) + " available!";
    case ProblemCode::RemoveWorkRoot:
        return "Can't remove work directory '" + quotedFile(problem) + "': " + reason + "!";
    }
    return "";
}

std::vector<std::string> summaryLines(const RuleSummary& summary) {
    std::vector<std::string> lines;
    // Two fixed lines, plus one per left-out rule and one per listed rule: exactly the lines
    // pushed below.
    lines.reserve(2 + summary.leftOut.size() + summary.rules.size());
    lines.push_back("Read " + std::to_string(summary.systemRulesRead) + " system rules and " +
                    std::to_string(summary.networkFlowRulesRead) + " network flow rules.");
    for (const uint64_t id : summary.leftOut) {
        lines.push_back("System rule " + std::to_string(id) +
                        " is left out: it applies to no traffic.");
    }
    lines.push_back("Converted " + std::to_string(summary.converted) +
                    " rules: " + std::to_string(summary.in) + " in, " +
                    std::to_string(summary.inout) + " inout, " + std::to_string(summary.out) +
                    " out; " + std::to_string(summary.disabled) + " of them disabled.");
    for (const ConvertedRule& rule : summary.rules) {
        lines.push_back("Rule " + std::to_string(rule.id) + ": " +
                        (rule.origin.system ? "system rule " : "network flow rule ") +
                        std::to_string(rule.origin.id) + ", order " +
                        std::to_string(rule.origin.order) + ", direction " +
                        std::string(rule.direction) + ".");
    }
    return lines;
}

void printReport(const ConversionReport& report) {
    // What the work found before a signal stopped it is told; a signal that
    // arrives while the report is printed stops it there.
    const bool interruptedBefore = interruptSignal() != 0;
    // interruptedBefore is taken once. When the run had already been interrupted, every problem is
    // printed, since they are what the work found. Otherwise a signal that arrives now stops the
    // loop before the next problem.
    const auto printProblems = [&report, interruptedBefore](size_t from, size_t to) {
        for (size_t i = from; i < to && (interruptedBefore || interruptSignal() == 0); ++i) {
            printMessage(problemText(report.problems[i]));
        }
    };
    if (!report.summary) {
        printProblems(0, report.problems.size());
        return;
    }
    // The problems are split at problemsBeforeSummary, so the summary appears at the point where
    // it arose among them.
    printProblems(0, report.problemsBeforeSummary);
    const RuleSummary& summary = *report.summary;
    // The summary's own lines always come; the list of converted rules,
    // which can be long, stops once the conversion is interrupted.
    const std::vector<std::string> lines = summaryLines(summary);
    const size_t listed = lines.size() - summary.rules.size();
    for (size_t i = 0; i < lines.size() && (i < listed || interruptSignal() == 0); ++i) {
        printMessage(lines[i]);
    }
    // The problems after the summary keep the same interruption rule as those before it.
    printProblems(report.problemsBeforeSummary, report.problems.size());
}
