#!/usr/bin/env bash
# The JVM runner (RunJvmTest.cmake, bounded-run.sh) on a suite that hangs
# (launcher/javapinlarklauncher/HangingFixture): the suite's line reaches
# the runner's output while its JVM still runs; cut at its bound, the JVM's
# threads are printed with the hanging test's frame, its last line is
# repeated after them, the test fails saying so, and no process the suite
# started outlives it, though it starts them without pause. The bound is
# an hour, and its end is brought forward once the suite is known to hang
# (the bound's sleep ended): the same path, whatever the machine's load.
#
#   bounded-run-test.sh CMAKE JAVA CONSOLE_JAR FIXTURE_JAR NATIVE_ACCESS WORK
set -u
cmake=$1 java=$2 console_jar=$3 fixture_jar=$4 native_access=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
bound=3600
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

fail() {
    echo "FAIL: $*"
    echo "--- the runner's output:"
    cat "$work/out"
    [ -z "${runner:-}" ] || kill -KILL $(descendants "$runner") "$runner" 2>/dev/null
    exit 1
}

descendants() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

# within <seconds> <command...>: true once the command is, false at the end.
within() {
    local tenths=$(($1 * 10))
    shift
    until "$@"; do
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
        tenths=$((tenths - 1))
    done
}

PINLARK_HANG_MARK=$$ PINLARK_HANG_READY=$work/ready "$cmake" -DJAVA="$java" -DCONSOLE_JAR="$console_jar" -DCLASSPATH="$fixture_jar" \
    -DLIBDIR="$work" -DOTHERBOARD="$work" -DNATIVE_ACCESS="$native_access" \
    -DTEST_CLASS=javapinlarklauncher.HangingFixture -DBOUND=$bound -P "$here/RunJvmTest.cmake" >"$work/out" 2>&1 &
runner=$!

# A process that has ended, reaped or not.
ended() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
runner_ended() { ended "$runner"; }
ready() { [ -s "$work/ready" ] || runner_ended; }
within 240 ready || fail "the fixture did not start within 240 s"
runner_ended && fail "the runner ended before its bound"
within 10 grep -q "^the fixture's last line before it hangs" "$work/out" ||
    fail "the suite's line did not reach the runner's output while its JVM ran"

nap=
for pid in $(descendants "$runner"); do
    if [ "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" = "sleep $bound " ]; then
        nap=$pid
    fi
done
[ -n "$nap" ] || fail "no sleep of the bound under the runner"
kill -TERM "$nap"
within 120 runner_ended || fail "the runner did not end within 120 s of its bound"
wait "$runner" && fail "the runner passed a suite cut at its bound"

expect() {
    grep -qE "$2" "$work/out" || fail "$1: no line matches $2"
}
expect "the cut" "^bounded-run: still running after its bound of $bound s"
expect "the thread dump" "^Full thread dump "
expect "the hanging frame" "^[[:space:]]+at javapinlarklauncher\.HangingFixture\.hangsForGood\("
expect "the failure" "HangingFixture: cut at its bound of $bound s"
sed -n '/^bounded-run: killed at its bound/,$p' "$work/out" | grep -q "^    the fixture's last line before it hangs" ||
    fail "the suite's last line is not repeated after the dump"
# What the suite started: "sleep 600.<our pid>" (a zombie's command line
# is empty).
survivors() { grep -lzx "600\.$$" /proc/[0-9]*/cmdline 2>/dev/null; }
none_left() { [ -z "$(survivors)" ]; }
within 10 none_left || fail "processes the suite started outlived it: $(survivors)"
echo "cut at its bound: threads, last line and failure shown, no process left"
