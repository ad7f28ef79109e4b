#!/bin/sh
# The guest's first process, run by BusyBox's sh (scripts/board-kernel.sh
# puts it in the guest's root as /init): mounts what the C library and the
# tests expect, the shared trees at their own absolute paths, then runs the
# case list or a shell, and powers off, which ends qemu.
#
# /etc/board.conf sets: shares ("tag path" pairs), mode (cases or shell),
# workdir and size (the shell's directory and terminal size), case_limit
# (seconds a case may take before it is killed: a bound against a hang, not
# a measure), and may set fail_pattern (a case whose output has a line
# matching it fails, whatever its status: the mipsel guest's JVM warnings)
# and ram_dirs (directories of the shares copied into RAM, each mounted over
# its share: a 32-bit JVM cannot list a directory of a 9p share, where the
# host's file system hands out 64-bit directory offsets).
# A guest whose kernel needs more before the shares mount (modules, a disk)
# has it in /etc/board/prepare, sourced first.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin HOME=/root
/bin/busybox mkdir -p /proc /sys /dev /tmp /root /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t devpts devpts /dev/pts
. /etc/board.conf

end() {
    sync
    poweroff -f
}

# shellcheck disable=SC1091  # made by the guest's script
[ ! -f /etc/board/prepare ] || . /etc/board/prepare

# shellcheck disable=SC2086  # pairs of words
set -- $shares
while [ $# -ge 2 ]; do
    mkdir -p "$2"
    if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 "$1" "$2"; then
        echo "board: cannot mount $2 over 9p"
        end
    fi
    shift 2
done
# shellcheck disable=SC2086  # a list of words
for d in ${ram_dirs:-}; do
    copy=/tmp/ram$(echo "$d" | tr / _)
    if ! { mkdir -p "$copy" && cp -a "$d/." "$copy/" && mount -o bind "$copy" "$d"; }; then
        echo "board: cannot copy $d into RAM"
        end
    fi
done

if [ "$mode" = shell ]; then
    echo "board: $(uname -sr) on $(sed -n 's/^cpu model[[:space:]]*: //p' /proc/cpuinfo | head -n 1);" \
        "the build tree is mounted; leave the shell to power off"
    cd "$workdir" || cd /
    # shellcheck disable=SC2086  # rows and columns
    [ -z "$size" ] || stty rows ${size% *} cols ${size#* }
    # A shell that owns the console, for job control and ^C.
    setsid cttyhack sh -l
    end
fi

echo "board: $(uname -sr) on $(sed -n 's/^cpu model[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
# Nothing reads the console here: what the host's watch sends on it (a
# break now and then) must not come back as output.
stty -echo 2>/dev/null || true
passed=0 failed=0 skipped=0

# run_case <tree> <name> <log> <dir> <skip pattern> <command...>: one case,
# in its own process as CTest runs it; one line for each that does not pass.
run_case() {
    tree=$1 name=$2 log=$3 dir=$4 skip=$5
    shift 5
    start=$(date +%s)
    (cd "$dir" && exec timeout -s KILL "$case_limit" "$@") >"$log" 2>&1 </dev/null
    rc=$?
    took=$(($(date +%s) - start))
    if [ "$rc" -eq 0 ] && [ -n "${fail_pattern:-}" ] && grep -qE "$fail_pattern" "$log"; then
        failed=$((failed + 1))
        echo "board: FAIL $tree $name ($took s): $(grep -m1 -E "$fail_pattern" "$log" | cut -c1-160)"
    elif [ "$rc" -eq 0 ] && [ -n "$skip" ] && grep -qE "$skip" "$log"; then
        skipped=$((skipped + 1))
        # GoogleTest's reason is the line after "file:line: Skipped";
        # elsewhere the line that matched says what skipped.
        reason=$(grep -A1 ': Skipped$' "$log" | sed -n 2p)
        [ -n "$reason" ] || reason=$(grep -m1 -E "$skip" "$log")
        echo "board: SKIP $tree $name: $(echo "$reason" | cut -c1-160)"
    elif [ "$rc" -eq 0 ]; then
        passed=$((passed + 1))
        echo "board: PASS $tree $name ($took s)"
    else
        failed=$((failed + 1))
        if [ "$took" -ge "$case_limit" ]; then
            echo "board: FAIL $tree $name (killed after its limit of $case_limit s)"
        else
            echo "board: FAIL $tree $name (exit $rc after $took s)"
        fi
    fi
}

# One tree after the other, each with its own count.
for list in /etc/board/cases-*; do
    passed=0 failed=0 skipped=0
    . "$list"
    echo "board: result $tree $passed $failed $skipped"
done
echo "board: done"
end
