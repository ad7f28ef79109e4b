#!/usr/bin/env bash
# The board's kernel and shell, made from Debian's sources for the guest of
# scripts/board-kernel.sh: a big-endian MIPS32r2 Malta kernel (tinyconfig and
# scripts/board-kernel.config) and a static BusyBox (its defconfig and
# scripts/board-busybox.config), both built with Debian's mips-linux-gnu
# cross compiler.
#
#   scripts/board-kernel-image.sh          build unless cached
#   scripts/board-kernel-image.sh --path   print the directory only
#
# They live outside the clone, in ${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark,
# under a key made of the source and compiler package versions, both config
# fragments and this script, so fresh clones (CI) build them once per
# machine. Needs the packages board-kernel.sh installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self=$root/scripts/$(basename "$0")
kernel_fragment=$root/scripts/board-kernel.config
busybox_fragment=$root/scripts/board-busybox.config
cache=${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark
jobs=$(nproc)

# BusyBox's source is the one of Debian's busybox package, fetched by apt:
# its version is in the package lists the machine has.
busybox_version() {
    apt-cache show --no-all-versions busybox 2>/dev/null |
        sed -n 's/^Source: busybox (\(.*\))$/\1/p; s/^Version: //p' | head -1
}
versions() {
    dpkg-query -W -f='${Package}=${Version}\n' \
        linux-source-6.1 gcc-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross
    echo "busybox-source=$(busybox_version)"
}
key=$( { versions; cat "$kernel_fragment" "$busybox_fragment" "$self"; } | sha256sum | cut -c1-16)
out=$cache/board-kernel-$key

if [ "${1:-}" = --path ]; then
    echo "$out"
    exit 0
fi
LOG_DIR=${LOG_DIR:-$root/build/logs}
. "$root/scripts/lib.sh"
if [ -f "$out/vmlinux" ] && [ -x "$out/busybox" ]; then
    say "kernel and BusyBox cached in $out"
    exit 0
fi
[ -n "$(busybox_version)" ] || { say "apt knows no busybox package: run apt-get update" >&2; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/.lock-board-kernel-$key"
flock 9  # another clone may be building the same ones
if [ -f "$out/vmlinux" ] && [ -x "$out/busybox" ]; then
    say "kernel and BusyBox cached in $out"
    exit 0
fi
work=$(mktemp -d "$cache/.build-board-kernel-$key.XXXXXX")
trap '[ $? -eq 0 ] || say "build failed; its tree stays in $work" >&2' EXIT
stage=$work/image
mkdir -p "$stage"

# set_options <.config> <fragment>: the fragment's settings replace the
# ones the file has (Kconfig reads the first of two).
set_options() {
    local config=$1 fragment=$2 name
    for name in $(grep -oE '^(# )?CONFIG_[A-Z0-9_]+' "$fragment" | sed 's/^# //'); do
        sed -i -e "/^$name=/d" -e "/^# $name is not set/d" "$config"
    done
    grep -E '^CONFIG_|^# CONFIG_.* is not set' "$fragment" >>"$config"
}

# check_options <.config> <fragment>: every setting of the fragment stayed
# (olddefconfig drops what a dependency refuses, without a word).
check_options() {
    local config=$1 fragment=$2 line lost=0
    while IFS= read -r line; do
        grep -qxF "$line" "$config" || { echo "not kept: $line"; lost=1; }
    done < <(grep -E '^CONFIG_|^# CONFIG_.* is not set' "$fragment")
    return "$lost"
}

kernel() {
    local src=$work/linux-source-6.1 obj=$work/linux-obj
    local make=(make -C "$src" O="$obj" ARCH=mips CROSS_COMPILE=mips-linux-gnu-)
    tar -C "$work" -xf /usr/src/linux-source-6.1.tar.xz
    "${make[@]}" tinyconfig
    set_options "$obj/.config" "$kernel_fragment"
    "${make[@]}" olddefconfig
    check_options "$obj/.config" "$kernel_fragment"
    "${make[@]}" -j"$jobs" vmlinux
    cp "$obj/vmlinux" "$obj/.config" "$stage/"
    mv "$stage/.config" "$stage/kernel.config"
}

busybox_source() {
    # The deb-src twins of the machine's Debian sources, in lists of our own:
    # the machine's apt setup stays as it is, and no root is needed.
    local apt=$work/apt
    mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$apt/sources/$(basename "$f")"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources.list"
    else
        : >"$apt/sources.list"
    fi
    local options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
    apt-get "${options[@]}" update
    (cd "$work" && apt-get "${options[@]}" source --download-only "busybox=$(busybox_version)")
    dpkg-source -x "$work"/busybox_*.dsc "$work/busybox"
}

busybox() {
    local src=$work/busybox
    make -C "$src" defconfig
    set_options "$src/.config" "$busybox_fragment"
    yes '' | make -C "$src" oldconfig
    check_options "$src/.config" "$busybox_fragment"
    make -C "$src" -j"$jobs" busybox
    cp "$src/busybox" "$stage/busybox"
    cp "$src/.config" "$stage/busybox.config"
}

main() {
    say "building the board's kernel and BusyBox into $out ($jobs jobs)"
    LOG_DIR=$work step "kernel: Linux 6.1, tinyconfig and scripts/board-kernel.config (log: $work/kernel.log)" kernel kernel
    LOG_DIR=$work step "BusyBox: its Debian source package" busybox-source busybox_source
    LOG_DIR=$work step "BusyBox: static, defconfig and scripts/board-busybox.config (log: $work/busybox.log)" busybox busybox
    mv "$stage" "$out"
    rm -rf "$work"
    say "kernel $(stat -c %s "$out/vmlinux") bytes, BusyBox $(stat -c %s "$out/busybox") bytes, in $out"
}
# Parsed whole before it runs: editing this file during the build must not
# change what the running build reads next.
main
exit
