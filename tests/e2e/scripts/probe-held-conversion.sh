#!/usr/bin/env bash
# Holds a conversion half-way through extracting its backup and lets nobody
# probe what it has extracted so far. Run it in the background while $MERVEX
# converts the FIFO HELD.
# Usage: probe-held-conversion.sh HELD BACKUP FILLER SUID RECORDS PATH...
#   Feeds the first 2 MiB of BACKUP into HELD, waits (at most 30 s) until
#   the extracted FILLER (the member that is cut there) appears, runs
#   `$MERVEX_ATTACKER probe PATH...` as nobody, then feeds the rest.
# Records: probe.out and probe.status (the probe's output and status),
# probed: "PATH TYPE MODE OWNER" of each PATH as root sees it right after the
# probe, and suid.mode: the mode and owner of the extracted setuid program
# SUID.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
held="$1" backup="$2" filler="$3" suid="$4" records="$5"
shift 5

exec 3>"$held"
head -c 2M "$backup" >&3
wait_until 30 test -e "$filler"
as_nobody "$MERVEX_ATTACKER" probe "$@" >"$records/probe.out" 2>&1
echo $? >"$records/probe.status"
stat -c '%n %F %a %U' "$@" >"$records/probed" 2>&1
stat -c '%a %U' "$suid" >"$records/suid.mode"
tail -c +2097153 "$backup" >&3
