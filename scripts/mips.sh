#!/usr/bin/env bash
# The board's target: builds for 32-bit big-endian MIPS, runs the native
# suites under qemu, then builds the way an integrator does against a
# vendor's libpinlark (played by the simulator, installed on its own) and
# checks what gets installed. Installs what is missing with apt-get.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mips=${MIPS_BUILD_DIR:-$root/build-mips}
sysroot=/usr/mips-linux-gnu
toolchain=$root/cmake/mips-linux-gnu.cmake
jobs=$(nproc)
LOG_DIR=$mips/logs
. "$root/scripts/lib.sh"

fail() { echo "mips.sh: $*" >&2; exit 1; }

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
        -P "$root/tests/ExportedSymbols.cmake"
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
    section "MIPS build in $mips"
    cmake -S "$root" --preset mips -B "$mips"
    grep -q '^PINLARK_QEMU_MIPS:FILEPATH=/' "$mips/CMakeCache.txt" || fail "no qemu-mips found for the tests"
    cmake --build "$mips" -j"$jobs"
    expect_elf "$mips/lib/libjavapinlark.so" 'ELF 32-bit MSB .*MIPS'
}

cross_test() {
    section "Native suites under qemu, symbol check with the cross nm"
    ctest --test-dir "$mips" -N -R '^exported-symbols$' | grep -q 'Total Tests: 1' || fail "no exported-symbols test"
    ctest --test-dir "$mips" --output-on-failure -j"$jobs"
}

# The vendor's side: the simulator alone, installed to a prefix of its own.
vendor_prefix() {  # vendor_prefix <build dir> <prefix>
    cmake --install "$1" --component pinlark-simulator --prefix "$2"
    [ -f "$2/lib/libpinlark.so" ] && [ -f "$2/include/GPIOAccess.h" ] || fail "vendor stand-in incomplete in $2"
}

# integrate <build dir> <vendor prefix> <extra cmake args...>: configure,
# build and install as the integrator does.
integrate() {
    local build=$1 vendor=$2
    shift 2
    rm -rf "$build/prefix"
    cmake -S "$root" -B "$build" "$@" -DPINLARK_USE_SIMULATOR=OFF -DPINLARK_BUILD_TESTS=ON \
        -DPINLARK_LIBRARY="$vendor/lib/libpinlark.so" -DPINLARK_INCLUDE_DIR="$vendor/include"
    cmake --build "$build" -j"$jobs"
    ctest --test-dir "$build" --output-on-failure  # without the simulator: the symbol check
    cmake --install "$build" --prefix "$build/prefix"
}

host_integrator() {
    local vb=$root/build-host-vendor ib=$root/build-host-integrator
    section "Integrator's path on the host: the simulator as the vendor's libpinlark"
    cmake -S "$root" -B "$vb" -DPINLARK_USE_SIMULATOR=ON -DPINLARK_BUILD_TESTS=OFF
    cmake --build "$vb" -j"$jobs" --target pinlark
    rm -rf "$vb/prefix"
    vendor_prefix "$vb" "$vb/prefix"
    integrate "$ib" "$vb/prefix" -DPINLARK_STATIC_LIBSTDCXX=OFF
    check_installed "$ib/prefix" readelf nm "$vb/prefix/lib"
    resolve "$vb/prefix/lib" "$ib/prefix/lib/libjavapinlark.so" env LD_LIBRARY_PATH="$vb/prefix/lib" ldd -r
}

mips_integrator() {
    local vp=$root/build-mips-vendor/prefix ib=$root/build-mips-integrator
    section "Integrator's path for MIPS, C++ runtime linked in"
    rm -rf "$vp"
    vendor_prefix "$mips" "$vp"
    integrate "$ib" "$vp" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPINLARK_STATIC_LIBSTDCXX=ON
    local lib=$ib/prefix/lib/libjavapinlark.so
    expect_elf "$lib" 'ELF 32-bit MSB .*MIPS'
    check_installed "$ib/prefix" mips-linux-gnu-readelf mips-linux-gnu-nm "$vp/lib"
    ! mips-linux-gnu-readelf -d "$lib" | grep -q 'NEEDED.*\(libstdc++\|libgcc_s\)' ||
        fail "$lib still needs the shared C++ runtime"
    # ldd's way, by the target's own loader under qemu.
    local qemu
    qemu=$(command -v qemu-mips || command -v qemu-mips-static)
    resolve "$vp/lib" "$lib" "$qemu" -L "$sysroot" -E LD_LIBRARY_PATH="$vp/lib" "$sysroot/lib/ld.so.1" --list
}

timed "dependencies" deps
timed "MIPS build" cross_build
timed "MIPS tests under qemu" cross_test
timed "host integrator build and checks" host_integrator
timed "MIPS integrator build and checks" mips_integrator

section "Done"
printf '%s\n' "${timings[@]}"
