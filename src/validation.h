// Checking that every legacy rule converts exactly, before anything is
// written.
#pragma once

#include "legacy_rules.h"
#include "problem.h"

#include <vector>

// Finds every legacy rule that would be lost, widened or written as
// something else by the conversion, one message per offending rule and key:
// a network flow rule with an unknown direction word, a converted rule whose
// protocol cannot be expressed, whose action is not an action word of the
// rule language once "allow" becomes "drop", or one of whose values that
// cfg.rules carries cannot be written there (a control byte anywhere; in a
// quoted text '"', ';' or a backslash at its end; in a pattern a backslash
// before '"' or ';' or at its end; in an address or port list a bracket, a
// parenthesis, '"' or ';'). System rules for no traffic are not converted and
// not checked. True when there is none.
bool validateRules(const std::vector<SystemRuleInfo>& systemRules,
                   const std::vector<NetworkFlowRuleInfo>& networkFlowRules, Problems& problems);
