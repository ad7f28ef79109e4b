#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo on the simulated board.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
exec java -Xcheck:jni -Djava.library.path="$build/lib" \
  -cp "$build/lib/javapinlark-demo.jar:$build/lib/javapinlark.jar:$build/lib/pinlarksim.jar" \
  javapinlarkdemo.PinlarkDemo
