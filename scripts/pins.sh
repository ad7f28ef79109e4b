#!/usr/bin/env bash
# pins on the simulated board: ./scripts/pins.sh info, ./scripts/pins.sh mon 5 ...
# Builds first when the jars or libraries are missing (one line per step on
# standard error, the tools' output in build/logs/), so that what the tool
# prints stays alone on standard output. Every process started so shares
# one simulated board; PINLARKSIM_BOARD names another board file, or
# "private" for a board of that process alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
. "$root/scripts/lib.sh"

lib=$build/lib
needed=("$lib/javapinlark.jar" "$lib/pinlarksim.jar" "$lib/libjavapinlark.so" "$lib/libpinlarksim_jni.so")
for f in "${needed[@]}"; do
    if [ ! -f "$f" ]; then
        {
            install_packages "${base_packages[@]}"
            build_tree host "$build"
        } >&2
        break
    fi
done
# -cp rather than -jar, so that the simulated board's control classes are
# found beside the tool; the option enables native access as the jar's
# manifest does for java -jar.
exec java $(native_access_options java) -Djava.library.path="$lib" \
    -cp "$lib/javapinlark.jar:$lib/pinlarksim.jar" javapinlark.pins.Pins "$@"
