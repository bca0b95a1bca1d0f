// The conversion's core: from the two legacy rule files to the two new rule
// files.
#pragma once

#include "paths.h"
#include "report.h"
#include "resources.h"
#include "rule_info.h"

#include <cstdint>
#include <string>

// Where the conversion's core reads and writes; by default, the work trees.
struct RuleFilePaths {
    std::string systemRules = systemRulesFilePath;
    std::string networkFlowRules = networkFlowRulesFilePath;
    std::string unifiedRules = unifiedRulesFilePath;
    std::string suricataRules = suricataRulesFilePath;
    // Legacy files below it are resolved as if it were the root directory.
    std::string root = oldWorkTreePath;
    // The directory both new files are written below: the room left on its
    // file system is checked before they are written, and a message names it.
    std::string newTree = newWorkTreePath;
};

// Converts the two legacy rule files into the two new rule files: reads both
// (the network flow file on a second thread), validates them, merges them
// into the unified list, numbers it, sets the report's summary (with
// verbose, listing every converted rule), and writes the list as cfgRule and
// then as cfg.rules. One missing legacy file holds no rules; both missing, a
// file that is there but cannot be read as a regular file, rules that would
// not fit in the memory available when the conversion starts, a rejected
// value, a rule that cannot be converted exactly, new files that would not
// fit on their file system, or a failed write make it false, each with its
// problem in the report. When neither legacy file is there but the unified
// rule file of format 1.1 is, beside them, that is a problem of its own. The
// directories of the new files must exist. resources tells the memory and
// the room on the file system there are.
bool convertRuleFiles(ConversionReport& report, bool verbose = false,
                      const RuleFilePaths& paths = RuleFilePaths(),
                      const Resources& resources = Resources());

// At least the sizes of the two new rule files, as writeToFileRules and
// writeToSuricataFileRules write them.
struct RuleFileSizes {
    uint64_t unified = 0;
    uint64_t suricata = 0;
};

// Measures both new rule files one unified record after the other, in any
// order, as the merge makes them; the list is numbered 1..n when it is
// written, as convertRuleFiles numbers it, whatever the records' own order
// and id. It reads the sizes of the values alone, never their text: a few
// nanoseconds a rule.
class RuleFileMeasure {
  public:
    void add(const RuleInfo& rule);
    RuleFileSizes sizes() const;

  private:
    RuleFileSizes sizes_;
    uint64_t rules_ = 0;
};
