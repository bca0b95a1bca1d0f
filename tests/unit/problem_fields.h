// Every field of a problem in one line of text, so that lists of problems
// compare in one assertion with a readable failure: the code's word, then
// each field that is set, in declaration order, text in brackets with
// control bytes escaped.
#pragma once

#include "messages.h"
#include "problem.h"
#include "report_json.h"

#include <string>
#include <vector>

inline std::string problemFields(const Problem& problem) {
    std::string text = problemCodeWord(problem.code);
    const auto add = [&text](const char* name, const std::string& value) {
        text += std::string(" ") + name + "=" + value;
    };
    const auto quoted = [](const std::string& value) { return "[" + messagePath(value) + "]"; };
    if (problem.file) {
        add("file", quoted(*problem.file));
    }
    if (problem.line) {
        add("line", std::to_string(*problem.line));
    }
    if (problem.key) {
        add("key", quoted(*problem.key));
    }
    if (problem.value) {
        add("value", quoted(*problem.value));
    }
    if (problem.valueCut) {
        add("valueCut", "true");
    }
    if (problem.rule) {
        add("rule", std::to_string(*problem.rule));
    }
    if (problem.ruleKind) {
        add("ruleKind", *problem.ruleKind == RuleKind::System        ? "system"
                        : *problem.ruleKind == RuleKind::NetworkFlow ? "networkFlow"
                                                                     : "unified");
    }
    if (problem.reason) {
        add("reason", quoted(*problem.reason));
    }
    if (problem.size) {
        add("size", std::to_string(*problem.size));
    }
    return text;
}

inline std::vector<std::string> problemFields(const Problems& problems) {
    std::vector<std::string> lines;
    for (const Problem& problem : problems) {
        lines.push_back(problemFields(problem));
    }
    return lines;
}
