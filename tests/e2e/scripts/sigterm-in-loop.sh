#!/usr/bin/env bash
# Converts a backup with $MERVEX and sends it SIGTERM while the conversion is
# in one of its long loops, then records what it did.
# Usage: sigterm-in-loop.sh BACKUP RECORDS SECONDS MOMENT [FILE...]
#   BACKUP    the backup to convert
#   RECORDS   directory for the records (below)
#   SECONDS   how long mervex may take to end after the signal; then it is
#             killed (status 137)
#   MOMENT    when the signal comes:
#     reading FILE     while mervex has the legacy file FILE open or mapped
#     printing         while standard output, a pipe nobody reads, is full
#                      (what it holds is read once mervex has ended)
#     writing FILE...  once one of the rule files FILE exists; each FILE is
#                      kept by a hard link the moment it exists, so that what
#                      was written to it stays once the work root is removed
# Records: seen (the moment came before the signal: yes or no), status (of
# mervex), out (its standard output), milliseconds (from the signal to its
# end) and, for writing, kept.NAME: the last 4 KiB of each FILE (empty when
# it never existed).
set -uo pipefail
. "$(dirname "$0")/lib.sh"
backup="$1" records="$2" seconds="$3" moment="$4"
shift 4
files=("$@")

# has_open PID FILE: the file is among the process's mappings or descriptors.
has_open() {
    local fd
    grep -qsF -- "$2" "/proc/$1/maps" && return 0
    for fd in "/proc/$1/fd/"*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] && return 0
    done
    return 1
}

# pipe_nearly_full FIFO: less than 4 KiB of room is left in the pipe.
pipe_nearly_full() {
    python3 - "$1" <<'PY'
import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
waiting = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
capacity = fcntl.fcntl(fd, 1032)  # F_GETPIPE_SZ
sys.exit(0 if waiting > capacity - 4096 else 1)
PY
}

# any_exists FILE...
any_exists() {
    local file
    for file in "$@"; do
        [ -e "$file" ] && return 0
    done
    return 1
}

# keep_when_made FILE: links FILE below /opt (the same file system) as soon
# as it exists.
keep_when_made() {
    wait_until 60 test -e "$1" && ln "$1" "/opt/kept.$(basename "$1")"
}

out="$records/out"
if [ "$moment" = printing ]; then
    out="$records/pipe"
    mkfifo "$out"
    # Held open for reading and writing: the pipe stays open, and nobody
    # reads it.
    exec 7<>"$out"
fi
"$MERVEX" --file "$backup" >"$out" 2>&1 </dev/null &
mervex=$!

keepers=()
case "$moment" in
    reading) wait_until 60 has_open "$mervex" "${files[0]}" ;;
    printing) wait_until 60 pipe_nearly_full "$out" ;;
    writing)
        for file in "${files[@]}"; do
            keep_when_made "$file" &
            keepers+=($!)
        done
        wait_until 60 any_exists "${files[@]}"
        ;;
    *) false ;;
esac && seen=yes || seen=no
echo "$seen" >"$records/seen"

kill -TERM "$mervex"
start=$(date +%s%N)
wait_until "$seconds" stopped "$mervex" || kill -KILL "$mervex"
wait "$mervex"
echo $? >"$records/status"
echo $((($(date +%s%N) - start) / 1000000)) >"$records/milliseconds"

if [ "$moment" = printing ]; then
    # Opened for reading while the pipe still has a writer (an open for
    # reading without one would wait for one); then, with no writer left,
    # the reader gets what the pipe holds and its end.
    exec 8<"$out"
    exec 7<&-
    cat <&8 >"$records/out"
    exec 8<&-
fi
if [ "$moment" = writing ]; then
    kill "${keepers[@]}" 2>/dev/null
    wait "${keepers[@]}" 2>/dev/null
    for file in "${files[@]}"; do
        kept="/opt/kept.$(basename "$file")"
        tail -c 4096 "$kept" >"$records/kept.$(basename "$file")" 2>/dev/null
        rm -f "$kept"
    done
fi
exit 0
