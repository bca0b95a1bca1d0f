// The Suricata rule file "cfg.rules": one rule line for each unified rule.
#pragma once

#include "paths.h"
#include "problem.h"
#include "rule_info.h"

#include <string>
#include <vector>

// Appends the rules to the Suricata rule file "cfg.rules", one line each.
// False, with a problem, when the file cannot be opened or written
// completely, or when a rule cannot be expressed; the lines of the rules
// before it stay in the file.
bool writeToSuricataFileRules(const std::vector<RuleInfo>& rules, Problems& problems,
                              const std::string& path = suricataRulesFilePath);
