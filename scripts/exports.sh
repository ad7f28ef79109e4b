#!/usr/bin/env bash
# The export list holds for every compiler, build type and target we build
# with: builds libjavapinlark.so alone with host GCC, host Clang and the MIPS
# cross compiler, in each build type, and runs exported-symbols and
# no-exec-stack (no executable stack, no text relocations) on it. The
# uClibc toolchain gets the same check in scripts/uclibc.sh.
# Build trees go to build-exports/ (or $EXPORTS_BUILD_DIR), each with its
# log in logs/; one line per build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${EXPORTS_BUILD_DIR:-$root/build-exports}
jobs=$(nproc)
types=(Debug Release RelWithDebInfo MinSizeRel)
LOG_DIR=$base/logs

. "$root/scripts/lib.sh"
install_packages "${base_packages[@]}" clang g++-mips-linux-gnu binutils-mips-linux-gnu

# check <name> <cmake args...>: one build, one line; its output in
# build-exports/<name>/logs/check.log.
check() {
    local name=$1 dir=$base/$1
    shift
    LOG_DIR=$dir/logs step "$name: libjavapinlark.so, exported-symbols and no-exec-stack" check \
        build_and_check "$dir" "$@"
}
build_and_check() {  # build_and_check <dir> <cmake args...>
    local dir=$1 out
    shift
    cmake -S "$root" -B "$dir" "$@" -DPINLARK_BUILD_TESTS=ON -DPINLARK_BUILD_BENCHMARKS=OFF || return
    cmake --build "$dir" -j"$jobs" --target javapinlark || return
    out=$(ctest --test-dir "$dir" -R '^(exported-symbols|no-exec-stack)$' --output-on-failure 2>&1) || true
    echo "$out"
    # ctest finding no such test passes too: both must have run.
    grep -q '100% tests passed, 0 tests failed out of 2$' <<<"$out"
}

n=0
for type in "${types[@]}"; do
    check "gcc-$type" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER=g++
    check "clang-$type" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER=clang++
    check "mips-$type" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake"
    n=$((n + 3))
done
# Linked in, the C++ runtime is hidden too.
check "gcc-Debug-static-libstdc++" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ -DPINLARK_STATIC_LIBSTDCXX=ON
say "exported-symbols and no-exec-stack passed in all $((n + 1)) builds ($SECONDS s)"
