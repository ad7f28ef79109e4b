#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo on the simulated board:
# one line per step, the tools' output in build/logs/ (or $BUILD_DIR/logs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
. "$root/scripts/lib.sh"

install_packages "${base_packages[@]}"
build_tree host "$build"
jar=$build/lib/javapinlark-demo.jar
say "running java -jar $(shown "$jar")"
echo
# The jar's manifest names the jars beside it and enables native access;
# the option says the same to a JVM started some other way.
# On a board of its own, whatever board file other processes share.
export PINLARKSIM_BOARD=private
exec java $(native_access_options java) -Xcheck:jni -Djava.library.path="$build/lib" -jar "$jar"
