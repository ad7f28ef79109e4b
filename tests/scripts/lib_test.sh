#!/usr/bin/env bash
# scripts/lib.sh as the scripts use it: a step fails at the first failing
# command of its function, whichever command that is, with that command's
# status; and a user with neither root nor passwordless sudo gets the
# apt-get line, not a password prompt.
#
#   lib_test.sh [lib.sh]    (default: the repository's scripts/lib.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lib=$(realpath "${1:-$here/../../scripts/lib.sh}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

bad() { echo "FAIL $*"; failures=$((failures + 1)); }

# A script as ours are written: errexit on, lib.sh sourced, one step of a
# function with the given body, then a top-level command that must not be
# reached when the step fails, nor when a later command fails.
write_script() {  # write_script <file> <function body>
    cat >"$1" <<EOF
set -euo pipefail
root=$work LOG_DIR=$work/logs
. "$lib"
g() { echo in-g; false; echo g-went-on; }
f() { $2; }
step "the step" the-step f
echo after-step
false
echo errexit-lost
EOF
}

# name ^ function body ^ exit status of the script ^ "yes" when the step
# passes ^ a word the log must have ^ a word it must not have
cases=(
    "middle command fails^echo before; false; echo went-on^1^no^before^went-on"
    "last command fails^echo before; false^1^no^before^"
    "middle command's status is the step's^echo before; (exit 3); echo went-on^3^no^before^went-on"
    "middle command of a called function fails^g; echo went-on^1^no^in-g^g-went-on"
    "command substitution fails inside^x=\$(false; echo y); echo went-on \$x^1^no^^went-on"
    "pipeline fails before its end^false | cat; echo went-on^1^no^^went-on"
    "expected failure said so^false || true; echo went-on^1^yes^went-on^"
    "every command passes^echo one; echo two^1^yes^two^"
)
for c in "${cases[@]}"; do
    IFS='^' read -r name body want_rc passes has lacks <<<"$c"
    write_script "$work/s.sh" "$body"
    rm -rf "$work/logs"
    rc=0
    bash "$work/s.sh" >"$work/out" 2>"$work/err" || rc=$?
    log=$work/logs/the-step.log
    [ "$rc" -eq "$want_rc" ] || bad "$name: the script ended with $rc, not $want_rc"
    if [ "$passes" = yes ]; then
        grep -q 'the step \.\.\. done (' "$work/out" ||
            bad "$name: the step did not say done: $(cat "$work/out")"
        grep -qx after-step "$work/out" || bad "$name: the script stopped after a passing step"
        ! grep -q errexit-lost "$work/out" || bad "$name: errexit was off after the step"
    else
        grep -q "the step \.\.\. failed (exit $want_rc)" "$work/out" ||
            bad "$name: the step did not say failed (exit $want_rc): $(cat "$work/out")"
        ! grep -q after-step "$work/out" || bad "$name: the script went on after a failed step"
        grep -q 'last 40 lines of' "$work/err" || bad "$name: no log tail on a failure"
    fi
    [ -z "$has" ] || grep -q "$has" "$log" || bad "$name: the log lacks $has"
    [ -z "$lacks" ] || ! grep -q "$lacks" "$log" || bad "$name: the step ran on to $lacks"
done

# install_packages as a user: fakes of id, sudo, dpkg-query and apt-get on
# PATH; every call of sudo or apt-get is written down.
fake=$work/bin
mkdir -p "$fake"
cat >"$fake/id" <<'EOF'
#!/bin/sh
[ "$1" = -u ] && { echo 1000; exit 0; }
exec /usr/bin/id "$@"
EOF
cat >"$fake/dpkg-query" <<'EOF'
#!/bin/sh
exit 1
EOF
cat >"$fake/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$CALLS"
case "$*" in *--print-uris*) exit 100 ;; esac
exit 0
EOF
# sudo: passwordless when SUDO_RIGHTS=nopasswd; otherwise any call but
# `sudo -n ...` is one that would ask for a password.
cat >"$fake/sudo" <<'EOF'
#!/bin/sh
if [ "$1" = -n ]; then
    [ "$SUDO_RIGHTS" = nopasswd ] || { echo "sudo: a password is required" >&2; exit 1; }
    shift
elif [ "$SUDO_RIGHTS" != nopasswd ]; then
    echo "sudo asked for a password" >>"$CALLS"
    exit 1
fi
echo "sudo $*" >>"$CALLS"
"$@"
EOF
chmod +x "$fake"/*
cat >"$work/install.sh" <<EOF
set -euo pipefail
root=$work LOG_DIR=$work/logs
. "$lib"
install_packages pkg-one pkg-two
echo installed
EOF

# On a terminal (script gives one), as a newcomer runs the scripts.
on_terminal() {  # on_terminal <sudo rights> <out file>
    rm -f "$work/calls"
    env PATH="$fake:$PATH" CALLS="$work/calls" SUDO_RIGHTS="$1" \
        script -qec "bash $work/install.sh" /dev/null </dev/null >"$2" 2>&1
}
rc=0
on_terminal none "$work/out" || rc=$?
[ "$rc" -eq 1 ] || bad "no sudo rights: exit $rc, not 1"
grep -q 'apt-get install -y --no-install-recommends pkg-one pkg-two' "$work/out" ||
    bad "no sudo rights: no apt-get line: $(cat "$work/out")"
! grep -q '^sudo' "$work/calls" || bad "no sudo rights: $(grep '^sudo' "$work/calls" | head -1)"

rc=0
on_terminal nopasswd "$work/out" || rc=$?
[ "$rc" -eq 0 ] || bad "passwordless sudo: exit $rc: $(cat "$work/out")"
grep -q '^sudo apt-get update' "$work/calls" || bad "passwordless sudo: no sudo apt-get update"
grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get install .*pkg-one pkg-two' "$work/calls" ||
    bad "passwordless sudo: no sudo apt-get install"

# A cache entry's manifest: whole_dir passes on the entry as written, and
# fails on each way it can be damaged.
entry_cases=(
    "as written^true^yes"
    "a file changed^echo more >>\$d/lib/a.so^no"
    "a file cut short^: >\$d/bin/cc^no"
    "a file missing^rm \$d/lib/a.so^no"
    "a link pointing elsewhere^ln -sfn /bin/false \$d/bin/as^no"
    "a link missing^rm \$d/bin/as^no"
    "a link's target missing, the manifest written again^rm \$d/lib/a.so; write_manifest \$d^no"
    "no manifest^rm \$d/.manifest^no"
    "a file added^echo stray >\$d/lib/b.so^no"
    "a file added in a new directory^mkdir \$d/share; echo stray >\$d/share/n^no"
    "a link added^ln -s a.so \$d/lib/a.so.2^no"
    "an executable bit lost^chmod -x \$d/bin/cc^no"
    "an executable bit gained^chmod +x \$d/lib/a.so^no"
    "an entry whose manifest predates modes, as written^sed -i '/^mode /d' \$d/.manifest^yes"
)
# Each case with the entry named by its absolute path and by a relative one.
for c in "${entry_cases[@]}" "${entry_cases[@]/%/^relative}"; do
    IFS='^' read -r name damage passes named <<<"$c"
    d=$work/entry
    rm -rf "$d"
    mkdir -p "$d/bin" "$d/lib"
    echo compiler >"$d/bin/cc"
    echo library >"$d/lib/a.so"
    chmod 755 "$d/bin/cc"
    chmod 644 "$d/lib/a.so"
    ln -s /bin/true "$d/bin/as"
    ln -s a.so "$d/lib/a.so.1"
    rc=0
    arg=$d
    [ -z "$named" ] || { name="$name (named relatively)"; arg=entry; }
    (cd "$work" && bash -c "set -euo pipefail; root=$work; . '$lib'; write_manifest '$d'; d='$d'; $damage; whole_dir '$arg' || exit 1") \
        >"$work/out" 2>&1 || rc=$?
    if [ "$passes" = yes ]; then
        [ "$rc" -eq 0 ] || bad "entry $name: whole_dir failed: $(cat "$work/out")"
    else
        [ "$rc" -ne 0 ] || bad "entry $name: whole_dir passed"
        [ -s "$work/out" ] || bad "entry $name: whole_dir said nothing"
    fi
done

# run_tests on a tree of two tests, with real ctest (a CTestTestfile needs
# no configure): what it says, and its status, for a set that passes, one
# with a failing test, and one that selects no test at all.
tree=$work/tree
mkdir -p "$tree"
cat >"$tree/CTestTestfile.cmake" <<'EOF'
add_test(passes "sh" "-c" "echo passing-output")
add_test(fails "sh" "-c" "echo failing-output; exit 1")
EOF
# name ^ ctest options ^ "yes" when it passes ^ a line the output must have ^ a word it must not have
run_cases=(
    "a set that passes^-R passes^yes^100% tests passed, 0 tests failed out of 1^failed ("
    "a set with a failing test^^no^failing-output^done ("
    "an empty set^-R nothing-matches^no^no test matches^done ("
)
for c in "${run_cases[@]}"; do
    IFS='^' read -r name options passes has lacks <<<"$c"
    rm -rf "$tree/logs"
    rc=0
    bash -c "set -euo pipefail; root=$work; . '$lib'; run_tests '$tree' $options; echo returned" \
        >"$work/out" 2>&1 || rc=$?
    if [ "$passes" = yes ]; then
        [ "$rc" -eq 0 ] || bad "run_tests, $name: exit $rc: $(cat "$work/out")"
    else
        [ "$rc" -ne 0 ] || bad "run_tests, $name: passed"
        ! grep -q '^returned$' "$work/out" || bad "run_tests, $name: the script went on"
    fi
    grep -qF "$has" "$work/out" || bad "run_tests, $name: no '$has' in: $(cat "$work/out")"
    ! grep -qF "$lacks" "$work/out" || bad "run_tests, $name: '$lacks' in: $(cat "$work/out")"
done

echo "lib.sh: ${#cases[@]} step cases, 2 install_packages cases, ${#entry_cases[@]} cache entry cases," \
    "${#run_cases[@]} run_tests cases;" \
    "$failures failed checks"
[ "$failures" -eq 0 ]
