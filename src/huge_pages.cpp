/*
 * Rounds the range inward to whole huge pages: start 1 MiB, length 5 MiB advises 2 to 6 MiB; a
 * range holding none advises nothing.
 */
#include "huge_pages.h"

#include <cstdint>
#include <sys/mman.h>

void adviseHugePages(const void* start, size_t length) {
    const auto first = (reinterpret_cast<uintptr_t>(start) + hugePageSize - 1) / hugePageSize;
    const auto last = (reinterpret_cast<uintptr_t>(start) + length) / hugePageSize;
    if (first < last) {
        ::madvise(reinterpret_cast<void*>(first * hugePageSize), (last - first) * hugePageSize,
                  MADV_HUGEPAGE);
    }
}
