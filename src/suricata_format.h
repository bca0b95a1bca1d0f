// The value formats of a Suricata rule line: address and port lists,
// subjects and objects.
#pragma once

#include "rule_info.h"

#include <string>
#include <string_view>

// Formatters of Suricata rule text; each appends to line, starting with a
// space, and appends nothing when it returns false: when the value cannot be
// written (subjects and objects), or when an interrupting signal came, which
// each checks for every 65536 items or spaces of the value.
bool formatIPAddress(std::string_view addrs, std::string& line);
bool formatPorts(std::string_view ports, std::string& line);
bool formatSubjects(const RuleInfo& rule, std::string& line);
bool formatObjects(std::string_view objects, std::string& line);
