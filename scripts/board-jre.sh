#!/usr/bin/env bash
# The board's JVM: OpenJDK 17's Zero VM, cross-built from Debian 12's
# source for big-endian MIPS against the uClibc-ng toolchain of
# scripts/uclibc-toolchain.sh, headless, with libffi and zlib cross-built
# from Debian's source too; then jlinked (big-endian) with only the modules
# that the suites, the demo and the pin tools use.
#
#   scripts/board-jre.sh          build unless cached; print the JRE's directory last
#   scripts/board-jre.sh --path   print the directory only
#
# Only what that JRE holds is built: the VM (make hotspot, the Zero
# variant) and the listed modules (their classes, natives and launchers),
# each module's jmod made from them as the JDK's own build makes it, but
# java.base's without the hashes of the modules left out. Compiler flags are
# those of Debian's Zero build (debian/rules, dpkg_buildflags_zero): the
# JDK's own optimisation levels, no stack protector. The patches in
# scripts/board-jre/ (each says why in its header) are applied after
# Debian's two MIPS patches.
#
# It lives outside the clone, in ${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark,
# under a key made of the source package versions, the toolchain's key, the
# build JDK's package, this script and its patches; a manifest covers every
# file and link, checked before each use. The source comes through a
# private apt configuration (a deb-src entry for bookworm; the machine's
# own lists are untouched). scripts/board-jvm.sh runs the JRE in the
# board's guest; qemu-user cannot (a Zero VM's misaligned double store
# there is a SIGBUS, which the guest's kernel fixes up).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
root=$(dirname "$here")
LOG_DIR=${LOG_DIR:-$root/build/logs}
. "$here/lib.sh"

target=mips-linux-uclibc
cache=${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark
jobs=$(nproc)
# The source packages, as bookworm has them.
jdk_source=openjdk-17=17.0.19+10-1~deb12u2
ffi_source=libffi=3.4.4-1
zlib_source=zlib=1:1.2.13.dfsg-1
# Debian's patches of the series that the MIPS build needs: the Zero
# interpreter's ffi_call result aligned for a double, and libnio's
# fstatat64 through the system call on 32-bit MIPS.
debian_patches=(hotspot-mips-align.diff mips.diff)
# The headers that configure insists on whatever it builds; only
# java.desktop's natives include them, and java.desktop is not built.
header_packages=(libcups2-dev libfontconfig-dev libasound2-dev)
# What jlink puts in the JRE, and what it takes with them (found with
# jdeps on the project's jars and JUnit's: scripts/board-jre.sh does not
# need them to build).
jre_modules=(java.base java.logging java.xml java.sql jdk.management)
build_modules=(java.base java.logging java.xml java.sql java.transaction.xa java.management jdk.management)
boot_jdk=/usr/lib/jvm/java-17-openjdk-amd64

install_packages openjdk-17-jdk-headless binutils-mips-linux-gnu autoconf make zip unzip file \
    dpkg-dev xz-utils bzip2 patch
toolchain=$("$here/uclibc-toolchain.sh" --path)

# What the JRE is made from, one item a line.
made_from() {
    echo "$jdk_source $ffi_source $zlib_source"
    echo "debian patches: ${debian_patches[*]}"
    echo "headers: ${header_packages[*]}"
    echo "modules: ${jre_modules[*]} (built: ${build_modules[*]})"
    echo "toolchain: $(basename "$toolchain")"
    used_packages "$boot_jdk/bin/javac"
    cat "$self" "$here"/board-jre/*.patch | sha256sum
}
key=$(made_from | sha256sum | cut -c1-16)
jre=$cache/board-jre-$key

if [ "${1:-}" = --path ]; then
    echo "$jre"
    exit 0
fi

# whole <dir>: every file and link as it was made, a Java 17 whose VM is
# a big-endian MIPS library.
whole() {
    whole_dir "$1" || return 1
    grep -q '^JAVA_VERSION="17' "$1/release" || { echo "$1/release names no Java 17"; return 1; }
    file -b "$1/lib/server/libjvm.so" | grep -q 'ELF 32-bit MSB shared object, MIPS' ||
        { echo "$1/lib/server/libjvm.so is not a big-endian MIPS library"; return 1; }
}

cached() {
    [ -e "$jre" ] || return 1
    local why
    why=$(whole "$jre") && return 0
    echo "the cached JRE in $jre is not whole ($why): building it again" >&2
    return 1
}

if cached; then
    echo "JRE cached in $jre" >&2
    echo "$jre"
    exit 0
fi

# The toolchain itself, built unless cached (under its own lock).
"$here/uclibc-toolchain.sh" >/dev/null
mkdir -p "$cache"
exec 9>"$cache/.lock-board-jre-$key"
flock 9  # another clone may be building the same one
if cached; then
    echo "$jre"
    exit 0
fi
rm -rf "$jre"

work=$(mktemp -d "$cache/.build-board-jre-$key.XXXXXX")
trap '[ $? -eq 0 ] || echo "JRE build failed; its tree and logs stay in $work" >&2' EXIT
src=$work/src
deps=$work/deps
out=$work/out
export PATH=$toolchain/bin:$PATH

# The CPU time (user and system, s) of this shell's finished children:
# bash's times tells it in this shell only, not in a $(...) of it.
cpu_now() {
    times >"$work/times"
    awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$work/times"
}

# stage <text> <log name> <function...>: a step, with its wall and CPU
# time kept for the end.
declare -a stage_times=()
stage() {
    local text=$1 start=$SECONDS before after
    cpu_now >"$work/cpu"
    step "$@"
    before=$(cat "$work/cpu")
    cpu_now >"$work/cpu"
    after=$(cat "$work/cpu")
    stage_times+=("$(printf '%5d s wall %6.0f s CPU  %s' $((SECONDS - start)) \
        "$(awk -v a="$before" -v b="$after" 'BEGIN { print b - a }')" "$text")")
}

fetch() {
    local a=$work/apt
    mkdir -p "$a/sources.list.d" "$a/lists/partial" "$a/cache/archives/partial" "$work/dl" "$work/debs"
    cat >"$a/sources.list.d/bookworm-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local o=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$a/sources.list.d"
        -o Dir::State::Lists="$a/lists" -o Dir::Cache="$a/cache" -o Dir::State::status=/dev/null
        -o Acquire::Languages=none)
    [ "$(id -u)" -ne 0 ] || o+=(-o APT::Sandbox::User=root)
    apt-get "${o[@]}" update
    (cd "$work/dl" && apt-get "${o[@]}" source --download-only "$jdk_source" "$ffi_source" "$zlib_source")
    # The host's headers, from its own lists, unpacked rather than installed.
    (cd "$work/debs" && apt-get download "${header_packages[@]}")
}

unpack() {
    mkdir -p "$src" "$work/hdr"
    tar -C "$src" -xf "$work"/dl/openjdk-17_*.orig.tar.xz
    tar -C "$src" -xf "$work"/dl/openjdk-17_*.debian.tar.xz
    tar -C "$src" -xf "$work"/dl/libffi_*.orig.tar.gz
    tar -C "$src" -xf "$work"/dl/zlib_*.orig.tar.bz2
    local jdk p
    jdk=$(echo "$src"/openjdk-17-*)
    for p in "${debian_patches[@]}"; do
        patch -d "$jdk" -p1 -s <"$src/debian/patches/$p"
    done
    for p in "$here"/board-jre/*.patch; do
        patch -d "$jdk" -p1 -s <"$p"
    done
    for p in "$work"/debs/*.deb; do
        dpkg -x "$p" "$work/hdr"
    done
}

# libffi and zlib for the target, shared, into $deps.
target_libs() {
    local ffi z
    ffi=$(echo "$src"/libffi-*)
    (
        cd "$ffi"
        ./configure --host=$target --prefix="$deps" --disable-docs \
            --disable-multi-os-directory --disable-static
        make -j"$jobs"
        make install
    )
    z=$(echo "$src"/zlib-*)
    (
        cd "$z"
        CHOST=$target ./configure --prefix="$deps" --shared
        make -j"$jobs"
        make install
    )
}

jdk_configure() {
    local jdk h=$work/hdr/usr/include version
    jdk=$(echo "$src"/openjdk-17-*)
    version=$(sed 's/^[^=]*=//; s/-[^-]*$//' <<<"$jdk_source")  # 17.0.19+10
    mkdir -p "$out"
    (
        cd "$out"
        # No ALSA library is linked (java.desktop's sound is not built):
        # configure takes the include and lib directories as they are.
        PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig bash "$jdk/configure" \
            --openjdk-target=$target --with-jvm-variants=zero --enable-headless-only \
            --with-debug-level=release --with-native-debug-symbols=none \
            --with-version-string="$version" \
            --with-boot-jdk="$boot_jdk" --with-build-jdk="$boot_jdk" \
            --with-libffi="$deps" --enable-libffi-bundling --with-zlib=system \
            --with-freetype=bundled --with-lcms=bundled --with-harfbuzz=bundled \
            --with-libjpeg=bundled --with-giflib=bundled --with-libpng=bundled \
            --with-cups-include="$h" --with-fontconfig-include="$h" \
            --with-alsa-include="$h" --with-alsa-lib="$work/hdr/usr/lib" \
            --with-extra-cflags="-I$deps/include -fno-stack-protector -Wno-deprecated-declarations" \
            --with-extra-cxxflags="-I$deps/include -fno-stack-protector -Wno-deprecated-declarations" \
            --with-extra-ldflags="-L$deps/lib -Xlinker -z -Xlinker relro -Xlinker -Bsymbolic-functions -Xlinker --no-as-needed" \
            --disable-warnings-as-errors --disable-manpages \
            --with-jobs="$jobs"
    )
}

jdk_make() {
    local targets=(hotspot jrtfs-jar) m
    for m in "${build_modules[@]}"; do targets+=("$m"); done
    (cd "$out" && make "${targets[@]}")
}

# jmods <dir>: each built module's jmod, as the JDK's CreateJmods.gmk
# makes it (without java.base's hashes of the other modules).
jmods() {
    local dir=$1 m b=$out/support f
    mkdir -p "$dir"
    for m in "${build_modules[@]}"; do
        f=(--module-version "$(sed -n 's/^VERSION_SHORT *:= *//p' "$out/spec.gmk")"
            --target-platform linux-mips --class-path "$out/jdk/modules/$m")
        [ ! -d "$b/modules_libs/$m" ] || f+=(--libs "$b/modules_libs/$m")
        [ ! -d "$b/modules_cmds/$m" ] || f+=(--cmds "$b/modules_cmds/$m")
        [ ! -d "$b/modules_conf/$m" ] || f+=(--config "$b/modules_conf/$m")
        local legal=$b/modules_legal/common
        [ ! -d "$b/modules_legal/$m" ] || legal+=:$b/modules_legal/$m
        f+=(--legal-notices "$legal" --exclude '**{_the.*,_*.marker*,*.diz,*.debuginfo}')
        "$boot_jdk/bin/jmod" create "${f[@]}" "$dir/$m.jmod"
    done
}

link_jre() {
    local stage=$1 mods=$work/jmods
    jmods "$mods"
    local list
    list=$(IFS=,; echo "${jre_modules[*]}")
    "$boot_jdk/bin/jlink" --module-path "$mods" --add-modules "$list" --output "$stage" \
        --endian big --no-header-files --no-man-pages \
        --strip-java-debug-attributes --strip-native-debug-symbols=objcopy="$toolchain/bin/$target-objcopy"
    # What the libraries need beside them: zlib (libzip, libjli) is not
    # bundled as libffi is.
    cp -a "$deps"/lib/libz.so.1* "$stage/lib/"
    # uClibc-ng's loader finds an object already loaded by its file (device
    # and inode), not by its name: a library's NEEDED libjvm.so, looked for
    # in its RUNPATH $ORIGIN (lib/), must lead to the libjvm.so the launcher
    # loaded from lib/server, or the VM cannot load libjimage.
    ln -s server/libjvm.so "$stage/lib/libjvm.so"
}

main() {
    say "building the board's JRE into $(shown "$jre") ($jobs jobs; logs in $(shown "$LOG_DIR")/board-jre-*.log)" >&2
    stage "fetching the source of ${jdk_source%%=*}, ${ffi_source%%=*} and ${zlib_source%%=*}" board-jre-fetch fetch
    stage "unpacking and patching" board-jre-unpack unpack
    stage "libffi and zlib for $target" board-jre-deps target_libs
    stage "configuring the JDK (Zero, headless)" board-jre-configure jdk_configure
    stage "make hotspot ${build_modules[*]}" board-jre-make jdk_make
    local dir=$work/jre
    stage "jmods and jlink: ${jre_modules[*]}" board-jre-jlink link_jre "$dir"
    write_manifest "$dir"
    local why
    why=$(whole "$dir") || { echo "the new JRE is not whole: $why" >&2; exit 1; }
    mv "$dir" "$jre"
    rm -rf "$work"
    printf '%s\n' "${stage_times[@]}" >&2
    say "$(du -sm "$jre" | cut -f1) MB in $(shown "$jre")" >&2
    echo "$jre"
}
# One line, read whole before it runs: editing this file during the build
# must not change what the running build reads next.
main; exit
