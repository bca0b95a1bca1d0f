#!/usr/bin/env bash
# Converts a backup with $MERVEX while nobody holds every lock it can get:
# nobody locks the firewall's directory (flock) and tries to lock the lock
# file that an earlier conversion left behind, as every one does.
# Usage: convert-while-nobody-locks.sh BACKUP SHARED FIREWALL_DIRECTORY LOCK_FILE RECORD
#   SHARED    a directory nobody may write to, for its signals
#   RECORD    gets the status of nobody's attempt to lock LOCK_FILE
# Prints what the conversion printed and ends with its status.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
backup="$1" shared="$2" firewall="$3" lock_file="$4" record="$5"

"$MERVEX" --file "$backup" >/dev/null
# The holder keeps its lock until it is told to let go.
as_nobody flock -n "$firewall" sh -c '
    touch "$1/held"
    i=0
    until [ -e "$1/release" ] || [ $i -ge 3000 ]; do sleep 0.01; i=$((i + 1)); done
' holder "$shared" >/dev/null 2>&1 &
holder=$!
wait_until 30 test -e "$shared/held"
as_nobody flock -n "$lock_file" true 2>/dev/null
echo $? >"$record"

"$MERVEX" --file "$backup"
status=$?
touch "$shared/release"
wait "$holder"
exit "$status"
