// Conversion to configuration format 1.1: the unified rule record, checking
// and merging of the legacy rule lists, and the two rule file writers.
#pragma once

#include "merge.h"
#include "rule_info.h"
#include "suricata_format.h"
#include "suricata_writer.h"
#include "unified_writer.h"
#include "validation.h"
