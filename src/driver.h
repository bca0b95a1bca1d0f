// The conversion driver: one whole conversion, or check, of one backup,
// from the lock to its last line.
#pragma once

#include <string>

// How a conversion or check tells what it did on standard output.
struct ReportStyle {
    bool verbose = false; // the summary lists where every converted rule comes from
    bool json = false;    // one JSON object (report_json.h) in place of the text lines
};
// In JSON the object is the run's last line: a completed conversion whose
// object cannot be written fails like one whose "Output archive" line cannot.

// Carries out one whole conversion of one backup archive. True when the
// output archive was made; every failure is reported on standard output and
// leaves neither the work root nor an output archive behind.
bool convertSettings(const std::string& backupPath, ReportStyle style = {});

// A conversion that stops before packing: everything up to and including
// writing both rule files in the work tree, with every message and the
// summary, then the work root is removed. Nothing is written outside the
// work root but the firewall's directory and lock file, made as for a
// conversion when missing. Ends with "Check passed!" (true) or
// "Check failed!" (in JSON, its object's outcome).
bool checkSettings(const std::string& backupPath, ReportStyle style = {});
