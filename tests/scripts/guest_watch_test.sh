#!/usr/bin/env bash
# scripts/lib.sh watched_guest against a stand-in for qemu (a script that
# prints a console, reads what the watch types, and ends at ^A x): a guest
# that ends by itself is left alone; a silent one is asked its state and
# ended with 125 within its bound; the echo of the watch's NUL is not taken
# for output; a guest that goes on after a NUL goes on; the time limit
# still holds.
#
#   guest_watch_test.sh [lib.sh]    (default: the repository's scripts/lib.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lib=$(realpath "${1:-$here/../../scripts/lib.sh}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2034  # lib.sh reads it (its default LOG_DIR)
root=$work
# shellcheck source=../../scripts/lib.sh
. "$lib"

cat >"$work/fake-qemu" <<'FAKE'
#!/usr/bin/env bash
# fake-qemu <mode> <typed file> [qemu's options, ignored]
mode=$1 typed=$2 esc=
echo "board: Linux fake"
echo "board: PASS tree one (0 s)"
case $mode in
    ends) sleep 1; echo "board: done"; exit 0 ;;
    talks) while :; do echo "board: PASS tree more (0 s)"; sleep 1; done ;;
esac
while IFS= read -r -d '' -n 1 c; do
    if [ -z "$c" ]; then
        printf '<NUL>' >>"$typed"
        [ "$mode" != echoes ] || printf '^@'
        if [ "$mode" = revives ]; then
            printf '\nboard: PASS tree two (0 s)\n'
            sleep 7
            echo "board: done"
            exit 0
        fi
        continue
    fi
    printf '%s' "$c" >>"$typed"
    [ -z "$esc" ] || [ "$c" != x ] || exit 0
    esc=
    [ "$c" != $'\001' ] || esc=1
done
FAKE
chmod +x "$work/fake-qemu"

failures=0
bad() { echo "FAIL $*"; failures=$((failures + 1)); }

# run <name> <mode> <silence> <time limit>: watched_guest's status and time,
# the log and what was typed in $work/<name>.*
run() {
    local name=$1 start=$SECONDS rc=0
    : >"$work/$name.typed"
    watched_guest "$work/$name.log" "$3" "$4" "$work/fake-qemu" "$2" "$work/$name.typed" || rc=$?
    echo "$rc $((SECONDS - start))" >"$work/$name.result"
}
# The cases at once: the silent ones take their bound and the questions.
run ends ends 9 60 &
run silent silent 9 120 &
run echoes echoes 9 120 &
run revives revives 9 60 &
run talks talks 9 4 &
wait

result() { read -r rc took <"$work/$1.result"; }

result ends
[ "$rc" -eq 0 ] || bad "a guest that ends: status $rc, not 0"
grep -qx 'board: done' "$work/ends.log" || bad "a guest that ends: its console is not in the log"
! grep -q '^guest-watch:' "$work/ends.log" || bad "a guest that ends: the watch spoke"

for name in silent echoes; do
    result "$name"
    [ "$rc" -eq 125 ] || bad "$name: status $rc, not 125"
    # The bound, a nap of the watch, its questions (about 25 s).
    [ "$took" -le 50 ] || bad "$name: ended after $took s, for a bound of 9 s"
    for want in "the console said nothing for" "qemu's threads on the host" "the monitor did not answer" \
        "the guest did not answer a break" "ending the guest"; do
        grep -q "^guest-watch: .*$want" "$work/$name.log" || bad "$name: the log lacks \"$want\""
    done
    typed=$(cat "$work/$name.typed")
    for want in $'\001c' 'info registers' 'info pic' $'\001b' $'\001x'; do
        [[ $typed == *"$want"* ]] || bad "$name: the watch did not type $(printf %q "$want")"
    done
    [[ $typed == "<NUL>"* ]] || bad "$name: no NUL typed before the questions"
done
grep -q '\^@' "$work/echoes.log" || bad "echoes: the stand-in did not echo"
# What the end of a failing step shows: the guest's last line, then the watch.
end=$(guest_console_end "$work/silent.log" 5)
[[ $end == *"board: PASS tree one"*"the console said nothing"* ]] || bad "silent: the console's end is $end"

result revives
[ "$rc" -eq 0 ] || bad "a guest that goes on after a NUL: status $rc, not 0"
grep -q '<NUL>' "$work/revives.typed" || bad "a guest that goes on after a NUL: no NUL typed"
grep -qx 'board: done' "$work/revives.log" || bad "a guest that goes on after a NUL: its end is not in the log"

result talks
[ "$rc" -eq 124 ] || bad "a guest past its time limit: status $rc, not 124"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "the watch: every case passed"
