// Huge pages for large, fresh storage.
#pragma once

#include <cstddef>

// The size of a huge page of the processor's memory management.
constexpr size_t hugePageSize = 2 << 20;

// Advises the kernel to back the whole huge pages within the range with huge
// pages, where it can: for fresh storage of many megabytes that is about to
// be written once, since touching a fresh page costs more than what is
// written into it. Only advice: where it is not followed, nothing changes.
// Its users are the legacy rule text (rule_text.h), the legacy record lists
// and the unified list.
void adviseHugePages(const void* start, size_t length);
