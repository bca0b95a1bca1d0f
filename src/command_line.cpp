#include "command_line.h"

#include "driver.h"
#include "interrupt.h"
#include "messages.h"
#include "report_json.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <libintl.h>

void usage() {
    const char* name = "mervex";
    std::printf(gettext("%s: converting a personal firewall configuration in version 1.0 "
                        "format to version 1.1 format\n\n"),
                name);
    std::printf(gettext("Usage: %s ACTION\n\n"), name);
    std::printf("%s", gettext("\n\nPossible actions are:\n\n"));
    std::printf("%s", gettext("    --file=<strValue>                     <strValue> - full backup "
                              "file name.\n"));
    std::printf("%s", gettext("    --help                                display this help\n"));
    std::printf("%s", gettext("    --check=<strValue>                    check the backup "
                              "<strValue> without writing an archive\n"));
    std::printf("%s", gettext("    --verbose                             list where every "
                              "converted rule comes from\n"));
    std::printf("%s", gettext("    --json                                write the report as JSON "
                              "Lines\n"));
    std::printf("%s", gettext("    --version                             output version "
                              "information and exit\n"));
    std::printf("%s", gettext("\nExamples:\n"));
    std::printf("%s", gettext("\nConverting:\n"));
    std::printf("    %s --file=/tmp/test.tar.gz\n", name);
    std::printf("%s", gettext("\nChecking:\n"));
    std::printf("    %s --check=/tmp/test.tar.gz\n", name);
    std::printf("%s", gettext("\nShow help:\n"));
    std::printf("    %s --help\n", name);
    std::fflush(stdout);
}

void version() {
    std::printf("mervex %s\n"
                "Copyright (C) 2026 The mervex authors.\n"
                "License MIT: <https://opensource.org/licenses/MIT>.\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n",
                MERVEX_VERSION);
    std::fflush(stdout);
}

namespace {

// What getopt_long returns for each long option.
enum OptionValue : int {
    helpOption = 0,
    fileOption = 1,
    checkOption = 2,
    verboseOption = 3,
    versionOption = 4,
    jsonOption = 5,
};

const struct option longOptions[] = {
    {"help", no_argument, nullptr, helpOption},
    {"file", required_argument, nullptr, fileOption},
    {"check", required_argument, nullptr, checkOption},
    {"verbose", no_argument, nullptr, verboseOption},
    {"version", no_argument, nullptr, versionOption},
    {"json", no_argument, nullptr, jsonOption},
    {nullptr, 0, nullptr, 0},
};

// How the conversions report: --verbose and --json apply to every
// conversion wherever they stand, also to those before them. A silent scan
// of its own, so that the C library's diagnostics come once, from the real
// one.
ReportStyle requestedStyle(int argc, char* argv[]) {
    const int previous = opterr;
    opterr = 0;
    optind = 0;
    ReportStyle style;
    for (int option; (option = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        style.verbose = style.verbose || option == verboseOption;
        style.json = style.json || option == jsonOption;
    }
    opterr = previous;
    return style;
}

} // namespace

int runCommandLine(int argc, char* argv[]) {
    // Options are read the same way whatever the environment says: in its
    // POSIX mode the C library would stop at the first word that is not an
    // option, and the conversions after it would never run.
    ::unsetenv("POSIXLY_CORRECT");
    const ReportStyle style = requestedStyle(argc, argv);
    bool commandLineError = false;
    bool conversionFailed = false;
    int lateSignal = 0; // arrived after a completed conversion's last line
    const auto exitStatus = [&] {
        return conversionFailed   ? exitConversionFailed
               : commandLineError ? exitCommandLineError
                                  : exitSuccess;
    };

    optind = 0; // start a fresh scan, also when called more than once
    for (;;) {
        const int option = getopt_long(argc, argv, "", longOptions, nullptr);
        if (option == -1) {
            break;
        }
        if (option == helpOption || option == versionOption) {
            if (option == helpOption) {
                usage();
            } else {
                version();
            }
            return exitStatus();
        }
        if (option == fileOption || option == checkOption) {
            // A signal that arrived once a conversion's outcome was told
            // keeps every later conversion from running.
            if (lateSignal != 0) {
                return exitBySignal + lateSignal;
            }
            const bool done = option == fileOption ? convertSettings(optarg, style)
                                                   : checkSettings(optarg, style);
            conversionFailed = conversionFailed || !done;
            if (interruptSignal() != 0) {
                // The last line decides: a conversion that says it failed
                // was interrupted; one that says it completed stands, with
                // its archive, whenever the signal came.
                if (!done) {
                    return exitBySignal + interruptSignal();
                }
                lateSignal = interruptSignal();
            }
            continue;
        }
        if (option != verboseOption && option != jsonOption) {
            commandLineError = true;
        }
    }
    if (optind < argc) {
        if (style.json) {
            printMessage(illegalParameterJson(argv[optind]));
        } else {
            std::printf("%s: illegal parameter \"%s\"\n", "mervex", argv[optind]);
            std::fflush(stdout);
        }
        commandLineError = true;
    }
    return exitStatus();
}
