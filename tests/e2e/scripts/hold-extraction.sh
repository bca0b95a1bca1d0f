#!/usr/bin/env bash
# Holds a conversion half-way through extracting its backup. Runs $MERVEX with
# the arguments, which name the FIFO HELD as a backup, and feeds HELD the
# first 2 MiB of BACKUP (made by Scratch::heldBackup); once the extraction
# has made MARK (the member that is cut there), so that it now waits for the
# rest, runs the shell command COMMAND, which sees $mervex, the converter's
# process id; then feeds the rest.
# Usage: hold-extraction.sh HELD BACKUP MARK COMMAND MERVEX_ARGUMENT...
# Prints what the converter printed and ends with its status; with 99, and a
# line on standard error, when MARK did not appear within 30 s.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
held="$1" backup="$2" mark="$3" command="$4"
shift 4

"$MERVEX" "$@" &
mervex=$!
export mervex
(
    exec 3>"$held"
    head -c 2M "$backup" >&3
    wait_until 30 test -e "$mark" || exit 3
    bash -c "$command"
    tail -c +2097153 "$backup" >&3
    exit 0
) &
feeder=$!
wait "$mervex"
status=$?
# A feeder that still waits for a reader once the converter has ended gets
# none.
wait_until 10 stopped "$feeder" || kill "$feeder"
wait "$feeder"
if [ $? -eq 3 ]; then
    echo "hold-extraction.sh: $mark did not appear within 30 s" >&2
    exit 99
fi
exit "$status"
