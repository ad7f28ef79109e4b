#!/usr/bin/env bash
# bounded-run.sh SECONDS LOG COMMAND...
#
# Runs COMMAND (a JVM), its output and errors in the order written, kept in
# LOG and streamed to standard output as they come, so that a suite cut
# short still leaves its lines in CTest's log. Still running after SECONDS,
# the JVM is sent SIGQUIT (HotSpot prints every thread's stack and goes
# on), given up to 20 s to print them, then killed with every process it
# started (none is left to hold a board file or a record), and its last
# lines before the dump are repeated after it, where a long dump does not
# bury them. Exit status: the command's, or 124 when it was cut at its bound.
set -u
bound=$1 log=$2
shift 2
cut=$log.cut
rm -f "$cut"
: >"$log" || exit 2

# As a command in the foreground would be: bash starts one in the
# background with SIGINT and SIGQUIT ignored and no standard input.
env --default-signal=INT,QUIT "$@" <&0 >>"$log" 2>&1 &
jvm=$!
# Ends once the JVM has, after its last lines.
tail -s 0.2 -n +1 -f --pid="$jvm" "$log" &
follower=$!

# Whether every thread of $1 has stopped (or it has ended).
stopped() {
    local task
    for task in /proc/"$1"/task/*/status; do
        [ -e "$task" ] || continue
        grep -q '^State:[[:space:]]*[TtZX]' "$task" 2>/dev/null || return 1
    done
}

# stop_tree <pid>: stops it and every process below it, top down, and
# prints their pids. Each is stopped (for up to 1 s) before its children
# are read, so none forks one that the list misses; once a parent is gone,
# its children are no longer its own.
stop_tree() {
    local child tries=0
    kill -STOP "$1" 2>/dev/null || return 0
    echo "$1"
    until stopped "$1" || [ "$tries" -ge 100 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        stop_tree "$child"
    done
}

cut_at_bound() {
    local nap size waited=0
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep "$bound" &
    nap=$!
    wait "$nap"
    kill -0 "$jvm" 2>/dev/null || return 0
    size=$(wc -c <"$log")
    echo "$size" >"$cut"
    echo "bounded-run: still running after its bound of $bound s: its threads (SIGQUIT), then killed" >>"$log"
    kill -QUIT "$jvm" 2>/dev/null
    # HotSpot's dump ends with the count of JNI references, then the heap.
    until tail -c +$((size + 1)) "$log" | grep -q '^JNI global refs' || [ "$waited" -ge 100 ]; do
        sleep 0.2
        waited=$((waited + 1))
    done
    [ "$waited" -lt 100 ] || echo "bounded-run: no thread dump within 20 s" >>"$log"
    sleep 1
    # shellcheck disable=SC2046  # one word per pid
    kill -KILL $(stop_tree "$jvm") 2>/dev/null
}
# Its output to /dev/null: a sleep outliving it holds no pipe of CTest's.
cut_at_bound </dev/null >/dev/null 2>&1 &
timer=$!

# (Quiet: bash's own word on a job it saw killed.)
{ wait "$jvm"; } 2>/dev/null
rc=$?
kill "$timer" 2>/dev/null
wait "$timer"
wait "$follower"
if [ -f "$cut" ]; then
    echo "bounded-run: killed at its bound of $bound s; its last lines before the dump:"
    head -c "$(cat "$cut")" "$log" | tail -n 20 | sed 's/^/    /'
    exit 124
fi
exit "$rc"
