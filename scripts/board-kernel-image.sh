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
        sed -n 's/^Source: busybox (\(.*\))$/\1/p; s/^Version: //p' | sed -n 1p
}
LOG_DIR=${LOG_DIR:-$root/build/logs}
. "$root/scripts/lib.sh"
linux_tar=/usr/src/linux-source-6.1.tar.xz
# The packages of what goes into the image: the kernel's source, the cross
# compiler (its driver, cc1 and libgcc), the cross binutils, the C library
# BusyBox links in, and BusyBox's source.
versions() {
    used_packages "$linux_tar" "$(command -v mips-linux-gnu-gcc)" "$(mips-linux-gnu-gcc -print-prog-name=cc1)" \
        "$(mips-linux-gnu-gcc -print-libgcc-file-name)" /usr/bin/mips-linux-gnu-as /usr/bin/mips-linux-gnu-ld \
        /usr/mips-linux-gnu/lib/libc.a
    echo "busybox-source=$(busybox_version)"
}
key=$( { versions; cat "$kernel_fragment" "$busybox_fragment" "$self"; } | sha256sum | cut -c1-16)
out=$cache/board-kernel-$key

if [ "${1:-}" = --path ]; then
    echo "$out"
    exit 0
fi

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
# (olddefconfig drops what a dependency refuses, without a word). An option
# the fragment turns off is off when the file does not set it: Kconfig
# leaves out an option whose dependencies are off.
check_options() {
    local config=$1 fragment=$2 line name lost=0
    while IFS= read -r line; do
        if [[ $line =~ ^#\ (CONFIG_[A-Za-z0-9_]+)\ is\ not\ set$ ]]; then
            name=${BASH_REMATCH[1]}
            ! grep -q "^$name=" "$config" || { echo "not kept in $(basename "$config"): $line"; lost=1; }
        else
            grep -qxF "$line" "$config" || { echo "not kept in $(basename "$config"): $line"; lost=1; }
        fi
    done < <(grep -E '^CONFIG_|^# CONFIG_.* is not set' "$fragment")
    return "$lost"
}

# mips_elf <file> <type>: a big-endian 32-bit MIPS ELF of that type (EXEC).
mips_elf() {
    local header
    header=$(mips-linux-gnu-readelf -h "$1" 2>&1) || { echo "$1 is not an ELF file"; return 1; }
    grep -q 'Class: *ELF32' <<<"$header" && grep -q 'Data: .*big endian' <<<"$header" &&
        grep -q 'Machine: *MIPS' <<<"$header" && grep -q "Type: *$2 " <<<"$header" ||
        { echo "$1 is not a big-endian 32-bit MIPS $2 file"; return 1; }
}

# whole <dir>: each file the build left there, unchanged; the kernel's
# configuration holding every setting of scripts/board-kernel.config, and
# BusyBox's every one of scripts/board-busybox.config; both MIPS programs,
# BusyBox static.
whole() {
    local dir=$1
    whole_dir "$dir" || return 1
    check_options "$dir/kernel.config" "$kernel_fragment" || return 1
    check_options "$dir/busybox.config" "$busybox_fragment" || return 1
    mips_elf "$dir/vmlinux" EXEC || return 1
    mips_elf "$dir/busybox" EXEC || return 1
    [[ $(mips-linux-gnu-readelf -lW "$dir/busybox") != *INTERP* ]] || { echo "$dir/busybox is not static"; return 1; }
}

# cached: true when the image is there and whole; one that is not is
# removed, to be built again (under the lock).
cached() {
    [ -e "$out" ] || return 1
    local why
    if why=$(whole "$out"); then
        say "kernel and BusyBox cached in $out"
        return 0
    fi
    say "the cached kernel and BusyBox in $out are not whole ($(echo $why)): building them again"
    return 1
}

cached && exit 0
[ -n "$(busybox_version)" ] || { say "apt knows no busybox package: run apt-get update" >&2; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/.lock-board-kernel-$key"
flock 9  # another clone may be building the same ones
cached && exit 0
rm -rf "$out"
work=$(mktemp -d "$cache/.build-board-kernel-$key.XXXXXX")
trap '[ $? -eq 0 ] || say "build failed; its tree stays in $work" >&2' EXIT
stage=$work/image
mkdir -p "$stage"

kernel() {
    local src=$work/linux-source-6.1 obj=$work/linux-obj
    local make=(make -C "$src" O="$obj" ARCH=mips CROSS_COMPILE=mips-linux-gnu-)
    tar -C "$work" -xf "$linux_tar"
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
        [ ! -f "$f" ] || sed 's/^Types: deb$/Types: deb-src/' "$f" >"$apt/sources/$(basename "$f")"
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
    # yes ends on SIGPIPE when oldconfig stops reading: that is its way out.
    { yes '' || true; } | make -C "$src" oldconfig
    check_options "$src/.config" "$busybox_fragment"
    make -C "$src" -j"$jobs" busybox
    cp "$src/busybox" "$stage/busybox"
    cp "$src/.config" "$stage/busybox.config"
}

main() {
    say "building the board's kernel and BusyBox into $out ($jobs jobs)"
    # Times measured cold on 2 cores (busy ones: expect less on free ones).
    LOG_DIR=$work step "kernel: Linux 6.1, tinyconfig and scripts/board-kernel.config (4 to 6 min on 2 cores; log: $work/kernel.log)" kernel kernel
    LOG_DIR=$work step "BusyBox: its Debian source package" busybox-source busybox_source
    LOG_DIR=$work step "BusyBox: static, defconfig and scripts/board-busybox.config (1 to 2 min on 2 cores; log: $work/busybox.log)" busybox busybox
    write_manifest "$stage"
    local why
    why=$(whole "$stage") || { say "the new kernel and BusyBox are not whole: $(echo $why)" >&2; exit 1; }
    mv "$stage" "$out"
    rm -rf "$work"
    say "kernel $(stat -c %s "$out/vmlinux") bytes, BusyBox $(stat -c %s "$out/busybox") bytes, in $out"
}
# Parsed whole before it runs: editing this file during the build must not
# change what the running build reads next.
main
exit
