#!/usr/bin/env bash
# The board's own C library: builds (or reuses) the mips-linux-uclibc
# toolchain, builds the library, the simulated board and every native suite
# against its uClibc-ng sysroot, and runs them with ctest under qemu-mips on
# uClibc's loader. Then checks what the board's loader needs of our shared
# libraries, and does the same for a build with the C++ runtime linked in.
# Build trees: build-uclibc/ (or $BUILD_DIR) and <that>-static/. One line
# per step, the tools' output in each tree's logs/, the toolchain's in
# build-uclibc/logs/toolchain.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-uclibc}
static_build=$build-static

LOG_DIR=$build/logs
. "$root/scripts/lib.sh"

fail() { say "$*" >&2; exit 1; }

deps() {
    install_packages "${base_packages[@]}"
    # Sources of the C library and the compiler, what building them takes,
    # the cross binutils and a compiler for the C library, and the emulator.
    install_packages uclibc-source gcc-12-source libgmp-dev libmpfr-dev libmpc-dev \
        gcc-mips-linux-gnu binutils-mips-linux-gnu linux-libc-dev-mips-cross \
        make patch xz-utils file qemu-user
}

# The toolchain's own checks. uClibc's loader ignores symbol versions: a
# name defined twice under two versions resolves to whichever it meets first.
check_toolchain() {
    echo "toolchain: $tc"
    "$tc/bin/mips-linux-uclibc-g++" --version | sed -n 1p || fail "$tc/bin/mips-linux-uclibc-g++ does not run"
    local f dups
    for f in "$tc"/sysroot/lib/lib*.so.[0-9]; do
        dups=$(defined_names "$f" | uniq -d) || fail "cannot read $f"
        [ -z "$dups" ] || fail "$f defines names twice, under two versions: $(echo $dups)"
    done
    echo "runtime libraries define each name once"
}

# defined_names <ELF>: its defined dynamic symbols, sorted, versions cut off.
defined_names() {
    "$tc/bin/mips-linux-uclibc-readelf" --dyn-syms -W "$1" |
        awk '$7 != "UND" && NF >= 8 { sub(/@.*/, "", $8); print $8 }' | sort
}
undefined_names() {
    "$tc/bin/mips-linux-uclibc-readelf" --dyn-syms -W "$1" |
        awk '$7 == "UND" && NF >= 8 { sub(/@.*/, "", $8); print $8 }' | sort -u
}

configure_build() {  # configure_build <preset> <dir> <cmake args...>
    local preset=$1 dir=$2
    shift 2
    # A tree configured with another toolchain (its key changed: a patch to
    # uClibc-ng, say) keeps that one's compilers and sysroot: start afresh.
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx "PINLARK_UCLIBC_SYSROOT:PATH=$tc/sysroot" "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    build_tree "$preset" "$dir" -DPINLARK_UCLIBC_TOOLCHAIN="$tc" "$@"
    grep -q '^PINLARK_QEMU_MIPS:FILEPATH=/' "$dir/CMakeCache.txt" || fail "no qemu-mips found for the tests"
}

run_suites() {  # run_suites <dir>
    ctest --test-dir "$1" -N -R '^(exported-symbols|no-exec-stack)$' | grep -q 'Total Tests: 2' || fail "no exported-symbols or no-exec-stack test"
    TESTS_TEXT="the native suites under qemu" run_tests "$1"
}

# check_libraries <dir>: what the board's loader will make of our shared
# libraries and programs. Run as a step: the first failing command ends
# it; those that can fail say why through fail.
check_libraries() {
    local dir=$1 sysroot=$tc/sysroot lib=$1/lib/libjavapinlark.so
    local readelf=$tc/bin/mips-linux-uclibc-readelf f
    grep -q 'ELF 32-bit MSB .*MIPS' <<<"$(file -b "$lib")" || fail "$lib is not 32-bit big-endian MIPS"

    # The C library is uClibc's, by its soname, and nothing names glibc's.
    local needed
    needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') || fail "cannot read $lib"
    echo "$lib needs: $(echo $needed)"
    grep -qx 'libc\.so\.[01]' <<<"$needed" || fail "$lib does not need uClibc's libc.so.0/1"
    ! grep -q 'libc\.so\.6\|ld\.so\.1\|libpthread\|libdl\|libm\.' <<<"$needed" ||
        fail "$lib needs a library of glibc's"
    for f in "$dir"/tests/native/*_test "$dir"/tests/native/*/*_test; do
        [ -x "$f" ] || continue
        grep -q "interpreter: /lib/ld-uClibc\.so\.[01]" <<<"$("$readelf" -lW "$f")" ||
            fail "$f is not run by uClibc's loader"
    done

    # Every shared library of ours was linked with -z defs against the sysroot.
    local links n=0
    # None found is said just below.
    links=$(grep -lr --include=link.txt -e ' -shared ' "$dir" | grep -v '/googletest/' || true)
    [ -n "$links" ] || fail "no shared library links found in $dir"
    for f in $links; do
        grep -q -- '-z,defs' "$f" || fail "linked without -z defs: $f"
        grep -q -- "--sysroot=$sysroot" "$f" || fail "not linked against $sysroot: $f"
        n=$((n + 1))
    done
    echo "$n shared libraries linked with -z defs against $sysroot"

    # No UNIQUE symbol: uClibc's loader ignores the binding.
    local unique
    for f in "$dir"/lib/*.so "$dir"/tests/native/*_test; do
        [ -f "$f" ] || continue
        unique=$("$readelf" --dyn-syms -W "$f" | awk '$5 == "UNIQUE" { print $8 }') || fail "cannot read $f"
        [ -z "$unique" ] || fail "$f has UNIQUE symbols: $unique"
    done
    echo "no UNIQUE dynamic symbols"

    # What the library takes from the C library, by the board's own libc.
    local from_libc
    from_libc=$(comm -12 <(undefined_names "$lib") <(defined_names "$sysroot/lib/libc.so.0" | uniq)) ||
        fail "cannot compare $lib with $sysroot/lib/libc.so.0"
    echo "C library functions libjavapinlark.so needs ($(wc -l <<<"$from_libc")):"
    echo "$from_libc" | paste -sd' ' | fold -s -w 78 | sed 's/^/  /'
    "$tc/bin/mips-linux-uclibc-strip" -o "$lib.stripped" "$lib" || fail "cannot strip $lib"
    local size stripped
    size=$(stat -c %s "$lib") stripped=$(stat -c %s "$lib.stripped")
    rm -f "$lib.stripped"
    # The last line, for the terminal.
    echo "$(basename "$lib") needs $(wc -l <<<"$from_libc") C library functions (listed in the log);" \
        "$size bytes, $stripped bytes stripped"
}

# checks <dir>: check_libraries as one step; its last line (the library's
# needs and size) on the terminal, the list of C functions in the log.
checks() {
    local dir=$1 log=$1/logs/checks.log
    LOG_DIR=$1/logs step "checking what the board's loader makes of $(shown "$dir") (log: $(shown "$log"))" \
        checks check_libraries "$dir"
    say "$(tail -n 1 "$log")"
}

no_shared_runtime() {  # no_shared_runtime <library>
    ! "$tc/bin/mips-linux-uclibc-readelf" -d "$1" | grep -q 'NEEDED.*\(libstdc++\|libgcc_s\)' ||
        fail "$1 still needs the shared C++ runtime"
    echo "$1 needs neither libstdc++ nor libgcc_s"
}

deps
tc=$("$root/scripts/uclibc-toolchain.sh" --path)
# Its time, measured cold on 2 cores: 24 to 26 min of CPU, 16 min on 2
# cores of a loaded machine, 25 on a heavily loaded one.
if [ -e "$tc" ]; then
    what="the uClibc toolchain, cached in $tc (checked; if not whole, built again: 12 to 16 min on 2 cores)"
else
    what="building the uClibc toolchain into $tc (12 to 16 min on 2 cores; log: $(shown "$LOG_DIR")/toolchain.log)"
fi
step "$what" toolchain "$root/scripts/uclibc-toolchain.sh"
step "checking the toolchain's runtime libraries" toolchain-check check_toolchain

configure_build uclibc "$build" -DPINLARK_STATIC_LIBSTDCXX=OFF
run_suites "$build"
checks "$build"

LOG_DIR=$static_build/logs
configure_build uclibc-static "$static_build"
step "libjavapinlark.so with the C++ runtime linked in needs no shared one" no-shared-runtime \
    no_shared_runtime "$static_build/lib/libjavapinlark.so"
run_suites "$static_build"
checks "$static_build"
say "done ($SECONDS s)"
