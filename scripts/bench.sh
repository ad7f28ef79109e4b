#!/usr/bin/env bash
# Builds if needed and runs the benchmarks in one JVM (never under
# -Xcheck:jni). Writes $BUILD_DIR/bench/results.txt, the same figures in
# results.json, and latency.png.
# BENCH_JAVA_HOME picks the JDK; by default the newest JDK 22+ under
# /usr/lib/jvm (for the foreign function variants), else the default java.
# BENCH_QUICK=1 runs a short smoke version; BENCH_ONLY=irq,latency (any of
# pins irq latency growth fork shared) runs only those sections.
# BENCH_BINDING_LIB=/abs/libjavapinlark.so times that build of the binding
# instead of this tree's (another commit's, beside a copy of this tree's
# libpinlark.so, so that only the binding differs).
# This JVM runs on a private board; the shared section starts processes of
# its own on a board file of the run. One line per step before the figures,
# the tools' output in build/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$build/bench

. "$root/scripts/lib.sh"
install_packages "${base_packages[@]}"
command -v gnuplot >/dev/null || install_packages gnuplot-nox
command -v valgrind >/dev/null || install_packages valgrind
# Whatever the build dir was configured with, the benchmarks must be in it.
build_tree host "$build" -DPINLARK_BUILD_BENCHMARKS=ON
lib=$build/lib
mkdir -p "$out"

jdk=${BENCH_JAVA_HOME:-$(newest_jdk 22)}
classpath=$lib/javapinlark-bench.jar:$lib/javapinlark.jar:$lib/pinlarksim.jar
if [ -n "$jdk" ] && [ "$(feature_of "$jdk")" -ge 22 ] 2>/dev/null; then
  java=$jdk/bin/java
  ffm=$out/ffm-classes
  if [ ! -f "$ffm/javapinlarkbench/FfmPins.class" ] ||
     [ "$root/bench/ffm/javapinlarkbench/FfmPins.java" -nt "$ffm/javapinlarkbench/FfmPins.class" ] ||
     [ "$lib/javapinlark-bench.jar" -nt "$ffm/javapinlarkbench/FfmPins.class" ]; then
    rm -rf "$ffm"
    step "compiling the foreign function variants with $jdk" javac-ffm \
      "$jdk/bin/javac" -Xlint:all,-restricted -Werror -d "$ffm" -cp "$lib/javapinlark-bench.jar" \
      "$root/bench/ffm/javapinlarkbench/FfmPins.java"
  fi
  classpath=$classpath:$ffm
else
  java=${jdk:+$jdk/bin/}java
  if [ -n "$jdk" ]; then
    why="$jdk is older than Java 22"
  else
    why="no JDK 22+ under /usr/lib/jvm (BENCH_JAVA_HOME names one)"
  fi
  say "$why: the foreign function variants are skipped"
fi

read -ra java_opts <<<"$(native_access_options "$java")"

# The binding's own instructions per interrupt, under callgrind: a handler
# call against the bare lookup+call, on a JVM of stubs (figures that do not
# move with the load; the interrupt section prints them beside its wall
# times).
count_instructions() {
    local lib=$1 cg=$out/callgrind.out
    PINLARKSIM_BOARD=private valgrind --tool=callgrind --callgrind-out-file="$cg" --collect-atstart=no \
        --toggle-collect='loop*' "$build/bench/irqpath_instructions" "$lib" 100000
    callgrind_annotate --auto=no --inclusive=yes "$cg" | awk -v n=100000 '
        !b && /:loopBinding/ { gsub(",", "", $1); b = $1 }
        !f && /:loopFloor/ { gsub(",", "", $1); f = $1 }
        END { if (!b || !f) exit 1; printf "%.0f %.0f\n", b / n, f / n }' >"$out/instructions.txt"
}
binding_lib=${BENCH_BINDING_LIB:-$lib/libjavapinlark.so}
case ",${BENCH_ONLY:-irq}," in
  *,irq,*)
    step "counting the interrupt path's instructions under callgrind" callgrind count_instructions "$binding_lib"
    ;;
  *) rm -f "$out/instructions.txt" ;;
esac

rm -f "$out"/latency-*.dat "$out/latency.png"
PINLARKSIM_BOARD=private "$java" "${java_opts[@]}" -Xms4g -Xmx4g -XX:+UseG1GC \
  -Djava.library.path="$lib" -Dpinlark.bench.libdir="$lib" -Dpinlark.bench.out="$out" \
  -Dpinlark.bench.quick="${BENCH_QUICK:+true}" ${BENCH_ONLY:+-Dpinlark.bench.only="$BENCH_ONLY"} \
  ${BENCH_BINDING_LIB:+-Djavapinlark.library.path="$BENCH_BINDING_LIB"} \
  -Dpinlark.bench.instructions="$(cat "$out/instructions.txt" 2>/dev/null || true)" \
  -cp "$classpath" javapinlarkbench.PinlarkBench

if [ -f "$out/latency-quiet.dat" ] && [ -f "$out/latency-alloc.dat" ] && [ -f "$out/latency-cached.dat" ]; then
  step "plotting the latency distribution" gnuplot \
    gnuplot -e "quiet='$out/latency-quiet.dat'; busy='$out/latency-alloc.dat'; cached='$out/latency-cached.dat'" \
    -e "png='$out/latency.png'" \
    "$root/bench/latency.gp"
  say "table in $out/results.txt (as JSON in $out/results.json), latency distribution in $out/latency.png"
else
  say "table in $out/results.txt (as JSON in $out/results.json; no latency run, so no latency.png)"
fi
