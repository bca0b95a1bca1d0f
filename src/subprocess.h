// Running tar: a shell command started as a child process, awaited, and
// killed when the conversion is interrupted.
#pragma once

#include <string>

// The text enclosed in single quotes for the shell, each ' inside written as
// '\'' so that the shell passes every byte through unchanged.
std::string shellQuote(const std::string& text);

// Runs the command with /bin/sh -c, waiting for it to end, with standard
// input and output on the given descriptors (/dev/null when -1), standard
// error on /dev/null, and without the variables of its environment that
// steer tar or a compressor (TAR_OPTIONS, GZIP, XZ_OPT, POSIXLY_CORRECT and
// the like). True when the shell ended normally with exit status 0. When an
// interrupting signal arrives before or while the command runs, the
// command's process group is killed and the result is false; a signal that
// arrives just before the wait is not missed. Works when the caller left
// SIGCHLD ignored. Called on the main thread, while no other thread runs:
// the child is forked from it, and the kernel kills the child when the
// forking thread ends.
bool runShellCommand(const std::string& command, int inputFd = -1, int outputFd = -1);
