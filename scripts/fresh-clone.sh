#!/usr/bin/env bash
# What a new user meets: this commit cloned afresh, no build directory, and
# ./scripts/pins.sh run in it, which must build what is missing and then
# run the tool, and the board check on the simulated board with a wire. The
# clone goes to a temporary directory, removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LOG_DIR=${LOG_DIR:-$root/build/logs}
. "$root/scripts/lib.sh"

step "cloning $(git -C "$root" rev-parse --short HEAD) into $work" fresh-clone git clone -q "$root" "$work/clone"
[ ! -e "$work/clone/build" ] || { say "the clone has a build directory already" >&2; exit 1; }
# Standard output is the tool's alone; the build's steps go to standard error.
step "./scripts/pins.sh info 5 6 in the clone (builds first)" fresh-clone-pins \
    env -u BUILD_DIR PINLARKSIM_BOARD=private "$work/clone/scripts/pins.sh" info 5 6
out=$(sed -n '/^PIN  USABLE/,$p' "$LOG_DIR/fresh-clone-pins.log")
if ! grep -q '^  6  yes ' <<<"$out"; then
    say "pins.sh in a fresh clone printed no line for pin 6" >&2
    show_log "$LOG_DIR/fresh-clone-pins.log"
    exit 1
fi
# Then the board check as docs/board.md has it tried here: a wire from 6 to
# 5 on a board file of this run alone, shared with the JVMs the check starts.
pins() { env -u BUILD_DIR PINLARKSIM_BOARD="$work/board" "$work/clone/scripts/pins.sh" "$@"; }
mkdir "$work/pins-check"
step "./scripts/pins.sh sim wire 6 5" fresh-clone-wire pins sim wire 6 5
step "./scripts/pins.sh check --loopback 6:5 --pwm 7 (exit 0: nothing failed)" fresh-clone-check \
    pins check --loopback 6:5 --pwm 7 --records "$work/pins-check"
say "a fresh clone builds and runs the tool, and the board check passes on the simulated board with a wire"
