// A problem as a value: what its builders set, and how a long value is kept.
#include "problem.h"
#include "problem_fields.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Problem, BuildersSetTheirFieldsAndNothingElse) {
    const Problem bare(ProblemCode::OutOfMemory);
    EXPECT_EQ(problemFields(bare), "out-of-memory");

    const Problem full = Problem(ProblemCode::InvalidValue)
                             .inFile("/p")
                             .atLine(3)
                             .withKey("id")
                             .withValue("x")
                             .ofRule(RuleKind::NetworkFlow, 7)
                             .because("why")
                             .ofSize(12);
    EXPECT_EQ(problemFields(full), "invalid-value file=[/p] line=3 key=[id] value=[x] rule=7 "
                                   "ruleKind=networkFlow reason=[why] size=12");
}

TEST(Problem, ReasonOfAnErrorNumberIsTheSystemsText) {
    EXPECT_EQ(Problem(ProblemCode::WorkDirectory).becauseOfError(ENOTDIR).reason,
              std::string(std::strerror(ENOTDIR)));
}

// A value is kept to its first valueLimit bytes, as every message quotes it;
// valueCut tells that more followed. Bytes of any kind are kept as they are.
TEST(Problem, ValueIsKeptToItsLimit) {
    struct Case {
        std::string value;
        std::string kept;
        bool cut;
    };
    const std::string limit(Problem::valueLimit, 'v');
    const std::vector<Case> cases = {
        {"", "", false},
        {std::string("a\0\n\x7f", 4), std::string("a\0\n\x7f", 4), false},
        {limit, limit, false},
        {limit + "w", limit, true},
        {std::string(1 << 20, '\t'), std::string(Problem::valueLimit, '\t'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.size());
        const Problem problem = Problem(ProblemCode::UnknownProtocol).withValue(c.value);
        EXPECT_EQ(problem.value, c.kept);
        EXPECT_EQ(problem.valueCut, c.cut);
    }
}

} // namespace
