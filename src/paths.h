// Every fixed path and mode of the converter. Each path is spelled once, here,
// and built from the one before it; inline variables are initialised in this
// order in every unit that uses them.
#pragma once

#include <string>
#include <sys/types.h>

// The firewall's installation directory; it holds the lock file and the work
// root.
inline const std::string firewallRootPath = "/opt/varno-firewall";
// Every conversion holds an exclusive lock on this file for its whole length,
// because all conversions share the same fixed work root. Only root can open
// it.
inline const std::string lockFilePath = firewallRootPath + "/.mervex.lock";
// Work root: holds both work trees and is removed whole after a conversion.
// Closed to everybody but its owner, because it holds what a backup carries.
inline const std::string workRootPath = firewallRootPath + "/tmp";
// Old work tree: the backup archive is extracted into it.
inline const std::string oldWorkTreePath = workRootPath + "/old";
// New work tree: the output archive is packed from it.
inline const std::string newWorkTreePath = workRootPath + "/new";
// The two rule directories of a firewall installation, relative to the root
// of the file system, as they lie in a backup and in the output archive.
inline const std::string firewallRulesDirectory =
    firewallRootPath.substr(1) + "/etc/firewall/rules";
inline const std::string suricataRulesDirectory =
    firewallRootPath.substr(1) + "/etc/suricata/rules";
// Members of the output archive, relative to the new work tree.
inline const std::string firewallRulesMember = "./" + firewallRulesDirectory;
inline const std::string suricataRulesMember = "./" + suricataRulesDirectory;
// The two legacy rule files, by name in the firewall rule directory, and
// inside the old work tree.
inline const std::string systemRulesFileName = "cfgSystemRule";
inline const std::string networkFlowRulesFileName = "cfgNetworkFlowRule";
inline const std::string systemRulesFilePath =
    oldWorkTreePath + "/" + firewallRulesDirectory + "/" + systemRulesFileName;
inline const std::string networkFlowRulesFilePath =
    oldWorkTreePath + "/" + firewallRulesDirectory + "/" + networkFlowRulesFileName;
// Rule directories and rule files inside the new work tree.
inline const std::string newFirewallRulesPath = newWorkTreePath + "/" + firewallRulesDirectory;
inline const std::string newSuricataRulesPath = newWorkTreePath + "/" + suricataRulesDirectory;
// The unified rule file of format 1.1, by name in the firewall rule
// directory.
inline const std::string unifiedRulesFileName = "cfgRule";
inline const std::string unifiedRulesFilePath = newFirewallRulesPath + "/" + unifiedRulesFileName;
inline const std::string suricataRulesFilePath = newSuricataRulesPath + "/cfg.rules";

// Modes given explicitly, whatever the file-creation mask.
// The work root and both work trees: nobody but their owner may enter.
constexpr mode_t closedDirectoryMode = 0700;
// The firewall's directory and the rule directories of the output archive.
constexpr mode_t openDirectoryMode = 0755;
// Both new rule files.
constexpr mode_t ruleFileMode = 0644;
// The lock file: nobody but root may open it.
constexpr mode_t lockFileMode = 0600;
