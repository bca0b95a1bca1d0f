/*
 * Renders the same report as one JSON object on a single line. codeForm maps each ProblemCode to a
 * stable word and a bit set of the fields its message names. problemJson writes the message from
 * problemText, plus only those fields that are both named and set. reportJson assembles the run's
 * facts from RunEnding, the summary counts, the optional rule list and the problems array, then
 * oneLine dumps them compactly. ordered_json keeps keys in insertion order, so fields appear in
 * the order the code adds them.
 */
#include "report_json.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// The facts a message names, each a field of the problem's object.
enum NamedField : unsigned {
    // Bit flags: codeForm combines them with | and problemJson tests each with &.
    namesFile = 1U << 0,
    namesLine = 1U << 1,
    namesKey = 1U << 2,
    namesValue = 1U << 3,
    namesRule = 1U << 4, // the rule's id and its kind
};

// A code's word and the fields its message names. The switch has no
// default, so that the compiler (-Wswitch) names a code that has none.
struct CodeForm {
    const char* word;
    unsigned fields;
};

CodeForm codeForm(ProblemCode code) {
    switch (code) {
    case ProblemCode::InsideWorkRoot:
        return {"inside-work-root", namesFile};
    case ProblemCode::LockBusy:
        return {"lock-busy", namesFile};
    case ProblemCode::WorkDirectory:
        return {"work-directory", namesFile};
    case ProblemCode::Unpack:
        return {"unpack", 0};
    case ProblemCode::OpenLegacyFile:
        return {"missing-file", namesFile};
    case ProblemCode::TooLarge:
        // Sizes and available bytes have no bit here, so for too-large, not-enough-memory and
        // not-enough-space they appear only inside the message text.
        return {"too-large", namesFile};
    case ProblemCode::ReadLegacyFile:
        return {"unreadable-file", namesFile};
    case ProblemCode::InvalidValue:
        return {"invalid-value", namesFile | namesLine | namesKey | namesValue};
    case ProblemCode::ConvertedAlready:
        return {"converted-already", namesFile};
    case ProblemCode::InvalidDirection:
        return {"invalid-direction", namesValue | namesRule};
    case ProblemCode::UnknownProtocol:
        return {"unknown-protocol", namesValue | namesRule};
    case ProblemCode::UnwritableValue:
        return {"unwritable-value", namesKey | namesValue | namesRule};
    case ProblemCode::OpenUnifiedFile:
        return {"create-unified-file", namesFile};
    case ProblemCode::OpenSuricataFile:
        return {"create-suricata-file", namesFile};
    case ProblemCode::WriteFile:
        return {"write-file", namesFile};
    case ProblemCode::Pack:
        return {"pack", 0};
    case ProblemCode::OutOfMemory:
        return {"out-of-memory", 0};
    case ProblemCode::NotEnoughMemory:
        return {"not-enough-memory", namesFile};
    case ProblemCode::NotEnoughSpace:
        return {"not-enough-space", namesFile};
    case ProblemCode::RemoveWorkRoot:
        return {"remove-work-root", namesFile};
    }
    // Reached only by a value outside the enumerators.
    return {"unknown", 0};
}

Json problemJson(const Problem& problem) {
    const CodeForm form = codeForm(problem.code);
    // The message is the text report's own line, so both forms say the same words.
    Json object = {{"code", form.word}, {"message", problemText(problem)}};
    if ((form.fields & namesFile) != 0 && problem.file) {
        object["file"] = *problem.file;
    }
    if ((form.fields & namesLine) != 0 && problem.line) {
        object["line"] = *problem.line;
    }
    if ((form.fields & namesKey) != 0 && problem.key) {
        object["key"] = *problem.key;
    }
    if ((form.fields & namesValue) != 0 && problem.value) {
        object["value"] = *problem.value;
        // valueCut is written only when true; its absence means the whole value is shown.
        if (problem.valueCut) {
            object["valueCut"] = true;
        }
    }
    if ((form.fields & namesRule) != 0 && problem.rule) {
        object["rule"] = *problem.rule;
        // A rule id without a kind gets "rule" but no "ruleKind".
        if (problem.ruleKind) {
            object["ruleKind"] = ruleKindWord(*problem.ruleKind);
        }
    }
    return object;
}

// One line, whatever the texts hold: JSON escapes every control character,
// and a byte that is not part of UTF-8 becomes U+FFFD instead of an
// exception.
std::string oneLine(const Json& object) {
    // Indent -1 gives compact output with no line breaks. ensure_ascii false keeps UTF-8 as it is,
    // and the replace handler turns each invalid byte into U+FFFD instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* outcomeWord(const RunEnding& ending) {
    // A run that did not complete is "failed" whether it was a check or a conversion.
    if (!ending.completed) {
        return "failed";
    }
    return ending.check ? "passed" : "completed";
}

} // namespace

const char* problemCodeWord(ProblemCode code) {
    return codeForm(code).word;
}

const char* ruleKindWord(RuleKind kind) {
    switch (kind) {
    case RuleKind::System:
        return "system";
    case RuleKind::NetworkFlow:
        return "networkFlow";
    case RuleKind::Unified:
        return "unified";
    }
    return "unknown";
}

std::string reportJson(const ConversionReport& report, const RunEnding& ending) {
    // archive starts as null so the key is always present, in this position; assigning it below
    // keeps that position.
    Json object = {
        {"backup", ending.backup},
        {"kind", ending.check ? "check" : "conversion"},
        {"outcome", outcomeWord(ending)},
        {"archive", nullptr},
    };
    if (ending.archive) {
        object["archive"] = *ending.archive;
    }
    if (report.summary) {
        const RuleSummary& summary = *report.summary;
        object["read"] = {{"system", summary.systemRulesRead},
                          {"networkFlow", summary.networkFlowRulesRead}};
        object["leftOut"] = summary.leftOut;
        object["converted"] = {{"total", summary.converted},
                               {"in", summary.in},
                               {"inout", summary.inout},
                               {"out", summary.out},
                               {"disabled", summary.disabled}};
        // The rule list is written only with listRules, even when summary.rules holds entries.
        if (ending.listRules) {
            Json rules = Json::array();
            for (const ConvertedRule& rule : summary.rules) {
                rules.push_back({{"id", rule.id},
                                 {"from", rule.origin.system ? "system" : "networkFlow"},
                                 {"legacyId", rule.origin.id},
                                 {"order", rule.origin.order},
                                 {"direction", rule.direction}});
            }
            object["rules"] = std::move(rules);
        }
    }
    // The problems array is always present, empty when nothing went wrong.
    Json problems = Json::array();
    for (const Problem& problem : report.problems) {
        problems.push_back(problemJson(problem));
    }
    object["problems"] = std::move(problems);
    return oneLine(object);
}

std::string illegalParameterJson(std::string_view word) {
    // Goes through oneLine too, so a word that is not UTF-8 cannot make the dump throw.
    return oneLine(Json{{"illegalParameter", word}});
}
