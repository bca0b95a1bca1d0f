# shellcheck shell=bash
# Shell functions shared by the scenario scripts of the end-to-end tests;
# sourced, not run.

# The scripts run $MERVEX, the binary under test; the isolated run exports it.
: "${MERVEX:?MERVEX must name the mervex binary}"

# wait_until SECONDS COMMAND [ARG...]
# Runs the command every 10 ms until it succeeds; fails when SECONDS pass
# first.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.01
    done
}

# running PID: true while the process runs (the shell has not reaped it).
running() {
    kill -0 "$1" 2>/dev/null
}

# stopped PID: true once the process has ended.
stopped() {
    ! running "$1"
}

# as_nobody COMMAND [ARG...]
# Runs the command as the unprivileged second user of the tests (nobody),
# with no supplementary groups: asNobody of isolated_run.h.
as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}
