// The command line: options, help and version texts, and the exit status.
#pragma once

// Prints the help text.
void usage();

// Prints the version information in the GNU format.
void version();

// Exit statuses of the command line.
constexpr int exitSuccess = 0;          // every conversion completed
constexpr int exitCommandLineError = 1; // a stray word or a bad option
constexpr int exitConversionFailed = 2; // a conversion failed (this wins over 1)
constexpr int exitBySignal = 128;       // plus the number of the interrupting signal

// The command line: one conversion for every --file option, one check for
// every --check option, in order, whatever POSIXLY_CORRECT says. Returns the
// process exit status: 128 plus the signal when an interrupting signal
// failed a conversion, or kept one from running; a conversion whose last
// line says it completed counts as completed.
int runCommandLine(int argc, char* argv[]);
