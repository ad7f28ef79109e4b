#!/usr/bin/env bash
# The parts of the little-endian MIPS guest of scripts/mipsel-guest.sh, all
# Debian 12's own mipsel packages: the Malta kernel (linux-image-*-4kc-malta)
# and the modules that virtio, 9p and ext4 need, a static BusyBox
# (busybox-static), and the JRE (openjdk-17-jre-headless, the Zero VM) with
# only the packages it loads, as an ext4 image for a read-only virtio disk.
#
#   scripts/mipsel-guest-image.sh          fetch and make unless cached
#   scripts/mipsel-guest-image.sh --path   print the directory only
#
# The packages come through a private apt configuration (lists, cache and
# an empty dpkg status of its own, APT::Architecture mipsel) and are
# unpacked with dpkg -x: the machine's dpkg architectures and package state
# stay as they are, and no root is needed. The result lives outside the
# clone, in ${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark, under a key made of
# the packages' versions and this script; its SHA256SUMS covers every file,
# checked before each use.
#
# Why a disk for the JRE and not 9p: the kernel asks for a file's
# security.capability at every exec, qemu's 9p server answers EOPNOTSUPP
# for that name, and 9p hands the host's errno number to the guest, where
# 95 is ENOTSOCK on MIPS: no program on a 9p share can be executed. The JVM
# reads the jars and libraries of the project there, and executes only its
# own programs (java, jspawnhelper), which are on the disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self=$root/scripts/$(basename "$0")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark
apt_dir=$cache/mipsel-apt
# What the JVM loads: the JRE's own dependencies that it never opens
# (fonts, sound, printing, certificates, libffi) are left out.
jre_packages=(openjdk-17-jre-headless libc6 libstdc++6 zlib1g libgcc-s1 libatomic1 gcc-12-base)
# What the test-support suites run besides BusyBox: util-linux's setpriv,
# prlimit and unshare (BusyBox's lack the options), and their libraries.
tool_packages=(util-linux libcap-ng0 libsmartcols1)
tools=(setpriv prlimit unshare)
kernel_meta=linux-image-4kc-malta
# The modules the guest loads, with what they need (found from each
# module's own list): the disk, the shares, and the JRE's file system.
module_roots=(virtio_pci virtio_blk 9pnet_virtio 9p crc32c_generic ext4)
LOG_DIR=${LOG_DIR:-$root/build/logs}
. "$root/scripts/lib.sh"

apt_conf=$apt_dir/apt.conf
private_apt() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/preferences.d"
    [ -f "$apt_dir/status" ] || : >"$apt_dir/status"
    cat >"$apt_conf" <<EOF
Dir::State "$apt_dir";
Dir::State::Lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::Preferences "$apt_dir/preferences";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
APT::Architecture "mipsel";
APT::Architectures { "mipsel"; };
Acquire::Languages "none";
EOF
    [ "$(id -u)" -ne 0 ] || echo 'APT::Sandbox::User "root";' >>"$apt_conf"
}
apt_private() { APT_CONFIG=$apt_conf "$@"; }

# versions: the package=version list the image is made from, one a line,
# from the private lists (one apt-cache run for all).
versions() {
    local kernel stanzas p v
    kernel=$(apt_private apt-cache show --no-all-versions "$kernel_meta" 2>/dev/null |
        sed -n 's/^Depends: .*\(linux-image-[0-9][^ ,]*-4kc-malta\).*/\1/p' | head -1)
    [ -n "$kernel" ] || { echo "no $kernel_meta in the mipsel lists" >&2; return 1; }
    stanzas=$(apt_private apt-cache show --no-all-versions "$kernel" busybox-static "${jre_packages[@]}" \
        "${tool_packages[@]}" 2>/dev/null | awk '/^Package: / { p = $2 } /^Version: / { print p "=" $2 }')
    for p in "$kernel" busybox-static "${jre_packages[@]}" "${tool_packages[@]}"; do
        v=$(grep -m1 "^$p=" <<<"$stanzas") || { echo "no $p in the mipsel lists" >&2; return 1; }
        echo "$v"
    done
}

image_dir() {  # image_dir <versions>
    local key
    key=$( { echo "$1"; cat "$self"; } | sha256sum | cut -c1-16)
    echo "$cache/mipsel-guest-$key"
}

# check_image <dir>: every file there is in SHA256SUMS, and matches it.
check_image() {
    local dir=$1
    [ -f "$dir/SHA256SUMS" ] || return 1
    diff <(cd "$dir" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort) \
        <(sed 's/^[0-9a-f]*  //' "$dir/SHA256SUMS" | sort) >/dev/null || return 1
    (cd "$dir" && sha256sum --quiet --strict -c SHA256SUMS) >/dev/null 2>&1
}

# module_order <modules dir> <names...>: the .ko files to load, each after
# what it depends on (the "depends=" of its .modinfo).
module_order() {
    local dir=$1 seen=" "
    shift
    visit() {
        local name=$1 file dep
        case $seen in *" $name "*) return 0 ;; esac
        seen+="$name "
        file=$(find "$dir" \( -name "$name.ko" -o -name "${name//_/-}.ko" \) -print -quit)
        [ -n "$file" ] || { echo "module $name not found in $dir" >&2; return 1; }
        for dep in $(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
            visit "$dep" || return 1
        done
        echo "$file"
    }
    local m
    for m in "$@"; do visit "$m" || return 1; done
}

fetch() {
    mkdir -p "$work/debs"
    local list
    mapfile -t list <<<"$made_from"
    echo "packages: ${list[*]}"
    (cd "$work/debs" && apt_private apt-get download "${list[@]}")
}

kernel() {
    local deb k=$work/kernel
    deb=$(ls "$work"/debs/linux-image-*.deb)
    dpkg -x "$deb" "$k"
    local vmlinuz
    vmlinuz=$(ls "$k"/boot/vmlinuz-*)
    grep -q 'ELF 32-bit LSB executable, MIPS' <<<"$(file -b "$vmlinuz")" ||
        { echo "$vmlinuz is not a little-endian MIPS ELF kernel"; return 1; }
    cp "$vmlinuz" "$stage/vmlinuz"
    cp "$k"/boot/config-* "$stage/kernel.config"
    local f
    mkdir -p "$stage/modules"
    module_order "$k/lib/modules" "${module_roots[@]}" >"$work/modules" || return 1
    while read -r f; do
        cp "$f" "$stage/modules/"
        basename "$f" .ko >>"$stage/modules.order"
    done <"$work/modules"
    echo "modules: $(paste -sd' ' "$stage/modules.order")"
    rm -rf "$k"
}

busybox() {
    dpkg -x "$work"/debs/busybox-static_*.deb "$work/busybox"
    cp "$work/busybox/bin/busybox" "$stage/busybox"
    grep -q 'ELF 32-bit LSB executable, MIPS.*statically linked' <<<"$(file -b "$stage/busybox")" ||
        { echo "busybox-static is not a static little-endian MIPS program"; return 1; }
}

jre() {
    local r=$work/jre p l target
    mkdir -p "$r"
    for p in "${jre_packages[@]}"; do
        dpkg -x "$(ls "$work"/debs/"${p}"_*.deb)" "$r"
    done
    dpkg -x "$(ls "$work"/debs/libcap-ng0_*.deb)" "$r"
    dpkg -x "$(ls "$work"/debs/libsmartcols1_*.deb)" "$r"
    dpkg -x "$(ls "$work"/debs/util-linux_*.deb)" "$work/util-linux"
    mkdir -p "$r/usr/bin"
    for p in "${tools[@]}"; do
        cp "$work/util-linux/usr/bin/$p" "$r/usr/bin/" || return 1
    done
    # The JDK's configuration files are absolute links into /etc: relative
    # ones hold wherever the tree is mounted.
    while IFS= read -r l; do
        target=$(readlink "$l")
        ln -sfn "$(realpath -s -m --relative-to="$(dirname "/${l#"$r"/}")" "$target")" "$l"
    done < <(find "$r" -type l -lname '/*')
    java=$(ls "$r"/usr/lib/jvm/java-17-openjdk-mipsel/bin/java)
    [ -x "$java" ] || { echo "no java in openjdk-17-jre-headless"; return 1; }
    local mb
    mb=$(du -sm "$r" | cut -f1)
    # Room for the directories and inodes, and no journal: the guest
    # mounts it read-only. ext4 wants crc32c even so (crc32c_generic).
    mke2fs -q -t ext4 -O ^has_journal,^metadata_csum -E root_owner=0:0 -L jre -d "$r" \
        -F "$stage/jre.ext4" "$((mb + mb / 8 + 16))M"
    echo "JRE: $mb MB in $(stat -c %s "$stage/jre.ext4") bytes of ext4"
    rm -rf "$r"
}

seal() {
    echo "$made_from" >"$stage/versions"
    (cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort | xargs sha256sum >SHA256SUMS)
}

main() {
    say "fetching Debian's mipsel packages and making the guest's parts into $out"
    LOG_DIR=$work step "fetching $(wc -l <<<"$made_from") mipsel packages (log: $work/fetch.log)" fetch fetch
    LOG_DIR=$work step "the kernel and its modules" kernel kernel
    LOG_DIR=$work step "BusyBox" busybox busybox
    LOG_DIR=$work step "the JRE's disk" jre jre
    seal
    mv "$stage" "$out"
    rm -rf "$work"
    say "$(du -sh "$out" | cut -f1) in $out"
}

mkdir -p "$cache"
private_apt
if [ "${1:-}" = --path ]; then
    made_from=$(versions)
    image_dir "$made_from"
    exit
fi
exec 9>"$cache/.lock-mipsel-guest"
flock 9  # another clone may be updating the same lists, making the same image
step "the mipsel package lists (private: $(shown "$apt_dir"))" mipsel-apt-update apt_private apt-get update
made_from=$(versions)
out=$(image_dir "$made_from")
if [ -d "$out" ]; then
    if check_image "$out"; then
        say "the guest's parts, cached in $out"
        exit 0
    fi
    say "$out does not match its SHA256SUMS: making it anew"
    rm -rf "$out"
fi
work=$(mktemp -d "$cache/.build-mipsel-guest.XXXXXX")
trap '[ $? -eq 0 ] || say "failed; its tree stays in $work" >&2' EXIT
stage=$work/image
mkdir -p "$stage"
main
exit
