#!/usr/bin/env bash
# Builds every target of ours with AddressSanitizer and UBSan into
# build-asan (or $ASAN_BUILD_DIR) and runs the native suites, then the JVM
# suites against the sanitized library, the ASan runtime preloaded into java
# (it must come first in the process, and java itself is not instrumented);
# then the native suites again under ThreadSanitizer. One line per step,
# the tools' output in each build's logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ASAN_BUILD_DIR:-$root/build-asan}
LOG_DIR=$build/logs
. "$root/scripts/lib.sh"
install_packages "${base_packages[@]}"
build_tree sanitize "$build"

# handle_segv=0: HotSpot takes SIGSEGV on purpose (null checks, safepoint
# polls) and must keep its own handler. Leak checking would report the JVM's
# own allocations, which it never frees at exit.
export ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# exported-symbols is left to the plain build: instrumentation adds symbols
# of its own (__odr_asan.*) to the dynamic table.
TESTS_TEXT="the sanitized native suites" TESTS_LOG=ctest-native \
  run_tests "$build" -LE jvm -E '^exported-symbols$'

# libstdc++ right after it: java does not link it, and ASan resolves the
# real __cxa_throw behind its interceptor at start-up only (a stream reading
# a directory throws inside libstdc++ and catches it again).
# ForkWhileRegisteringTest is left to the other builds: this libasan takes
# no lock around fork(), so a child forked while a busy Java thread is
# inside its malloc (the JVM's card-queue buffers, 2 KB) waits for good on
# its next allocation of that size (about 1 run in 20, always child 0).
TESTS_TEXT="the JVM suites on the sanitized library" TESTS_LOG=ctest-jvm \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)" \
  run_tests "$build" -L jvm -E 'ForkWhileRegisteringTest$'

# ThreadSanitizer on the native suites (into build-tsan, or $TSAN_BUILD_DIR;
# PINLARK_TSAN=0 skips it): interrupts, registrations and pin calls race on
# purpose there. Not in the JVM: HotSpot's own lock-free code and JIT-made
# code would be reported, and its heap reservations clash with TSan's
# fixed shadow layout.
if [ "${PINLARK_TSAN:-1}" != 0 ]; then
  tsan_build=${TSAN_BUILD_DIR:-$root/build-tsan}
  build_tree tsan "$tsan_build"
  # die_after_fork=0: the fork suites start threads in the child of a
  # process that has threads, on purpose; TSan would end those children.
  TESTS_TEXT="the native suites under ThreadSanitizer" \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0 \
    run_tests "$tsan_build" -LE jvm -E '^exported-symbols$'
fi
