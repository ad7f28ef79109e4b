#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: one line per
# step, the tools' output in build/logs/ (or $BUILD_DIR/logs). Ends with the
# output of any failing test and ctest's summary line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
. "$root/scripts/lib.sh"

install_packages "${base_packages[@]}"
build_tree host "$build"
run_tests "$build"
