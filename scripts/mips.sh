#!/usr/bin/env bash
# The board's target: builds for 32-bit big-endian MIPS, runs the native
# suites under qemu, then builds the way an integrator does against a
# vendor's libpinlark (played by the simulator, installed on its own) and
# checks what gets installed. Installs what is missing with apt-get. One
# line per step, the tools' output in each build tree's logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mips=${MIPS_BUILD_DIR:-$root/build-mips}
sysroot=/usr/mips-linux-gnu
toolchain=$root/cmake/mips-linux-gnu.cmake
jobs=$(nproc)
LOG_DIR=$mips/logs
. "$root/scripts/lib.sh"

fail() { say "$*" >&2; exit 1; }

deps() {
    install_packages "${base_packages[@]}" g++-mips-linux-gnu binutils-mips-linux-gnu file
    # Either package gives a user-mode MIPS emulator.
    command -v qemu-mips >/dev/null || command -v qemu-mips-static >/dev/null || install_packages qemu-user
}

# expect_elf <library> <pattern>: `file` must describe it so.
expect_elf() {
    local what
    what=$(file -b "$1")
    echo "$1: $what"
    [[ $what =~ $2 ]] || fail "$1 is not $2"
}

# check_installed <prefix> <readelf> <nm> <vendor libdir>: the integrator's
# install tree: library and jar in place, linked to libpinlark by name only
# and found next to itself, exporting exactly the expected symbols.
check_installed() {
    local prefix=$1 readelf=$2 nm=$3 vendor=$4
    local lib=$prefix/lib/libjavapinlark.so jar=$prefix/share/java/javapinlark.jar
    [ -f "$lib" ] || fail "not installed: $lib"
    [ -f "$jar" ] || fail "not installed: $jar"
    grep -qx 'javapinlark/GPIOAccess.class' <<<"$(jar tf "$jar")" || fail "$jar lacks javapinlark.GPIOAccess"
    local dynamic
    dynamic=$("$readelf" -d "$lib")
    grep -q 'NEEDED.*\[libpinlark\.so\]' <<<"$dynamic" || fail "$lib does not need libpinlark.so"
    grep -q 'R\(UN\)\?PATH.*\[\$ORIGIN\]$' <<<"$dynamic" || fail "$lib: runpath is not \$ORIGIN"
    ! grep -q "$root" <<<"$dynamic" || fail "$lib names a path of the build machine"
    cmake -DNM="$nm" -DLIBRARY="$lib" -DEXPECTED="$root/tests/exported-symbols.txt" \
        -P "$root/tests/ExportedSymbols.cmake" || fail "$lib does not export exactly tests/exported-symbols.txt"
    echo "$lib: needs libpinlark.so, runpath \$ORIGIN, vendor's copy in $vendor"
}

# resolve <vendor libdir> <library> <loader command...>: every dependency of
# the library is found (on the host every symbol too; for MIPS the link's
# --no-undefined against the vendor's library stands for that), and
# libpinlark is the vendor's.
resolve() {
    local vendor=$1 lib=$2 out
    shift 2
    out=$("$@" "$lib" 2>&1) || fail "cannot load $lib: $out"
    echo "$out"
    grep -q "libpinlark\.so => $vendor/libpinlark\.so" <<<"$out" || fail "$lib does not load $vendor/libpinlark.so"
    ! grep -qi 'undefined symbol\|not found' <<<"$out" || fail "$lib has unresolved dependencies"
}

cross_build() {
    build_tree mips "$mips"
    grep -q '^PINLARK_QEMU_MIPS:FILEPATH=/' "$mips/CMakeCache.txt" || fail "no qemu-mips found for the tests"
    step "libjavapinlark.so is 32-bit big-endian MIPS" elf \
        expect_elf "$mips/lib/libjavapinlark.so" 'ELF 32-bit MSB .*MIPS'
}

cross_test() {
    ctest --test-dir "$mips" -N -R '^(exported-symbols|no-exec-stack)$' | grep -q 'Total Tests: 2' || fail "no exported-symbols or no-exec-stack test"
    TESTS_TEXT="the native suites under qemu, the symbol check with the cross nm" run_tests "$mips"
}

# plain_tree <dir> <target> <cmake args...>: as build_tree, without a preset.
plain_tree() {
    local dir=$1 target=$2
    shift 2
    LOG_DIR=$dir/logs step "configuring $(shown "$dir") (log: $(shown "$dir")/logs/configure.log)" \
        configure cmake -S "$root" -B "$dir" "$@"
    local what="building $target"
    [ "$target" != all ] || what=building
    LOG_DIR=$dir/logs step "$what (log: $(shown "$dir")/logs/build.log)" \
        build cmake --build "$dir" -j"$jobs" --target "$target"
}

# The vendor's side: the simulator alone, installed to a prefix of its own.
vendor_prefix() {  # vendor_prefix <build dir> <prefix>
    rm -rf "$2"
    cmake --install "$1" --component pinlark-simulator --prefix "$2" || return
    [ -f "$2/lib/libpinlark.so" ] && [ -f "$2/include/GPIOAccess.h" ] || fail "vendor stand-in incomplete in $2"
}

# integrate <what> <build dir> <vendor prefix> <extra cmake args...>:
# configure, build, test and install as the integrator does.
integrate() {
    local what=$1 build=$2 vendor=$3
    shift 3
    rm -rf "$build/prefix"
    plain_tree "$build" all "$@" -DPINLARK_USE_SIMULATOR=OFF -DPINLARK_BUILD_TESTS=ON \
        -DPINLARK_LIBRARY="$vendor/lib/libpinlark.so" -DPINLARK_INCLUDE_DIR="$vendor/include"
    # Without the simulator: the symbol check.
    TESTS_TEXT="the symbol check of the $what integrator's build" run_tests "$build"
    LOG_DIR=$build/logs step "installing to $(shown "$build/prefix")" install \
        cmake --install "$build" --prefix "$build/prefix"
}

host_integrator() {
    local vb=$root/build-host-vendor ib=$root/build-host-integrator
    say "the integrator's path on the host, the simulator as the vendor's libpinlark"
    plain_tree "$vb" pinlark -DPINLARK_USE_SIMULATOR=ON -DPINLARK_BUILD_TESTS=OFF
    step "installing the simulator alone to $(shown "$vb/prefix")" host-vendor vendor_prefix "$vb" "$vb/prefix"
    integrate host "$ib" "$vb/prefix" -DPINLARK_STATIC_LIBSTDCXX=OFF
    step "checking the install tree" host-installed check_installed "$ib/prefix" readelf nm "$vb/prefix/lib"
    step "resolving it with ldd -r" host-resolve \
        resolve "$vb/prefix/lib" "$ib/prefix/lib/libjavapinlark.so" env LD_LIBRARY_PATH="$vb/prefix/lib" ldd -r
}

mips_integrator() {
    local vp=$root/build-mips-vendor/prefix ib=$root/build-mips-integrator
    say "the integrator's path for MIPS, the C++ runtime linked in"
    step "installing the simulator alone to $(shown "$vp")" mips-vendor vendor_prefix "$mips" "$vp"
    integrate MIPS "$ib" "$vp" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPINLARK_STATIC_LIBSTDCXX=ON
    step "checking the install tree" mips-installed mips_installed "$ib/prefix/lib/libjavapinlark.so" "$ib/prefix" "$vp/lib"
    # ldd's way, by the target's own loader under qemu.
    local qemu
    qemu=$(command -v qemu-mips || command -v qemu-mips-static)
    step "resolving it with the target's loader under qemu" mips-resolve \
        resolve "$vp/lib" "$ib/prefix/lib/libjavapinlark.so" "$qemu" -L "$sysroot" -E LD_LIBRARY_PATH="$vp/lib" "$sysroot/lib/ld.so.1" --list
}
mips_installed() {  # mips_installed <library> <prefix> <vendor libdir>
    expect_elf "$1" 'ELF 32-bit MSB .*MIPS'
    check_installed "$2" mips-linux-gnu-readelf mips-linux-gnu-nm "$3"
    ! mips-linux-gnu-readelf -d "$1" | grep -q 'NEEDED.*\(libstdc++\|libgcc_s\)' ||
        fail "$1 still needs the shared C++ runtime"
}

deps
cross_build
cross_test
host_integrator
mips_integrator
say "done ($SECONDS s)"
