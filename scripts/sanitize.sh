#!/usr/bin/env bash
# Builds every target of ours with AddressSanitizer and UBSan into
# build-asan (or $ASAN_BUILD_DIR) and runs the native suites, then the JVM
# suites against the sanitized library, the ASan runtime preloaded into java
# (it must come first in the process, and java itself is not instrumented).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ASAN_BUILD_DIR:-$root/build-asan}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DPINLARK_SANITIZE=address,undefined
cmake --build "$build" -j"$(nproc)"

# handle_segv=0: HotSpot takes SIGSEGV on purpose (null checks, safepoint
# polls) and must keep its own handler. Leak checking would report the JVM's
# own allocations, which it never frees at exit.
export ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# exported-symbols is left to the plain build: instrumentation adds symbols
# of its own (__odr_asan.*) to the dynamic table.
echo "== sanitized native suites"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE jvm -E '^exported-symbols$'

# libstdc++ right after it: java does not link it, and ASan resolves the
# real __cxa_throw behind its interceptor at start-up only (a stream reading
# a directory throws inside libstdc++ and catches it again).
echo "== JVM suites on the sanitized library"
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)" \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -L jvm
