// The conversion driver: one whole conversion, or check, of one backup,
// from the lock to its last line.
#pragma once

#include <string>

// Carries out one whole conversion of one backup archive. True when the
// output archive was made; every failure is reported on standard output and
// leaves neither the work root nor an output archive behind. With verbose,
// the summary lists where every converted rule comes from.
bool convertSettings(const std::string& backupPath, bool verbose = false);

// A conversion that stops before packing: everything up to and including
// writing both rule files in the work tree, with every message and the
// summary, then the work root is removed. Nothing is written outside the
// work root but the firewall's directory and lock file, made as for a
// conversion when missing. Ends with "Check passed!" (true) or
// "Check failed!".
bool checkSettings(const std::string& backupPath, bool verbose = false);
