#!/usr/bin/env bash
# Converts BACKUP with $MERVEX once for each DELAY and kills the converter
# (SIGKILL) DELAY seconds after it began packing, which the file PACKING shows
# (a tar wrapper makes it). Then checks every output archive beside BACKUP,
# and once more 2 s after the last kill, when every orphaned tar has ended.
# Usage: sigkill-while-packing.sh BACKUP PACKING CHECKS DELAY...
# Appends to CHECKS, for each check, one line per archive, "complete" (a
# sound gzip stream holding both rule files) or "incomplete NAME", then a
# line "--"; and "never packed" when a conversion did not pack within 30 s.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
backup="$1" packing="$2" checks="$3"
shift 3
dir="$(dirname "$backup")"

check_archives() {
    local archive
    for archive in "$dir"/*.tar.gz; do
        [ "$archive" = "$backup" ] && continue
        if gzip -t "$archive" && [ "$(tar -tzf "$archive" | grep -c '/cfg.\?[rR]ule')" = 2 ]; then
            echo complete
        else
            echo "incomplete $archive"
        fi
    done >>"$checks" 2>&1
    echo -- >>"$checks"
}

for delay in "$@"; do
    rm -f "$packing"
    "$MERVEX" --file "$backup" >/dev/null 2>&1 &
    mervex=$!
    if ! wait_until 30 test -e "$packing"; then
        echo never packed >>"$checks"
        break
    fi
    sleep "$delay"
    kill -KILL "$mervex"
    wait "$mervex"
    check_archives
done
sleep 2
check_archives
