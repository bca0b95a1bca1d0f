#!/usr/bin/env bash
# Kills $MERVEX (SIGKILL) while the tar that packs its archive runs, and
# records whether tar ended with it. A compressor put in igzip's place on the
# search path reads all that tar gives it and then holds tar waiting for its
# end for 60 s; tar cannot end by itself before. Before mervex starts, this
# shell opens descriptor 9, which tar must not get.
# Usage: sigkill-while-tar-runs.sh BACKUP TAR_PID COMPRESSOR_PID RECORD
#   TAR_PID          a file that a tar wrapper fills with tar's process id
#   COMPRESSOR_PID   a file that the compressor fills with its process id
#                    once it has read its input; it is ended at the end
#   RECORD           gets "gone" when tar has ended (or is a zombie nobody
#                    reaped) within 10 s of the kill, else "alive"; "never
#                    waited" when tar had not started, or its compressor not
#                    read its input, within 30 s
set -uo pipefail
. "$(dirname "$0")/lib.sh"
backup="$1" tar_pid="$2" compressor_pid="$3" record="$4"

# tar_gone PID: the process has ended, or is a zombie.
tar_gone() {
    case $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) in
        Z | '') return 0 ;;
        *) return 1 ;;
    esac
}

exec 9</dev/null
"$MERVEX" --file "$backup" >/dev/null &
mervex=$!
if wait_until 30 test -s "$tar_pid" && wait_until 30 test -s "$compressor_pid"; then
    kill -KILL "$mervex"
    wait "$mervex"
    if wait_until 10 tar_gone "$(cat "$tar_pid")"; then
        echo gone
    else
        echo alive
    fi
else
    kill -KILL "$mervex"
    wait "$mervex"
    echo never waited
fi >"$record"
exec 9<&-
[ -s "$compressor_pid" ] && kill "$(cat "$compressor_pid")"
exit 0
