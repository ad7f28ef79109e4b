#!/usr/bin/env bash
# The export list holds for every compiler, build type and target we build
# with: builds libjavapinlark.so alone with host GCC, host Clang and the MIPS
# cross compiler, in each build type, and runs exported-symbols on it. The
# uClibc toolchain gets the same check in scripts/uclibc.sh.
# Build trees go to build-exports/ (or $EXPORTS_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${EXPORTS_BUILD_DIR:-$root/build-exports}
jobs=$(nproc)
types=(Debug Release RelWithDebInfo MinSizeRel)

. "$root/scripts/lib.sh"
install_packages "${base_packages[@]}" clang g++-mips-linux-gnu binutils-mips-linux-gnu

declare -a results=()
check() {  # check <name> <cmake args...>
    local name=$1 dir=$base/$1 start=$SECONDS
    shift
    cmake -S "$root" -B "$dir" "$@" -DPINLARK_BUILD_TESTS=ON -DPINLARK_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$dir" -j"$jobs" --target javapinlark >/dev/null
    # Read whole: grep -q leaving early would fail a passing ctest with SIGPIPE.
    local out
    out=$(ctest --test-dir "$dir" -R '^exported-symbols$' --output-on-failure 2>&1) || true
    grep -q '100% tests passed' <<<"$out" || { echo "$out"; echo "exports.sh: $name fails" >&2; exit 1; }
    results+=("$(printf '%4ds  %s' $((SECONDS - start)) "$name")")
}

for type in "${types[@]}"; do
    check "gcc-$type" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER=g++
    check "clang-$type" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER=clang++
    check "mips-$type" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake"
done
# Linked in, the C++ runtime is hidden too.
check "gcc-Debug-static-libstdc++" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ -DPINLARK_STATIC_LIBSTDCXX=ON

echo "exported-symbols passed:"
printf '%s\n' "${results[@]}"
