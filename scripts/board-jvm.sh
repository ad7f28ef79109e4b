#!/usr/bin/env bash
# The board's whole stack at once: big-endian MIPS, uClibc-ng and a real
# JVM. The Zero JRE of scripts/board-jre.sh runs in the guest of
# scripts/board-kernel.sh (our kernel, BusyBox, the uClibc runtime; the
# same init, scripts/board-init.sh), from the guest's RAM: `java -version`
# with the C library the VM runs on, a Hello, and the demo, which calls
# into our library of the uClibc build (build-uclibc/, as scripts/uclibc.sh
# makes it), all under -Xcheck:jni. Any line of a JVM warning fails a case.
#
#   scripts/board-jvm.sh           run the cases; one line per case that
#                                  fails, then the counts
#   scripts/board-jvm.sh --shell   the same guest with a BusyBox shell
#
# BUILD_DIR names another uClibc build; BOARD_CASE_LIMIT (600 s) bounds one
# case, BOARD_TIME_LIMIT (1800 s) the whole guest.
set -euo pipefail
root=$(cd -P "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-uclibc}
mode=cases
case $# in
    0) ;;
    1) [ "$1" = --shell ] || { echo "usage: $0 [--shell]" >&2; exit 2; }; mode=shell ;;
    *) echo "usage: $0 [--shell]" >&2; exit 2 ;;
esac
case_limit=${BOARD_CASE_LIMIT:-600}
time_limit=${BOARD_TIME_LIMIT:-1800}

LOG_DIR=$build/logs
. "$root/scripts/lib.sh"
fail() { say "$*" >&2; exit 1; }

install_packages openjdk-17-jdk-headless qemu-system-mips cpio python3 file

[ -f "$build/CMakeCache.txt" ] || fail "no uClibc build in $(shown "$build"): scripts/uclibc.sh makes it"
build=$(cd -P "$build" && pwd)
guest=$build/board-jvm
lib=$build/lib
tree=$(basename "$build")
logs=$guest/cases/$tree
rm -rf "$guest"
mkdir -p "$logs"

step "the board's JRE (log: $(shown "$LOG_DIR")/board-jre.log)" board-jre "$root/scripts/board-jre.sh"
jre=$("$root/scripts/board-jre.sh" --path)
"$root/scripts/board-kernel-image.sh"
image=$("$root/scripts/board-kernel-image.sh" --path)
sysroot=$(sed -n 's/^PINLARK_UCLIBC_SYSROOT:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -x "$sysroot/lib/ld-uClibc.so.0" ] || fail "no uClibc loader in $sysroot/lib: scripts/uclibc.sh builds the toolchain"
# The JRE's C library must be the one the build was made against.
[ "$(dirname "$sysroot")" = "$("$root/scripts/uclibc-toolchain.sh" --path)" ] ||
    fail "$(shown "$build") was built with another toolchain than the JRE's: run scripts/uclibc.sh"

java=/opt/jre/bin/java
# What fails a case besides its status: the warnings of tests/java/
# JniWarnings.cmake, and any other line the JVM warns with.
fail_pattern="$(sed -n '/^set(PINLARK_[A-Z]*_WARNING_REGEX/{n;s/^ *"\(.*\)")$/\1/p}' \
    "$root/tests/java/JniWarnings.cmake" | paste -sd'|')"
[ "$(grep -o '|' <<<"$fail_pattern" | wc -l)" -ge 2 ] || fail "no warning patterns in tests/java/JniWarnings.cmake"
fail_pattern+="|VM warning:|^WARNING:"

cases() {
    javac --release 17 -d "$guest/classes" "$root/scripts/board-jvm/Hello.java"
    q() { printf '%q ' "$@"; }
    {
        echo "tree=$tree"
        # -Xlog:os names the C library the VM runs on.
        echo "run_case $tree java-version $logs/java-version.log / '' time $java -Xlog:os=info -version"
        echo "run_case $tree hello $logs/hello.log / '' time $(q "$java" -Xcheck:jni -cp "$guest/classes" Hello)"
        echo "run_case $tree demo $logs/demo.log / '' env PINLARKSIM_BOARD=private" \
            "time $(q "$java" -Xcheck:jni -Djava.library.path="$lib" -jar "$lib/javapinlark-demo.jar")"
    } >"$guest/cases-jvm"
    cat "$guest/cases-jvm"
}

# The shared trees: the repository, and the build if it lies elsewhere.
shares=("$root")
[ "${build#"$root"/}" != "$build" ] || shares+=("$build")

guest_root() {
    local r=$guest/root i=0 s conf=""
    mkdir -p "$r/bin" "$r/lib" "$r/etc/board" "$r/opt"
    cp "$image/busybox" "$r/bin/busybox"
    ln -s busybox "$r/bin/sh"
    cp -a "$sysroot"/lib/*.so* "$r/lib/"
    cp "$sysroot/etc/ld.so.cache" "$r/etc/"
    # In the initramfs, so in RAM: a 32-bit JVM lists no directory of a 9p
    # share, which hands out 64-bit directory offsets.
    cp -a "$jre" "$r/opt/jre"
    rm -f "$r/opt/jre/.manifest"
    cp "$root/scripts/board-init.sh" "$r/init"
    chmod 755 "$r/init"
    [ "$mode" = shell ] || cp "$guest/cases-jvm" "$r/etc/board/cases-jvm"
    for s in "${shares[@]}"; do
        conf+="share$i $s "
        i=$((i + 1))
    done
    {
        echo "shares='$conf'"
        echo "mode=$mode"
        echo "workdir='$build'"
        echo "case_limit=$case_limit"
        printf 'fail_pattern=%q\n' "$fail_pattern"
        [ "$mode" != shell ] || echo "size='$(stty size 2>/dev/null || true)'"
    } >"$r/etc/board.conf"
    (cd "$r" && find . | cpio -o -H newc -R 0:0) >"$guest/initramfs.cpio"
    du -sh "$r"
}

qemu=(qemu-system-mips -M malta -m 256 -vga none -nic none -no-reboot
    -kernel "$image/vmlinux" -initrd "$guest/initramfs.cpio"
    -append "console=ttyS0 quiet panic=-1")
i=0
for s in "${shares[@]}"; do
    qemu+=(-fsdev "local,id=share$i,path=$s,security_model=none"
        -device "virtio-9p-pci,fsdev=share$i,mount_tag=share$i")
    i=$((i + 1))
done

if [ "$mode" = shell ]; then
    [ -t 0 ] || fail "--shell needs a terminal"
    step "the guest's root: BusyBox, the uClibc runtime, the JRE" guest-root guest_root
    say "booting; ^A x ends qemu at once; the JRE is in /opt/jre"
    exec "${qemu[@]}" -nographic
fi

step "the JVM cases" jvm-cases cases
step "the guest's root: BusyBox, the uClibc runtime, the JRE" guest-root guest_root

console=$guest/console.log
guest_error=
start=$SECONDS
printf '%s: booting the guest, running the cases (console: %s) ... ' "$script_name" "$(shown "$console")"
rc=0
timeout -k 10 "$time_limit" "${qemu[@]}" -display none -monitor none -serial stdio \
    </dev/null >"$console" 2>&1 || rc=$?
sed -i 's/\r$//' "$console"
if [ "$rc" -eq 124 ]; then
    guest_error="the guest did not end within $time_limit s"
elif ! grep -qx 'board: done' "$console"; then
    guest_error="the guest ended before its last case (qemu's status $rc)"
fi
echo "${guest_error:+failed: }${guest_error:-done} ($((SECONDS - start)) s)"

while read -r _ verdict t name rest; do
    echo "$verdict $t $name $rest"
    [ "$verdict" = FAIL ] || continue
    log=$logs/$name.log
    [ -f "$log" ] && tail -n 15 "$log" | sed 's/^/    /'
done < <(grep -E '^board: (FAIL|SKIP) ' "$console")

# The guest's JVM as it names itself, on what C library, and its times.
if [ -f "$logs/java-version.log" ]; then
    say "the guest's JVM: $(grep -m1 ' VM (build' "$logs/java-version.log" || echo '?')" \
        "($(sed -n 's/^openjdk version //p' "$logs/java-version.log"))"
    say "$(sed -n 's/.*\[os\] *//p' "$logs/java-version.log" | grep -m1 'running with' || echo 'no C library named')"
    say "java -version took $(sed -n 's/^real[[:space:]]*//p' "$logs/java-version.log") (emulated)"
fi
[ ! -f "$logs/hello.log" ] || say "$(grep -m1 '^Hello' "$logs/hello.log" || true); $(grep -m1 '^sum' "$logs/hello.log" || true)"
[ ! -f "$logs/demo.log" ] || say "the demo took $(sed -n 's/^real[[:space:]]*//p' "$logs/demo.log") (emulated)"

count() { grep -c "^board: $1 " "$console" || true; }  # grep -c fails on a count of 0
passed=$(count PASS) failed=$(count FAIL) skipped=$(count SKIP)
total=$(grep -c '^run_case ' "$guest/cases-jvm")
if [ -n "$guest_error" ]; then
    say "$guest_error; the console's end:"
    tail -n 30 "$console" | sed 's/^/    /'
fi
if [ $((passed + failed + skipped)) -ne "$total" ]; then
    say "$((total - passed - failed - skipped)) of the $total cases never reported: counted as failed"
    failed=$((total - passed - skipped))
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ] && [ -z "$guest_error" ]
