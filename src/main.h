// The command line and the conversion driver, with the legacy rule records
// of configuration format 1.0 and their two file readers.
#pragma once

#include "command_line.h"
#include "convert_rule_files.h"
#include "driver.h"
#include "legacy_reader.h"
#include "legacy_rules.h"
#include "rule_text.h"
