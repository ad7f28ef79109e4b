#!/usr/bin/env bash
# The board SDK's toolchain, made from Debian's sources: uClibc-ng for
# 32-bit big-endian MIPS (built with Debian's mips-linux-gnu cross compiler)
# and a GCC configured for mips-linux-uclibc on that sysroot, C and C++ only,
# assembling and linking with Debian's mips-linux-gnu binutils.
#
#   scripts/uclibc-toolchain.sh          build unless cached; print its directory last
#   scripts/uclibc-toolchain.sh --path   print the directory only
#
# It lives outside the clone, in ${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark,
# under a key made of the source package versions, the CPU settings and this
# script, so fresh clones (CI) build it once per machine. The CPU settings are
# the integrator's: PINLARK_UCLIBC_ARCH (mips32r2), PINLARK_UCLIBC_FLOAT
# (hard or soft), o32 always. Needs the packages uclibc.sh installs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
root=$(dirname "$here")
. "$here/lib.sh"

target=mips-linux-uclibc
arch=${PINLARK_UCLIBC_ARCH:-mips32r2}
float=${PINLARK_UCLIBC_FLOAT:-hard}
jobs=$(nproc)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/javapinlark
uclibc_tar=/usr/src/uClibc-ng-1.0.35.tar.xz
gcc_tar=/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz
# Our patches to uClibc-ng, each with its reason at its head.
uclibc_patches=("$here"/uclibc-toolchain/*.patch)

# The packages of what the build reads and runs: the sources, the cross
# compiler that builds uClibc-ng (its driver, cc1 and libgcc), the cross
# binutils, the kernel headers, and the host compiler and libraries that
# build GCC.
versions() {
    used_packages "$uclibc_tar" "$gcc_tar" \
        "$(command -v mips-linux-gnu-gcc)" "$(mips-linux-gnu-gcc -print-prog-name=cc1)" \
        "$(mips-linux-gnu-gcc -print-libgcc-file-name)" /usr/bin/mips-linux-gnu-as /usr/bin/mips-linux-gnu-ld \
        /usr/mips-linux-gnu/include/linux/version.h \
        "$(command -v gcc)" "$(command -v g++)" "$(gcc -print-prog-name=cc1)" "$(g++ -print-prog-name=cc1plus)" \
        "$(gcc -print-file-name=libgmp.so)" "$(gcc -print-file-name=libmpfr.so)" "$(gcc -print-file-name=libmpc.so)"
}
key=$( { versions; echo "arch=$arch float=$float"; cat "$self" "${uclibc_patches[@]}"; } | sha256sum | cut -c1-16)
prefix=$cache/$target-$key

if [ "${1:-}" = --path ]; then
    echo "$prefix"
    exit 0
fi

# whole <prefix>: every file the build left there, unchanged, and the
# compiler compiles and links a C++ program against the sysroot.
whole() {
    local tc=$1 out
    whole_dir "$tc" || return 1
    out=$(mktemp -d)
    printf '%s\n' '#include <string>' '#include <thread>' \
        'int main() { std::thread t([] {}); t.join(); return std::string("ok").size() - 2; }' >"$out/t.cc"
    if ! "$tc/bin/$target-g++" -pthread -o "$out/t" "$out/t.cc" >"$out/log" 2>&1; then
        echo "$tc/bin/$target-g++ does not build a program:"
        cat "$out/log"
        rm -rf "$out"
        return 1
    fi
    rm -rf "$out"
}

# cached: true when the toolchain is there and whole; one that is not is
# removed, to be built again (under the lock).
cached() {
    [ -e "$prefix" ] || return 1
    local why
    why=$(whole "$prefix") && return 0
    echo "the cached toolchain in $prefix is not whole ($why): building it again" >&2
    return 1
}

if cached; then
    echo "toolchain cached in $prefix" >&2
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.lock-$key"
flock 9  # another clone may be building the same one
if cached; then
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"

work=$(mktemp -d "$cache/.build-$key.XXXXXX")
stage=$work/prefix
sysroot=$stage/sysroot
trap '[ $? -eq 0 ] || echo "toolchain build failed; its tree and logs stay in $work" >&2' EXIT
log() { printf '\n-- %s\n' "$*" >&2; }

# kconfig <file> <NAME> <y|n|"string">: sets one option of a Kconfig .config.
kconfig() {
    local file=$1 name=$2 value=$3
    sed -i -e "/^$name=/d" -e "/^# $name is not set/d" "$file"
    if [ "$value" = n ]; then
        echo "# $name is not set" >>"$file"
    else
        echo "$name=$value" >>"$file"
    fi
}

# Debian's MIPS kernel headers, copied so the sysroot stands alone.
kernel_headers() {
    local dir=$sysroot/usr/include d
    mkdir -p "$dir"
    for d in asm asm-generic drm linux misc mtd rdma scsi sound video xen; do
        cp -a "/usr/mips-linux-gnu/include/$d" "$dir/"
    done
}

# uclibc_patch <source dir>: applies our patches (scripts/uclibc-toolchain/).
uclibc_patch() {
    local p
    for p in "${uclibc_patches[@]}"; do
        patch -d "$1" -p1 -s --no-backup-if-mismatch <"$p" || { echo "uClibc-ng: $p does not apply" >&2; exit 1; }
    done
}

# What the board's JVM (scripts/board-jre.sh) links against, as a board
# that runs one has it: IPv6 (java.net's natives) and getifaddrs (through
# netlink; NetworkInterface and HotSpot's network counters).
jvm_options() {
    local o
    for o in UCLIBC_HAS_IPV6 UCLIBC_USE_NETLINK UCLIBC_SUPPORT_AI_ADDRCONFIG; do
        kconfig "$1" "$o" y
    done
}

uclibc() {
    local src
    tar -C "$work" -xf "$uclibc_tar"
    src=$work/uClibc-ng-1.0.35
    uclibc_patch "$src"
    make -C "$src" ARCH=mips defconfig >/dev/null
    local c=$src/.config o
    kconfig "$c" KERNEL_HEADERS "\"$sysroot/usr/include\""
    kconfig "$c" CROSS_COMPILER_PREFIX '"mips-linux-gnu-"'
    kconfig "$c" RUNTIME_PREFIX '"/"'
    kconfig "$c" DEVEL_PREFIX '"/usr/"'
    kconfig "$c" HAS_NO_THREADS n
    # The loader cannot read the DT_MIPS_XHASH that binutils writes instead
    # of DT_GNU_HASH: every program would miss __uClibc_main.
    kconfig "$c" LDSO_GNU_HASH_SUPPORT n
    for o in UCLIBC_HAS_THREADS UCLIBC_HAS_THREADS_NATIVE UCLIBC_HAS_TLS UCLIBC_HAS_WCHAR \
        UCLIBC_HAS_STDIO_FUTEXES DO_C99_MATH UCLIBC_HAS_LONG_DOUBLE_MATH UCLIBC_HAS_FENV \
        UCLIBC_HAS_LFS UCLIBC_SUSV3_LEGACY UCLIBC_SUSV4_LEGACY UCLIBC_HAS_FTW UCLIBC_HAS_NFTW \
        UCLIBC_HAS_UTMPX UCLIBC_HAS_UTMP UCLIBC_HAS_CONTEXT_FUNCS UCLIBC_HAS_GETPT; do
        kconfig "$c" "$o" y
    done
    if [ "$float" = soft ]; then
        kconfig "$c" UCLIBC_HAS_FPU n
    fi
    jvm_options "$c"
    make -C "$src" ARCH=mips olddefconfig >/dev/null
    # olddefconfig drops what it cannot honour: say so rather than build without it.
    for o in UCLIBC_HAS_THREADS_NATIVE UCLIBC_HAS_TLS UCLIBC_HAS_WCHAR DO_C99_MATH \
        UCLIBC_HAS_IPV6 UCLIBC_SUPPORT_AI_ADDRCONFIG; do
        grep -q "^$o=y" "$c" || { echo "uClibc-ng: $o did not stay on" >&2; exit 1; }
    done
    local cflags="-march=$arch -m$float-float"
    make -C "$src" ARCH=mips -j"$jobs" UCLIBC_EXTRA_CFLAGS="$cflags" >"$work/uclibc.log" 2>&1 ||
        { tail -40 "$work/uclibc.log" >&2; exit 1; }
    make -C "$src" ARCH=mips UCLIBC_EXTRA_CFLAGS="$cflags" PREFIX="$sysroot" \
        install_runtime install_dev >>"$work/uclibc.log" 2>&1 || { tail -40 "$work/uclibc.log" >&2; exit 1; }
    # Without a cache of its own, the loader under qemu reads the host's
    # glibc one and calls it corrupt.
    mkdir -p "$sysroot/etc"
    printf 'ld.so-1.7.0\0\0\0\0\0' >"$sysroot/etc/ld.so.cache"
}

runtime() {
    kernel_headers
    uclibc
}

# The target's binutils are Debian's, under the names GCC looks for.
binutils() {
    local t
    mkdir -p "$stage/bin" "$stage/$target/bin"
    for t in addr2line ar as c++filt elfedit gprof ld ld.bfd nm objcopy objdump ranlib readelf size strings strip; do
        ln -sf "/usr/bin/mips-linux-gnu-$t" "$stage/bin/$target-$t"
        ln -sf "/usr/bin/mips-linux-gnu-$t" "$stage/$target/bin/$t"
    done
}

# GCC for the target, only what the builds and the board use: the C and
# C++ compilers, libgcc, libstdc++ (shared and static) and libatomic
# (64-bit atomics on MIPS32). No second stage, multilib, plugins, gcov,
# sanitizers, OpenMP or the other runtimes.
gcc() {
    local src=$work/gcc-12.2.0 obj=$work/gcc-build
    tar -C "$work" -xf "$gcc_tar"
    # The dfsg tarball lacks the documentation that genhooks reads.
    patch -d "$src" -p2 -s </usr/src/gcc-12/debian/patches/gcc-gfdl-build.diff
    mkdir -p "$obj"
    local parts=(gcc target-libgcc target-libstdc++-v3 target-libatomic)
    (
        cd "$obj"
        # The compiler itself at -O1 and without debug info: at -O2 the
        # build takes a third longer, for a compiler a few per cent faster
        # on our sources. The runtimes without debug info: they are
        # installed stripped.
        # uClibc's loader ignores symbol versions, so libstdc++ must not
        # keep two versions of a name: its GLIBCXX_3.4.11 condition_variable
        # wait, calling the 3.4.30 one by name, would call itself.
        CFLAGS=-O1 CXXFLAGS=-O1 CFLAGS_FOR_TARGET=-O2 CXXFLAGS_FOR_TARGET=-O2 PATH=$stage/bin:$PATH \
            "$src/configure" \
            --target=$target --prefix="$stage" --with-sysroot="$sysroot" \
            --with-as=/usr/bin/mips-linux-gnu-as --with-ld=/usr/bin/mips-linux-gnu-ld \
            --enable-languages=c,c++ \
            --disable-multilib --disable-bootstrap --disable-nls --disable-lto --disable-plugin \
            --disable-gcov --disable-libsanitizer --disable-libgomp --disable-libquadmath --disable-libssp \
            --disable-libitm --disable-libvtv --disable-libcc1 --disable-libstdcxx-pch \
            --disable-libstdcxx-filesystem-ts --disable-libstdcxx-backtrace \
            --enable-threads=posix --enable-tls --enable-__cxa_atexit --enable-shared \
            --disable-symvers \
            --with-abi=32 --with-arch="$arch" --with-float="$float" >configure.log 2>&1 ||
            { tail -40 configure.log >&2; exit 1; }
        PATH=$stage/bin:$PATH make -j"$jobs" "${parts[@]/#/all-}" >make.log 2>&1 ||
            { tail -60 make.log >&2; exit 1; }
        PATH=$stage/bin:$PATH make "${parts[@]/#/install-strip-}" >install.log 2>&1 ||
            { tail -40 install.log >&2; exit 1; }
    )
    # The runtime libraries the compiler brings belong on the board, next to libc.
    cp -a "$stage/$target/lib/"lib{gcc_s,stdc++,atomic}.so* "$sysroot/lib/"
    rm -f "$sysroot/lib/"*.py
}

main() {
    log "building the $target toolchain into $prefix ($jobs jobs; logs in $work until done)"
    timed "uClibc-ng 1.0.35 sysroot" runtime
    timed "binutils links" binutils
    timed "GCC 12 (C, C++)" gcc
    # GCC and its sysroot below it are relocatable: built aside, checked,
    # moved in whole.
    write_manifest "$stage"
    local why
    why=$(whole "$stage") || { echo "the new toolchain is not whole: $why" >&2; exit 1; }
    mv "$stage" "$prefix"
    rm -rf "$work"
    log "toolchain times"
    printf '%s\n' "${timings[@]}" >&2
    echo "$prefix"
}
# Parsed whole before it runs: editing this file during an hour's build
# must not change what the running build reads next.
main
exit
