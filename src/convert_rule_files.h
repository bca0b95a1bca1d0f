// The conversion's core: from the two legacy rule files to the two new rule
// files.
#pragma once

#include "paths.h"
#include "report.h"

#include <string>

// Where the conversion's core reads and writes; by default, the work trees.
struct RuleFilePaths {
    std::string systemRules = systemRulesFilePath;
    std::string networkFlowRules = networkFlowRulesFilePath;
    std::string unifiedRules = unifiedRulesFilePath;
    std::string suricataRules = suricataRulesFilePath;
    // Legacy files below it are resolved as if it were the root directory.
    std::string root = oldWorkTreePath;
};

// Converts the two legacy rule files into the two new rule files: reads both
// (the network flow file on a second thread), validates them, merges them
// into the unified list, numbers it, sets the report's summary (with
// verbose, listing every converted rule), and writes the list as cfgRule and
// then as cfg.rules. One missing legacy file holds no rules; both missing, a
// file that is there but cannot be read as a regular file, a rejected value,
// a rule that cannot be converted exactly, or a failed write make it false,
// each with its problem in the report. When neither legacy file is there but
// the unified rule file of format 1.1 is, beside them, that is a problem of
// its own. The directories of the new files must exist.
bool convertRuleFiles(ConversionReport& report, bool verbose = false,
                      const RuleFilePaths& paths = RuleFilePaths());
