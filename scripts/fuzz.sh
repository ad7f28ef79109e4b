#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang++ into build-fuzz (or
# $FUZZ_BUILD_DIR) and runs each for FUZZ_SECONDS (default 30), as many at
# once as there are cores. Any finding fails the run; its input is kept in
# build-fuzz/findings/. One line per step, the tools' and the targets'
# output in build-fuzz/logs/; prints the executions of every target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
targets=(record_name record_file fork_info modified_utf8 shell_line)

LOG_DIR=$build/logs
. "$root/scripts/lib.sh"
if ! command -v clang++ >/dev/null || ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  install_packages clang "$(pick_package libclang-rt-dev libclang-rt-14-dev)"
fi
step "configuring $(shown "$build") (log: $(shown "$LOG_DIR")/configure.log)" configure \
  cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++
step "building the fuzz targets (log: $(shown "$LOG_DIR")/build.log)" build cmake --build "$build" -j"$(nproc)"

# New inputs go to a scratch corpus; the committed seeds stay as they are.
rm -rf "$build/findings" "$build/failed"
mkdir -p "$build/findings"
run() {
  local t=$1
  mkdir -p "$build/corpus/$t"
  "$build/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$t-" "$build/corpus/$t" "$root/fuzz/corpus/$t" \
    >"$LOG_DIR/$t.log" 2>&1
}
export -f run
export build root seconds LOG_DIR
# A target's failure is its finding, written down and counted below: the
# step itself fails only when the targets could not be run.
run_all() {
  printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run {} || echo {} >>"$build/failed"'
}
step "fuzzing ${targets[*]} for $seconds s each (logs: $(shown "$LOG_DIR")/<target>.log)" fuzz run_all

for t in "${targets[@]}"; do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOG_DIR/$t.log" | tail -1)
  printf 'fuzz %-14s %12s executions in %ss\n' "$t" "${execs:-?}" "$seconds"
done
failed=0
[ -s "$build/failed" ] && failed=$(wc -l <"$build/failed")
for t in $( [ -s "$build/failed" ] && cat "$build/failed"); do
  echo "== finding in $t (input in $build/findings/, log $LOG_DIR/$t.log):"
  grep -E "invariant broken|ERROR|SUMMARY|Test unit written" "$LOG_DIR/$t.log" || tail -20 "$LOG_DIR/$t.log"
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
