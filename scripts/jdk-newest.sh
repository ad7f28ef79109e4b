#!/usr/bin/env bash
# The JVM suites again, on the newest JDK under /usr/lib/jvm that is newer
# than the default java: configured with it as JAVA_HOME in a build tree of
# its own (build-jdk<version>, or $JDK_BUILD_DIR), under -Xcheck:jni like
# every JVM test. The native suites are not built there: no JDK is in them. Says so and succeeds when there is no newer JDK.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"

default=$(default_jdk) || { say "no java on PATH" >&2; exit 1; }
default_feature=$(feature_of "$default")
jdk=$(newest_jdk $((${default_feature:-0} + 1)))
if [ -z "$jdk" ]; then
    say "no JDK newer than the default (JDK ${default_feature:-?}, $default) under /usr/lib/jvm:" \
        "the JVM suites ran on JDK ${default_feature:-?} only"
    exit 0
fi
feature=$(feature_of "$jdk")
build=${JDK_BUILD_DIR:-$root/build-jdk$feature}
LOG_DIR=$build/logs

install_packages "${base_packages[@]}"
say "JVM suites on JDK $feature ($jdk)"
export JAVA_HOME=$jdk
build_tree host "$build" -DJava_JAVA_EXECUTABLE="$jdk/bin/java" -DJava_JAVAC_EXECUTABLE="$jdk/bin/javac" \
    -DPINLARK_BUILD_BENCHMARKS=OFF -DPINLARK_BUILD_NATIVE_TESTS=OFF
# CMake keeps the java of a tree's first configure.
grep -qx "Java_JAVA_EXECUTABLE:FILEPATH=$jdk/bin/java" "$build/CMakeCache.txt" ||
    { say "$build is configured with another java; remove it or set JDK_BUILD_DIR" >&2; exit 1; }
run_tests "$build" -L jvm
