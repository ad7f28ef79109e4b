#!/usr/bin/env bash
# The board's kernel: every native suite of the uClibc builds (build-uclibc/
# and build-uclibc-static/, as scripts/uclibc.sh makes them) run case by case
# on a big-endian MIPS32r2 Linux under full-system emulation (qemu-system-mips
# -M malta, one CPU), with BusyBox as /bin/sh and the uClibc runtime in the
# guest's root. What qemu-user cannot run runs there: robust futex lists,
# threads in a forked child, the board's shell.
#
#   scripts/board-kernel.sh           run the cases; one line per case that
#                                     fails or skips (either fails the run),
#                                     then the guest's counts
#   scripts/board-kernel.sh --shell   the same guest with a BusyBox shell on
#                                     the console (leave it to power off)
#   scripts/board-kernel.sh -R <re>   only the cases whose name matches, as
#                                     ctest -R picks them
#
# The repository (and the build tree, where it lies elsewhere) is mounted in
# the guest over 9p at its own absolute path, so the programs' RUNPATHs and
# CTest's paths hold. BUILD_DIR names another uClibc build; BOARD_CASE_LIMIT
# (300 s) bounds one case, BOARD_TIME_LIMIT (1800 s) the whole guest. A
# guest whose console says nothing for a minute past the case limit (its
# clock stopped, or it hangs with interrupts off) is asked what it is doing
# and ended (scripts/lib.sh watched_guest).
set -euo pipefail
root=$(cd -P "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-uclibc}
mode=cases
select=()
while [ $# -gt 0 ]; do
    case $1 in
        --shell) mode=shell ;;
        -R) [ $# -ge 2 ] || { echo "-R needs a pattern" >&2; exit 2; }; select=(-R "$2"); shift ;;
        *) echo "usage: $0 [-R <ctest name pattern>] [--shell]" >&2; exit 2 ;;
    esac
    shift
done
case_limit=${BOARD_CASE_LIMIT:-300}
time_limit=${BOARD_TIME_LIMIT:-1800}

LOG_DIR=$build/logs
. "$root/scripts/lib.sh"
fail() { say "$*" >&2; exit 1; }

install_packages linux-source-6.1 gcc-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross \
    make bc flex bison libssl-dev xz-utils bzip2 dpkg-dev cpio python3 qemu-system-mips

[ -f "$build/CMakeCache.txt" ] || fail "no uClibc build in $(shown "$build"): scripts/uclibc.sh makes it"
build=$(cd -P "$build" && pwd)
trees=("$build")
[ -f "$build-static/CMakeCache.txt" ] && trees+=("$build-static")
guest=$build/board-kernel
rm -rf "$guest"
mkdir -p "$guest"

"$root/scripts/board-kernel-image.sh"
image=$("$root/scripts/board-kernel-image.sh" --path)

# cache_value <tree> <name>: a CMake cache entry of that build.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# The uClibc runtime the build was linked against: the board's /lib.
sysroot=$(cache_value "$build" PINLARK_UCLIBC_SYSROOT)
[ -x "$sysroot/lib/ld-uClibc.so.0" ] || fail "no uClibc loader in $sysroot/lib: scripts/uclibc.sh builds the toolchain"

# Each tree's cases, as CTest would run them under qemu-user.
case_lists() {
    local tree name qemu
    mkdir -p "$guest/root/etc/board"
    for tree in "${trees[@]}"; do
        name=$(basename "$tree")
        qemu=$(cache_value "$tree" PINLARK_QEMU_MIPS)
        mkdir -p "$guest/cases/$name"
        ctest --test-dir "$tree" --show-only=json-v1 "${select[@]}" |
            python3 "$root/scripts/board-cases.py" "$name" "$guest/cases/$name" \
                "$qemu" -L "$(cache_value "$tree" PINLARK_UCLIBC_SYSROOT)" >"$guest/root/etc/board/cases-$name"
    done
}

# The shared trees: the repository, and each build that lies elsewhere.
shares=("$root")
for t in "${trees[@]}"; do
    [ "${t#"$root"/}" != "$t" ] || shares+=("$t")
done

guest_root() {
    local r=$guest/root i=0 s conf=""
    mkdir -p "$r/bin" "$r/lib" "$r/etc"
    cp "$image/busybox" "$r/bin/busybox"
    ln -s busybox "$r/bin/sh"
    cp -a "$sysroot"/lib/*.so* "$r/lib/"
    cp "$sysroot/etc/ld.so.cache" "$r/etc/"
    cp "$root/scripts/board-init.sh" "$r/init"
    chmod 755 "$r/init"
    for s in "${shares[@]}"; do
        conf+="share$i $s "
        i=$((i + 1))
    done
    {
        echo "shares='$conf'"
        echo "mode=$mode"
        echo "workdir='$build'"
        echo "case_limit=$case_limit"
        # The serial console knows no window size: the shell gets the
        # terminal's (none when stty finds no terminal size: the console's).
        [ "$mode" != shell ] || echo "size='$(stty size 2>/dev/null || true)'"
    } >"$r/etc/board.conf"
    (cd "$r" && find . | cpio -o -H newc -R 0:0) >"$guest/initramfs.cpio"
    du -sh "$r"
}

qemu=(qemu-system-mips -M malta -m 256 -vga none -nic none -no-reboot
    -kernel "$image/vmlinux" -initrd "$guest/initramfs.cpio"
    -append "console=ttyS0 quiet panic=-1 sysrq_always_enabled")
i=0
for s in "${shares[@]}"; do
    qemu+=(-fsdev "local,id=share$i,path=$s,security_model=none"
        -device "virtio-9p-pci,fsdev=share$i,mount_tag=share$i")
    i=$((i + 1))
done

if [ "$mode" = shell ]; then
    [ -t 0 ] || fail "--shell needs a terminal"
    step "the guest's root: BusyBox and the uClibc runtime" guest-root guest_root
    say "booting; ^A x ends qemu at once"
    exec "${qemu[@]}" -nographic
fi

step "the case lists of $(echo $(for t in "${trees[@]}"; do shown "$t"; echo; done))" case-lists case_lists
step "the guest's root: BusyBox and the uClibc runtime" guest-root guest_root

console=$guest/console.log
# qemu's status says nothing of the cases (a panic ends it with 0 too): the
# counts come from the guest's console, which must reach its last line.
guest_error=
start=$SECONDS
printf '%s: booting the guest, running the cases (console: %s) ... ' "$script_name" "$(shown "$console")"
# Each case ends with a line, the guest's own bound ends a case: a console
# silent for longer has a guest that its own bounds no longer reach.
silence=$((case_limit + 60))
rc=0
watched_guest "$console" "$silence" "$time_limit" "${qemu[@]}" || rc=$?
sed -i 's/\r$//' "$console"
if [ "$rc" -eq 125 ]; then
    guest_error="the guest's console said nothing for $silence s, a minute past its case limit: the watch ended it"
elif [ "$rc" -eq 124 ]; then
    guest_error="the guest did not end within $time_limit s"
elif ! grep -qx 'board: done' "$console"; then
    guest_error="the guest ended before its last case (qemu's status $rc)"
fi
echo "${guest_error:+failed: }${guest_error:-done} ($((SECONDS - start)) s)"

# One line per case that did not pass, a failing one with its output's end.
while read -r _ verdict tree name rest; do
    echo "$verdict $tree $name $rest"
    [ "$verdict" = FAIL ] || continue
    log=$guest/cases/$tree/$(sed 's/[^A-Za-z0-9_.-]/_/g' <<<"$name").log
    [ -f "$log" ] && tail -n 15 "$log" | sed 's/^/    /'
done < <(grep -E '^board: (FAIL|SKIP) ' "$console")

# The counts: the guest's line for each case, checked against its count
# for each tree.
count() { grep -c "^board: $1 " "$console" || true; }  # grep -c fails on a count of 0
passed=$(count PASS) failed=$(count FAIL) skipped=$(count SKIP)
while read -r _ _ tree p f s; do
    n=$(grep -c '^run_case ' "$guest/root/etc/board/cases-$tree")
    say "$tree: $p of $n cases passed in the guest ($f failed, $s skipped)"
    [ $((p + f + s)) -eq "$n" ] || guest_error="the guest counted $((p + f + s)) of the $n cases of $tree"
done < <(grep '^board: result ' "$console")
total=$(cat "$guest"/root/etc/board/cases-* | grep -c '^run_case ')
if [ -n "$guest_error" ]; then
    say "$guest_error; the console's end:"
    guest_console_end "$console" 30 | sed 's/^/    /'
fi
if [ $((passed + failed + skipped)) -ne "$total" ]; then
    # A case the guest never reported has not passed.
    say "$((total - passed - failed - skipped)) of the $total cases never reported: counted as failed"
    failed=$((total - passed - skipped))
fi
echo "$passed passed, $failed failed, $skipped skipped"
# The guest is where the cases that qemu-user cannot run do run (the board
# file, a busy fork, the shell runner on BusyBox): nothing may skip there.
if [ "$skipped" -ne 0 ]; then
    say "$skipped cases skipped in the guest, which must run every case: counted as failures" >&2
fi
[ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ] && [ -z "$guest_error" ]
