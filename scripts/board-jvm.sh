#!/usr/bin/env bash
# The board's whole stack at once: big-endian MIPS, uClibc-ng and a real
# JVM. The project is built with the uClibc toolchain (the uclibc preset,
# with PINLARK_TARGET_JAVA naming the guest's java), and its JVM suites run
# under -Xcheck:jni in the board's own JVM: the Zero JRE of
# scripts/board-jre.sh, in the guest of scripts/board-kernel.sh (our
# big-endian Malta kernel, BusyBox, the uClibc runtime, the same init,
# scripts/board-init.sh), two guests side by side, one per core. Besides
# the suites: `java -version` with the C library the VM names, a Hello,
# `java -version` and `pins get` timed, the demo, and `pins check` with a
# wire on a board file, as scripts/mipsel-guest.sh runs them (whose case
# lister and report, scripts/mipsel-cases.py, this uses as they are).
#
#   scripts/board-jvm.sh           build, run the cases; one line per case
#                                  that fails or skips, then the counts
#   scripts/board-jvm.sh --shell   one guest with a BusyBox shell on the
#                                  console (leave it to power off)
#   scripts/board-jvm.sh -R <re>   only the suites whose name matches, as
#                                  ctest -R picks them
#   scripts/board-jvm.sh --all     every JVM suite
#
# By default (CI) the set of scripts/mipsel-guest.sh: every suite of the
# binding and of the test support, the check's CheckOutputsTest, and the
# demo; the board check runs as a user runs it.
#
# The JRE is in the guest's initramfs, so in RAM; the repository, the build
# tree and the host's /usr/share/java (JUnit's jars) are mounted over 9p at
# their own absolute paths. Any line of a JVM warning in a case's output
# fails the case, and so does a skip. BOARD_JVM_BUILD_DIR names the build
# (build-board-jvm), BOARD_JVM_CASE_LIMIT (2400 s: a guest's suites are one
# case) bounds one case, BOARD_JVM_TIME_LIMIT (3600 s) a guest,
# BOARD_JVM_GUESTS (2) is how many guests share the cases. A guest whose
# console says nothing for two minutes past the case limit is asked what it
# is doing and ended (scripts/lib.sh watched_guest).
set -euo pipefail
# One block, read whole before it runs: editing this file while guests run
# must not change what the script reads next.
{
root=$(cd -P "$(dirname "$0")/.." && pwd)
build=${BOARD_JVM_BUILD_DIR:-$root/build-board-jvm}
mode=cases
# What fits the step's budget (about 10 minutes on 2 cores).
select=(-R '^jvm\.(javapinlark\.[A-Za-z]+|javapinlarktestsupport\.[A-Za-z]+|javapinlarkpins\.CheckOutputsTest|demo-jar)$')
while [ $# -gt 0 ]; do
    case $1 in
        --shell) mode=shell ;;
        --all) select=() ;;
        -R) [ $# -ge 2 ] || { echo "-R needs a pattern" >&2; exit 2; }; select=(-R "$2"); shift ;;
        *) echo "usage: $0 [-R <ctest name pattern> | --all] [--shell]" >&2; exit 2 ;;
    esac
    shift
done
case_limit=${BOARD_JVM_CASE_LIMIT:-2400}
time_limit=${BOARD_JVM_TIME_LIMIT:-3600}
guests=${BOARD_JVM_GUESTS:-2}
java=/opt/jre/bin/java

LOG_DIR=$build/logs
. "$root/scripts/lib.sh"
fail() { say "$*" >&2; exit 1; }

install_packages "${base_packages[@]}" qemu-system-mips file cpio python3

mkdir -p "$build"
build=$(cd -P "$build" && pwd)
guest=$build/board-jvm
lib=$build/lib

# The JRE and the toolchain it was built with (which builds it unless cached).
step "the board's JRE (log: $(shown "$LOG_DIR")/board-jre.log)" board-jre "$root/scripts/board-jre.sh"
jre=$("$root/scripts/board-jre.sh" --path)
tc=$("$root/scripts/uclibc-toolchain.sh" --path)
sysroot=$tc/sysroot
configure() {
    cmake -S "$root" --preset uclibc -B "$build" -DPINLARK_UCLIBC_TOOLCHAIN="$tc" \
        -DPINLARK_TARGET_JAVA="$java" -DPINLARK_BUILD_NATIVE_TESTS=OFF
}
step "configuring $(shown "$build") (log: $(shown "$LOG_DIR")/configure.log)" configure configure
step "building (log: $(shown "$LOG_DIR")/build.log)" build cmake --build "$build" -j"$(nproc)"
# What runs on the host: the symbol list, the stacks, the class files.
TESTS_TEXT="the checks of the libraries and jars" TESTS_LOG=host-checks \
    run_tests "$build" -R '^(exported-symbols|no-exec-stack|class-file-versions)$'

"$root/scripts/board-kernel-image.sh"
image=$("$root/scripts/board-kernel-image.sh" --path)

# The shared trees: the repository, the build if it lies elsewhere, JUnit.
shares=("$root")
[ "${build#"$root"/}" != "$build" ] || shares+=("$build")
shares+=(/usr/share/java)

# What fails a case besides its status: the warnings of tests/java/
# JniWarnings.cmake, and any other line the JVM warns with.
fail_pattern="$(sed -n '/^set(PINLARK_[A-Z]*_WARNING_REGEX/{n;s/^ *"\(.*\)")$/\1/p}' \
    "$root/tests/java/JniWarnings.cmake" | paste -sd'|')"
[ "$(grep -o '|' <<<"$fail_pattern" | wc -l)" -ge 2 ] || fail "no warning patterns in tests/java/JniWarnings.cmake"
fail_pattern+="|VM warning:|^WARNING:"

tree=$(basename "$build")
times=$build/board-jvm-times
lists() {
    rm -rf "$guest"
    mkdir -p "$guest/cases/$tree"
    local i out=()
    for ((i = 0; i < guests; i++)); do out+=("$guest/list-$i"); done
    # The times of the run before, else those of scripts/mipsel-suite-times.
    if [ -f "$times" ]; then
        cp "$times" "$guest/cases/$tree/times"
    else
        cp "$root/scripts/mipsel-suite-times" "$guest/cases/$tree/times"
    fi
    cp "$guest/cases/$tree/times" "$guest/cases/$tree/times.before"
    javac --release 17 -d "$guest/classes" "$root/scripts/board-jvm/Hello.java"
    local launcher
    launcher=$(cat "$lib/javapinlark-suite-launcher.classpath")
    ctest --test-dir "$build" --show-only=json-v1 -L '^jvm$' "${select[@]}" |
        python3 "$root/scripts/mipsel-cases.py" lists "$tree" "$guest/cases/$tree" "$launcher" "${out[@]}" || return
    cat "$guest/cases/$tree/groups"
    # Beside the suites, in the first guest: the JVM's start against the
    # tool's; in the last: the board check with a wire, on a board file.
    local logs=$guest/cases/$tree cp=$lib/javapinlark.jar:$lib/pinlarksim.jar
    q() { printf '%q ' "$@"; }
    {
        echo "tree=$tree"
        # -Xlog:os names the C library the VM runs on.
        echo "run_case $tree java-version $logs/java-version.log / '' time $java -Xlog:os=info -version"
        echo "run_case $tree hello $logs/hello.log / '' time $(q "$java" -Xcheck:jni -cp "$guest/classes" Hello)"
        # Warm, in turns: the first JVM of the guest reads the JRE from its disk.
        echo "run_case $tree java-start $logs/java-start.log / '' env PINLARKSIM_BOARD=private" \
            "sh -c 'for i in 1 2 3; do time \"\$0\" -version && time \"\$0\" \"\$@\" || exit; done'" \
            "$(q "$java" -Djava.library.path="$lib" -jar "$lib/javapinlark.jar" get 6)"
    } >"$guest/list-first"
    {
        echo "tree=$tree"
        echo "run_case $tree pins-sim-wire $logs/pins-sim-wire.log / '' $(q "$java" -Djava.library.path="$lib" \
            -cp "$cp" javapinlark.pins.Pins sim wire 6 5)"
        # A burst of 200 edges, not 1,000: its bound is 2 s and 2 ms an edge,
        # and an edge takes 0.3 to 1.7 ms here, more on a busy host.
        echo "run_case $tree pins-check $logs/pins-check.log / '' sh -c 'mkdir -p /tmp/pins-check && exec \"\$@\"' sh" \
            "time $(q "$java" -Djava.library.path="$lib" -cp "$cp" javapinlark.pins.Pins check \
                --loopback 6:5 --pwm 7 --burst 200 --records /tmp/pins-check --report "$guest/pins-check.json")"
    } >"$guest/list-last"
}

# The test-support suites run util-linux's setpriv (--reuid, which
# BusyBox's lacks) and prlimit (which BusyBox has not): Debian's
# util-linux and libcap-ng, built with the uClibc toolchain, once per
# machine, into the cache (the key: the sources, the toolchain's key and
# the function that builds them), checked against their manifest before use.
util_linux_source=util-linux=2.38.1-5+deb12u3
capng_source=libcap-ng=0.8.3-1
guest_tools() {
    local work prefix a
    work=$(mktemp -d "$cache/.build-board-tools-$tools_key.XXXXXX")
    prefix=$work/prefix a=$work/apt
    mkdir -p "$a/sources.list.d" "$a/lists/partial" "$a/cache/archives/partial" "$work/dl"
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' 'Components: main' \
        'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' >"$a/sources.list.d/bookworm-src.sources"
    local o=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$a/sources.list.d"
        -o Dir::State::Lists="$a/lists" -o Dir::Cache="$a/cache" -o Dir::State::status=/dev/null
        -o Acquire::Languages=none)
    [ "$(id -u)" -ne 0 ] || o+=(-o APT::Sandbox::User=root)
    apt-get "${o[@]}" update
    (cd "$work/dl" && apt-get "${o[@]}" source --download-only "$util_linux_source" "$capng_source")
    tar -C "$work" -xf "$work"/dl/libcap-ng_*.orig.tar.gz
    tar -C "$work" -xf "$work"/dl/util-linux_*.orig.tar.xz
    local host=mips-linux-uclibc
    (
        export PATH=$tc/bin:$PATH
        cd "$work"/libcap-ng-*/
        ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --without-python3
        make -C src -j"$(nproc)"
        make -C src install
        cd "$work"/util-linux-*/
        PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig ./configure --host=$host --disable-shared --enable-static \
            --disable-nls --without-python --without-systemd --without-udev --without-ncursesw --without-tinfo \
            --without-readline --without-btrfs --without-cryptsetup --without-libz --without-user --without-econf \
            CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
        make -j"$(nproc)" setpriv prlimit
        mkdir -p "$work/tools"
        cp setpriv prlimit "$work/tools/"
        "$tc/bin/$host-strip" "$work/tools/setpriv" "$work/tools/prlimit"
    )
    file "$work"/tools/*
    write_manifest "$work/tools"
    mv "$work/tools" "$tools"
    rm -rf "$work"
}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark
tools_key=$( { echo "$util_linux_source $capng_source $(basename "$tc")"; declare -f guest_tools; } |
    sha256sum | cut -c1-16)
tools=$cache/board-tools-$tools_key
tools_ready() {
    local why
    [ -e "$tools" ] || return 1
    why=$(whole_dir "$tools") && return 0
    say "the cached setpriv and prlimit in $tools are not whole ($(echo $why)): building them again"
    rm -rf "$tools"
    return 1
}
if tools_ready; then
    say "setpriv and prlimit cached in $(shown "$tools")"
else
    mkdir -p "$cache"
    exec 8>"$cache/.lock-board-tools-$tools_key"
    flock 8  # another clone may be building the same ones
    if ! tools_ready; then
        step "util-linux's setpriv and prlimit for uClibc-ng, into $(shown "$tools") (log: $(shown "$LOG_DIR")/guest-tools.log)" \
            guest-tools guest_tools
    fi
    exec 8>&-
fi

# guest_root <n> <lists...>: the n-th guest's initramfs.
guest_root() {
    local n=$1 r=$guest/root-$1 i=0 s conf="" f
    shift
    mkdir -p "$r/bin" "$r/lib" "$r/etc/board" "$r/opt"
    cp "$image/busybox" "$r/bin/busybox"
    ln -s busybox "$r/bin/sh"
    printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'nobody:x:65534:65534:nobody:/nonexistent:/bin/sh' >"$r/etc/passwd"
    printf '%s\n' 'root:x:0:' 'nogroup:x:65534:' >"$r/etc/group"
    cp -a "$sysroot"/lib/*.so* "$r/lib/"
    cp "$sysroot/etc/ld.so.cache" "$r/etc/"
    # In the initramfs, so in RAM: the JVM executes its own programs
    # (java, jspawnhelper) and lists its own directories.
    cp -a "$jre" "$r/opt/jre"
    rm -f "$r/opt/jre/.manifest"
    mkdir -p "$r/opt/tools"
    cp "$tools"/* "$r/opt/tools/"
    # Sourced by the init first: util-linux's programs before BusyBox's applets.
    echo 'export PATH=/opt/tools:$PATH' >"$r/etc/board/prepare"
    cp "$root/scripts/board-init.sh" "$r/init"
    chmod 755 "$r/init"
    i=0
    for f in "$@"; do
        cp "$f" "$r/etc/board/cases-$i-$(basename "$f")"
        i=$((i + 1))
    done
    i=0
    for s in "${shares[@]}"; do
        conf+="share$i $s "
        i=$((i + 1))
    done
    {
        echo "shares='$conf'"
        echo "mode=$mode"
        echo "workdir='$build'"
        echo "case_limit=$case_limit"
        echo "ram_dirs='$lib'"
        printf 'fail_pattern=%q\n' "$fail_pattern"
        [ "$mode" != shell ] || echo "size='$(stty size 2>/dev/null || true)'"
    } >"$r/etc/board.conf"
    (cd "$r" && find . | cpio -o -H newc -R 0:0) >"$guest/initramfs-$n.cpio"
    du -sh "$r"
}

qemu_command() {  # qemu_command <n>: the n-th guest's qemu, in qemu[]
    local i=0 s
    qemu=(qemu-system-mips -M malta -m 256 -vga none -nic none -no-reboot
        -kernel "$image/vmlinux" -initrd "$guest/initramfs-$1.cpio"
        -append "console=ttyS0 quiet panic=-1 sysrq_always_enabled")
    for s in "${shares[@]}"; do
        local ro=
        [ "$s" != /usr/share/java ] || ro=,readonly=on
        qemu+=(-fsdev "local,id=share$i,path=$s,security_model=none$ro"
            -device "virtio-9p-pci,fsdev=share$i,mount_tag=share$i")
        i=$((i + 1))
    done
}

if [ "$mode" = shell ]; then
    [ -t 0 ] || fail "--shell needs a terminal"
    rm -rf "$guest"
    mkdir -p "$guest"
    step "the guest's root: BusyBox, the uClibc runtime, the JRE" guest-root guest_root 0
    qemu_command 0
    say "booting; ^A x ends qemu at once"
    exec "${qemu[@]}" -nographic
fi

step "the case lists of $(shown "$build") for $guests guests" case-lists lists
last=$((guests - 1))
for ((n = 0; n < guests; n++)); do
    extra=()
    [ "$n" -ne 0 ] || extra=("$guest/list-first")
    [ "$n" -ne "$last" ] || extra+=("$guest/list-last")
    # The first guest's timed starts come before its suites, the check after.
    first=() rest=()
    for f in "${extra[@]}"; do
        case $f in *first) first+=("$f") ;; *) rest+=("$f") ;; esac
    done
    step "guest $n's root: BusyBox, the uClibc runtime, the JRE, its cases" guest-root-$n \
        guest_root "$n" "${first[@]}" "$guest/list-$n" "${rest[@]}"
done

# qemu's status says nothing of the cases (a panic ends it with 0 too): the
# counts come from each guest's console, which must reach its last line.
start=$SECONDS
printf '%s: booting %d guests, running the cases (consoles: %s) ... ' "$script_name" "$guests" \
    "$(shown "$guest")/console-*.log"
# A case's console line comes at its end, which the guest's bound forces:
# a console silent for longer has a guest that its own bounds no longer reach.
silence=$((case_limit + 120))
pids=()
for ((n = 0; n < guests; n++)); do
    qemu_command "$n"
    # Each guest's processor time besides its wall time: on a machine of
    # its own with a core for each guest, the wall time is about the
    # processor time of the longer guest.
    (
        TIMEFORMAT='%R %U %S'
        rc=0
        time watched_guest "$guest/console-$n.log" "$silence" "$time_limit" "${qemu[@]}" || rc=$?
        exit "$rc"
    ) 2>"$guest/time-$n" &
    pids+=($!)
done
guest_error=
for ((n = 0; n < guests; n++)); do
    rc=0
    wait "${pids[$n]}" || rc=$?
    console=$guest/console-$n.log
    sed -i 's/\r$//' "$console"
    if [ "$rc" -eq 125 ]; then
        guest_error+="guest $n's console said nothing for $silence s, two minutes past its case limit: the watch ended it; "
    elif [ "$rc" -eq 124 ]; then
        guest_error+="guest $n did not end within $time_limit s; "
    elif ! grep -qx 'board: done' "$console"; then
        guest_error+="guest $n ended before its last case (qemu's status $rc); "
    fi
done
echo "${guest_error:+failed: }${guest_error:-done} ($((SECONDS - start)) s)"
consoles=("$guest"/console-*.log)
for ((n = 0; n < guests; n++)); do
    read -r wall user sys <"$guest/time-$n" || true
    echo "guest $n: ${wall:-?} s, of processor time ${user:-?} s user, ${sys:-?} s system"
done >"$LOG_DIR/board-jvm-cpu.log"
say "$(paste -sd';' "$LOG_DIR/board-jvm-cpu.log" | sed 's/;/; /g')"

# Each suite's verdict from its JUnit reports; the times of this run, for
# the next one to deal the suites by.
logs=$guest/cases/$tree
python3 "$root/scripts/mipsel-cases.py" report "$logs" >"$LOG_DIR/board-jvm-suites.log" ||
    guest_error+="the suites' reports cannot be read; "
# What the first and the last guest ran besides the suites, for the deal.
extras() {
    sed -n "s/^board: PASS [^ ]* \($1\) (\([0-9]*\) s)$/\2/p" "${consoles[@]}" | awk '{ s += $1 } END { print s + 0 }'
}
# The times of this run first, then those of suites it did not run.
if [ -s "$logs/times" ]; then
    {
        cat "$logs/times"
        echo "$(extras 'java-version\|hello\|java-start') @first"
        echo "$(extras 'jvm\.demo-jar\|pins-sim-wire\|pins-check') @last"
        cat "$guest/cases/$tree/times.before"
    } | awk '!seen[$2]++' >"$times.new" && mv "$times.new" "$times"
fi
read -r suites_passed suites_failed suites_skipped < <(tail -n 1 "$LOG_DIR/board-jvm-suites.log") || true
say "each suite's verdict and time in the guests (emulated): $(shown "$LOG_DIR")/board-jvm-suites.log"
grep -E '^(FAIL|SKIP) ' "$LOG_DIR/board-jvm-suites.log" || true

# One line per case that did not pass, a failing one with its output's end.
while read -r _ verdict t name rest; do
    echo "$verdict $t $name $rest"
    [ "$verdict" = FAIL ] || continue
    log=$guest/cases/$t/$(sed 's/[^A-Za-z0-9_.-]/_/g' <<<"$name").log
    [ -f "$log" ] && tail -n 15 "$log" | sed 's/^/    /'
done < <(grep -hE '^board: (FAIL|SKIP) ' "${consoles[@]}")

# The guest's JVM as it names itself, and the check's count.
if [ -f "$logs/java-version.log" ]; then
    say "the guest's JVM: $(grep -m1 ' VM (build' "$logs/java-version.log") ($(sed -n 's/^openjdk version //p' "$logs/java-version.log"))"
    say "$(sed -n 's/.*\[os\] *//p' "$logs/java-version.log" | grep -m1 'running with' || echo 'no C library named')"
    say "the first java -version took $(sed -n 's/^real[[:space:]]*//p' "$logs/java-version.log") (emulated)"
fi
[ ! -f "$logs/hello.log" ] || say "$(grep -m1 '^Hello' "$logs/hello.log" || true); $(grep -m1 '^sum' "$logs/hello.log" || true)"
if [ -f "$logs/java-start.log" ]; then
    # busybox time's "real 0m 6.51s", java -version and pins get in turns.
    say "$(awk '/^real/ { sub(/s$/, "", $3); t = $2 * 60 + $3; if (n++ % 2) g = g " " t; else v = v " " t }
        END { printf "warm, in turns (emulated): java -version%s s; pins get 6%s s", v, g }' "$logs/java-start.log")"
fi
if [ -f "$logs/pins-check.log" ]; then
    grep -hE '^(PASS|FAIL)  5 interrupts: burst' "$logs/pins-check.log" | sed "s/^/$script_name: /" || true
    say "pins check took $(sed -n 's/^real[[:space:]]*//p' "$logs/pins-check.log") (emulated); $(grep -h '^checks: ' "$logs/pins-check.log" || echo 'no checks: line')"
fi

# The counts: each suite as the reports have it, each other case as the
# guest does; a suites' JVM that failed with every suite passing (a JVM
# warning, its exit) counts as a failed case of its own.
count() { cat "${consoles[@]}" | grep -v '^board: [A-Z]* [^ ]* jvm\.suites-' | grep -c "^board: $1 " || true; }
passed=$(count PASS) failed=$(count FAIL) skipped=$(count SKIP)
total=$(cat "$guest"/root-*/etc/board/cases-* | grep '^run_case ' | grep -vc '^run_case [^ ]* jvm\.suites-' || true)
jvm_failed=$(cat "${consoles[@]}" | grep -c '^board: FAIL [^ ]* jvm\.suites-' || true)
if [ "$jvm_failed" -gt 0 ] && [ "${suites_failed:-0}" -eq 0 ]; then
    failed=$((failed + jvm_failed))
    total=$((total + jvm_failed))
fi
passed=$((passed + ${suites_passed:-0})) failed=$((failed + ${suites_failed:-0}))
skipped=$((skipped + ${suites_skipped:-0}))
total=$((total + ${suites_passed:-0} + ${suites_failed:-0} + ${suites_skipped:-0}))
if [ -n "$guest_error" ]; then
    for console in "${consoles[@]}"; do
        say "$(shown "$console")'s end:"
        guest_console_end "$console" 20 | sed 's/^/    /'
    done
fi
if [ $((passed + failed + skipped)) -ne "$total" ]; then
    # A case the guests never reported has not passed.
    say "$((total - passed - failed - skipped)) of the $total cases never reported: counted as failed"
    failed=$((total - passed - skipped))
fi
echo "$passed passed, $failed failed, $skipped skipped"
# The board's own stack is where every case runs: nothing may skip there.
[ "$skipped" -eq 0 ] || say "$skipped skipped in the guest, which must run every case: counted as failures" >&2
[ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ] && [ -z "$guest_error" ]
exit
}
