// The unified rule file "cfgRule" of format 1.1.
#pragma once

#include "paths.h"
#include "problem.h"
#include "rule_info.h"

#include <string>
#include <vector>

// Appends the rules to the unified rule file "cfgRule", a block of aligned
// "key value" lines each, ended by an empty line. False, with a problem,
// when the file cannot be opened or written completely.
bool writeToFileRules(const std::vector<RuleInfo>& rules, Problems& problems,
                      const std::string& path = unifiedRulesFilePath);
