// The two legacy rule file readers: key/value blocks into legacy records.
#pragma once

#include "legacy_rules.h"
#include "paths.h"
#include "problem.h"
#include "resources.h"
#include "rule_text.h"

#include <string>
#include <vector>

// Read the legacy rule files. The vector is emptied first and then holds the
// stored rules in file order; their text views the file's content, which is
// kept in text. A path below root is resolved as if root were the root
// directory, so that symbolic links of the extracted backup never lead out
// of it. False, with a problem, when the file cannot be opened as a regular
// file (missing, when given, then tells whether there is no entry at the
// path at all), when it is too large or cannot be read to its end, when its
// rules would not fit in memory, or when a value is rejected (reading stops
// there, the problem naming the line). False without a problem when an
// interrupting signal came; every step notices one within a few megabytes.
// Before any record is built, the rules are counted and the memory they
// need is taken from budget: what the conversion holds for each up to the
// end of the merge (memoryPerRule), the cleaned values and the file's own
// copy when it is read rather than mapped. Without a budget, the memory
// available when the read starts is the budget.
// Either may run on a thread beside the conversion's main thread: it shares
// nothing but its arguments, which the caller leaves alone meanwhile, and
// the budget, which is safe to share.
bool readFileSystemRules(std::vector<SystemRuleInfo>& rules, RuleText& text, Problems& problems,
                         bool* missing = nullptr, const std::string& path = systemRulesFilePath,
                         const std::string& root = oldWorkTreePath, MemoryBudget* budget = nullptr);
bool readFileNetworkFlowRules(std::vector<NetworkFlowRuleInfo>& rules, RuleText& text,
                              Problems& problems, bool* missing = nullptr,
                              const std::string& path = networkFlowRulesFilePath,
                              const std::string& root = oldWorkTreePath,
                              MemoryBudget* budget = nullptr);
