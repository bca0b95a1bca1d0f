#include "driver.h"

#include "backup.h"
#include "conversion_lock.h"
#include "convert_rule_files.h"
#include "extraction.h"
#include "interrupt.h"
#include "messages.h"
#include "output_archive.h"
#include "paths.h"
#include "report.h"
#include "report_json.h"
#include "work_tree.h"

#include <new>
#include <sys/stat.h>

namespace {

// What a run does with its backup.
struct RunKind {
    bool check;        // stop before packing, writing nothing outside the work root
    ReportStyle style; // how the run tells what it did
};

// Makes fresh, empty work trees in a safe work root: work trees left by a
// conversion that ended abnormally must not be read, appended to or packed.
bool prepareWorkTrees(Problems& problems) {
    return prepareWorkRoot(problems) && removeDirectory(oldWorkTreePath, problems) &&
           removeDirectory(newWorkTreePath, problems) &&
           createDirectory(oldWorkTreePath, closedDirectoryMode, problems) &&
           createDirectory(newWorkTreePath, closedDirectoryMode, problems);
}

// The steps of a conversion from fresh work trees to the packed output
// archive (with check, up to the written rule files). False, with the
// step's problem in the report, at the first step that fails, or when an
// interrupting signal arrived.
bool convertInWorkRoot(const Backup& backup, OutputArchive& archive, RunKind kind,
                       ConversionReport& report) {
    Problems& problems = report.problems;
    struct stat backupStatus {};
    // The rule directories become members of the output archive: their mode
    // is fixed, so that extracting the archive never makes them writable by
    // others.
    if (!prepareWorkTrees(problems) || interruptSignal() != 0 ||
        !unpackArchive(backup, problems, &backupStatus) ||
        !createDirectory(newSuricataRulesPath, openDirectoryMode, problems) ||
        !createDirectory(newFirewallRulesPath, openDirectoryMode, problems) ||
        !convertRuleFiles(report, kind.style.verbose) || interruptSignal() != 0) {
        return false;
    }
    return kind.check || packArchive(backup, backupStatus, archive, problems);
}

// Tells how a run ended, after its report: in text, the outcome line (with
// the output archive before it when a conversion completed); in JSON, the
// run's one object, its report included. True when all of it was written.
bool tellOutcome(const std::string& backupPath, const ConversionReport& report,
                 const OutputArchive& archive, RunKind kind, bool completed) {
    if (kind.style.json) {
        RunEnding ending;
        ending.backup = backupPath;
        ending.check = kind.check;
        ending.completed = completed;
        if (completed && !kind.check) {
            ending.archive = archive.path();
        }
        // As in text, the list of converted rules, which can be long, is
        // left out once the run is interrupted.
        ending.listRules = kind.style.verbose && interruptSignal() == 0;
        return printMessage(reportJson(report, ending));
    }
    if (!completed) {
        return printMessage(kind.check ? "Check failed!" : "Conversion failed!");
    }
    if (kind.check) {
        return printMessage("Check passed!");
    }
    return printMessage("Output archive: " + messagePath(archive.path())) &&
           printMessage("Conversion completed!");
}

// One conversion, or one check, of one backup, from the lock to its last
// line. Everything it has to say is gathered in a report and printed at its
// end, before the outcome.
bool runBackup(const std::string& backupPath, RunKind kind) {
    const InterruptScope interrupts;
    ConversionReport report;
    Backup backup(backupPath);
    OutputArchive archive; // in the backup's directory: it goes before the backup
    bool completed = false;
    const FileDescriptor lock = lockConversions(report.problems);
    if (lock.valid()) {
        // The backup's directory is opened once, here: the check below, the
        // backup that is read and the archive are all about that directory,
        // whatever becomes of its path. One that cannot be opened fails the
        // extraction.
        backup.openDirectory();
        // Checked before anything is removed: the work root goes at the end
        // of the conversion, and with it the backup or the new archive.
        if (liesInsideWorkRoot(backup)) {
            report.problems.push_back(Problem(ProblemCode::InsideWorkRoot).inFile(backupPath));
        } else {
            // Out of memory ends the conversion with a message instead of
            // the process: the work root and any archive are still removed.
            try {
                completed = convertInWorkRoot(backup, archive, kind, report);
            } catch (const std::bad_alloc&) {
                report.problems.push_back(Problem(ProblemCode::OutOfMemory));
            }
            // The work root goes before the outcome is told, so that the
            // last line is the outcome; a work root that cannot be removed
            // is reported, and the outcome stands.
            removeWorkRoot(report.problems);
        }
    }
    if (!kind.style.json) {
        printReport(report);
    }
    // A signal that arrived after packing still fails the conversion, and so
    // does an archive nobody can learn of: its archive goes like any other
    // that is not kept.
    completed =
        completed && interruptSignal() == 0 && tellOutcome(backupPath, report, archive, kind, true);
    if (completed) {
        archive.keep();
    } else {
        archive.discard();
        tellOutcome(backupPath, report, archive, kind, false);
    }
    return completed;
}

} // namespace

bool convertSettings(const std::string& backupPath, ReportStyle style) {
    return runBackup(backupPath, {false, style});
}

bool checkSettings(const std::string& backupPath, ReportStyle style) {
    return runBackup(backupPath, {true, style});
}
