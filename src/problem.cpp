/*
 * Chained setters of Problem: each fills one optional field and returns *this, so a problem is
 * built in one expression.
 */
#include "problem.h"

#include <cstring>

Problem& Problem::inFile(std::string_view path) {
    file.emplace(path);
    return *this;
}

Problem& Problem::atLine(uint64_t number) {
    line = number;
    return *this;
}

Problem& Problem::withKey(std::string_view text) {
    key.emplace(text);
    return *this;
}

Problem& Problem::withValue(std::string_view text) {
    // substr clamps to the text's size, so a shorter value is kept whole and valueCut stays false.
    valueCut = text.size() > valueLimit;
    value.emplace(text.substr(0, valueLimit));
    return *this;
}

Problem& Problem::ofRule(RuleKind kind, uint64_t id) {
    ruleKind = kind;
    rule = id;
    return *this;
}

Problem& Problem::because(std::string_view text) {
    reason.emplace(text);
    return *this;
}

// The strerror text is copied into reason through because.
Problem& Problem::becauseOfError(int error) {
    return because(std::strerror(error));
}

Problem& Problem::ofSize(uint64_t bytes) {
    size = bytes;
    return *this;
}

Problem& Problem::withAvailable(uint64_t bytes) {
    available = bytes;
    return *this;
}
