# Sourced by the scripts: one line per step on the terminal, the tools'
# own output in log files, and the Debian packages a script needs.
# The sourcing script sets $root (the repository) first; LOG_DIR (default
# $BUILD_DIR/logs, i.e. build/logs) is where the logs go.

script_name=$(basename "$0" .sh)
LOG_DIR=${LOG_DIR:-${BUILD_DIR:-$root/build}/logs}

# What the build and the tests need.
base_packages=(cmake g++ make default-jdk-headless junit5 googletest libgtest-dev binutils)

say() { printf '%s: %s\n' "$script_name" "$*"; }

# A path as the user would type it from here.
shown() { local p=$1; [ "${p#"$PWD"/}" != "$p" ] && p=${p#"$PWD"/}; printf '%s' "$p"; }

# show_log <file>: the end of a failing tool's log, and where the rest is.
show_log() {
    printf '%s: --- last 40 lines of %s\n' "$script_name" "$(shown "$1")" >&2
    tail -n 40 "$1" >&2
    printf '%s: --- full log: %s\n' "$script_name" "$1" >&2
}

# step <text> <log name> <command...>: one line for the step and its time,
# the command's output in $LOG_DIR/<log name>.log. On failure shows the
# log's tail and exits with the command's status. The command runs in a
# subshell with errexit on, so that a shell function fails at its first
# failing command, and its exit ends the step, not the script before its
# log is shown. Bash ignores errexit wherever a status is tested (f || x,
# if f, ! f), so the status is taken after the subshell, untested; for the
# same reason a step must not be called from a tested context itself. A
# command whose failure is expected says so itself (|| true, and why).
step() {
    local text=$1 name=$2 start=$SECONDS rc errexit=
    shift 2
    mkdir -p "$LOG_DIR"
    printf '%s: %s ... ' "$script_name" "$text"
    [[ $- != *e* ]] || errexit=1
    set +e
    (
        set -e
        shopt -s inherit_errexit  # and in $(...) inside it
        "$@"
    ) >"$LOG_DIR/$name.log" 2>&1
    rc=$?
    [ -z "$errexit" ] || set -e
    if [ "$rc" -ne 0 ]; then
        echo "failed (exit $rc)"
        show_log "$LOG_DIR/$name.log"
        exit "$rc"
    fi
    echo "done ($((SECONDS - start)) s)"
}

# download_summary <packages...>: how many packages apt would fetch with
# their dependencies, and their size. Fails when apt cannot tell.
download_summary() {
    local uris
    uris=$(apt-get install --print-uris -qq --no-install-recommends "$@" 2>/dev/null) || return 1
    awk -F"'" 'NF > 1 { n++; split($3, f, " "); bytes += f[2] }
        END { if (n == 0) print "nothing to download";
              else printf "%d package%s with dependencies, about %d MB to download\n", n, n == 1 ? "" : "s", (bytes + 500000) / 1e6 }' <<<"$uris"
}

# install_packages <packages...>: installs those not installed yet, as root
# or through sudo that needs no password. Otherwise prints the line to run
# as root and exits 1: asked first, without a terminal's prompt (sudo -n),
# sudo tells whether it would want a password, which a user without sudo
# rights would type only to be refused.
install_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
            as_root=(sudo)
        else
            local size
            size=$(download_summary "${missing[@]}") || size="size unknown until the package lists are updated"
            say "missing Debian packages: ${missing[*]} ($size)" >&2
            say "not root and no sudo without a password; as root (or with sudo), run:" >&2
            echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
            say "then run $0 again" >&2
            exit 1
        fi
    fi
    step "updating the package lists${as_root:+ (through sudo)}" apt-update "${as_root[@]}" apt-get update
    local size
    size=$(download_summary "${missing[@]}") || size="size unknown"
    step "installing ${missing[*]} ($size)" apt-install \
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# run_tests <build dir> [ctest options...]: runs ctest with its output in
# the build dir's logs/ctest.log. Shows the output of every failing test,
# then ctest's summary line ("100% tests passed, 0 tests failed out of N")
# on standard output; returns ctest's status. TESTS_TEXT says which tests
# (default "the tests"), TESTS_LOG names the log (default ctest), for a
# script that runs several sets in one tree.
run_tests() {
    local dir=$1 rc=0 start=$SECONDS
    shift
    local log=$dir/logs/${TESTS_LOG:-ctest}.log
    mkdir -p "$dir/logs"
    printf '%s: running %s (log: %s) ... ' "$script_name" "${TESTS_TEXT:-the tests}" "$(shown "$log")"
    # A set that holds no test is a mistake (a misspelt -R, a tree built
    # without its tests), not a pass.
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)" "$@" >"$log" 2>&1 || rc=$?
    if [ "$rc" -eq 0 ]; then
        echo "done ($((SECONDS - start)) s)"
        grep -E '^[0-9]+% tests passed' "$log" || true
        return 0
    fi
    echo "failed ($((SECONDS - start)) s)"
    if grep -q '^No tests were found' "$log"; then
        say "no test matches${*:+ $*} in $(shown "$dir") (is it built, with its tests?); full output: $log"
        return "$rc"
    fi
    # A failing test's status line, then its output up to the next test.
    awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+:/ { show = $0 !~ /Passed +[0-9.]+ sec$/ }
         /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { show = 0 }
         show' "$log"
    if grep -qE '^[0-9]+% tests passed' "$log"; then
        sed -n '/^[0-9]*% tests passed/p; /^The following tests FAILED:/,/^$/p' "$log"
        echo "full output: $log"
    else
        show_log "$log"
    fi
    return "$rc"
}

# pick_package <candidates...>: the first one the archive has, else the last.
pick_package() {
    local p
    for p in "$@"; do
        apt-cache show --no-all-versions "$p" >/dev/null 2>&1 && { echo "$p"; return; }
    done
    echo "${!#}"
}

# build_tree <preset> <build dir> [cmake options...]: configures with that
# preset of CMakePresets.json into the dir and builds, each into its log in
# the build dir's logs/.
build_tree() {
    local preset=$1 dir=$2
    shift 2
    LOG_DIR=$dir/logs step "configuring $(shown "$dir") (log: $(shown "$dir")/logs/configure.log)" \
        configure cmake -S "$root" --preset "$preset" -B "$dir" "$@"
    LOG_DIR=$dir/logs step "building (log: $(shown "$dir")/logs/build.log)" \
        build cmake --build "$dir" -j"$(nproc)"
}

# feature_of <JAVA_HOME>: its feature version (17, 25...), from its release file.
feature_of() {
    sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$1/release" 2>/dev/null
}

# The JAVA_HOME of the java on PATH.
default_jdk() {
    local java
    java=$(readlink -f "$(command -v java)") || return 1
    dirname "$(dirname "$java")"
}

# newest_jdk <minimum feature>: the newest full JDK under /usr/lib/jvm of at
# least that feature version; nothing when there is none.
newest_jdk() {
    local min=$1 best=0 jdk="" candidate f
    for candidate in /usr/lib/jvm/*/; do
        candidate=${candidate%/}
        [ -x "$candidate/bin/javac" ] || continue
        f=$(feature_of "$candidate")
        if [ -n "$f" ] && [ "$f" -ge "$min" ] && [ "$f" -gt "$best" ]; then
            best=$f
            jdk=$candidate
        fi
    done
    [ -n "$jdk" ] && echo "$jdk"
    return 0
}

# native_access_options <java>: --enable-native-access=ALL-UNNAMED when that
# JVM knows the option (loading a JNI library is restricted from JDK 24 on),
# nothing for one that would refuse to start with it.
native_access_options() {
    "$1" --enable-native-access=ALL-UNNAMED -version >/dev/null 2>&1 && echo --enable-native-access=ALL-UNNAMED
    return 0
}

# section <title>: a heading in the output of the longer scripts.
section() { printf '\n== %s\n' "$*"; }

# timed <label> <command...>: runs it and keeps its time in timings[], for
# a script to print at its end.
declare -a timings=()
timed() {
    local label=$1 start=$SECONDS
    shift
    "$@"
    timings+=("$(printf '%4ds  %s' $((SECONDS - start)) "$label")")
}

# used_packages <file...>: package=version of the Debian package that holds
# each file (links followed), for a cache key: it follows the compiler
# that really runs (gcc-12, cpp-12), which a metapackage (gcc) only names.
used_packages() {
    local f reals=() found owner owners=()
    for f in "$@"; do
        reals+=("$(readlink -f "$f")")
    done
    # One query for all (each one reads every package's file list); it
    # fails when a file is of no package, which is said below.
    found=$(dpkg-query -S "${reals[@]}" 2>/dev/null) || true
    for f in "${reals[@]}"; do
        owner=$(awk -F': ' -v path="$f" '$NF == path && !/^diversion by/ { print $1; exit }' <<<"$found")
        [ -n "$owner" ] || { echo "no Debian package holds $f" >&2; return 1; }
        owners+=("$owner")
    done
    printf '%s\n' "${owners[@]}" | sort -u | xargs dpkg-query -W -f='${Package}=${Version}\n'
}

# write_manifest <dir>: what a finished cache entry holds, in <dir>/.manifest
# (each file's SHA-256 and mode, each link's target), for whole_dir to check.
write_manifest() {
    (
        cd "$1"
        find . -type f ! -path './.manifest*' -print0 | sort -z | xargs -0 sha256sum | sed 's/^/file /'
        find . -type f ! -path './.manifest*' -printf 'mode %m %p\n' | sort
        find . -type l -printf 'link %p %l\n' | sort
    ) >"$1/.manifest.new"
    mv "$1/.manifest.new" "$1/.manifest"
}

# whole_dir <dir>: every file of its manifest is there as it was written,
# with its mode, every link points where it did, to something that is
# there, and nothing else was added. Says what is not, and fails. (A
# manifest written before modes were kept has no mode lines: its modes go
# unchecked until the entry is built again.)
whole_dir() {
    local dir=$1 kind a b why
    [ -f "$dir/.manifest" ] || { echo "$dir has no manifest"; return 1; }
    while read -r kind a b; do
        case $kind in
            file|mode) [ -f "$dir/$b" ] || { echo "$dir/${b#./} is missing"; return 1; } ;;
            link) [ "$(readlink "$dir/$a" 2>/dev/null)" = "$b" ] ||
                { echo "$dir/${a#./} does not point to $b"; return 1; }
                [ -e "$dir/$a" ] || { echo "$dir/${a#./} points to $b, which is missing"; return 1; } ;;
            *) echo "$dir/.manifest is damaged"; return 1 ;;
        esac
    done <"$dir/.manifest"
    # One listing of what is there (type, mode, path), against the manifest.
    why=$(cd "$dir" && find . ! -type d ! -path './.manifest*' -printf '%y %m %p\n' |
        awk -v dir="${dir%/}" '
            NR == FNR {
                kind = $1
                if (kind == "file") { sub(/^file [^ ]+ [ *]/, ""); known[$0] = 1 }
                else if (kind == "link") known[$2] = 1
                else if (kind == "mode") { m = $2; sub(/^mode [0-7]+ /, ""); mode[$0] = m }
                next
            }
            {
                type = $1; m = $2; sub(/^[^ ]+ [0-7]+ /, ""); p = substr($0, 3)
                if (!($0 in known)) { print dir "/" p " was added"; exit }
                if (type == "f" && ($0 in mode) && mode[$0] != m) {
                    print dir "/" p " has mode " m ", not " mode[$0]; exit
                }
            }' ./.manifest -) || { echo "$dir cannot be listed against its manifest"; return 1; }
    [ -z "$why" ] || { echo "$why"; return 1; }
    sed -n 's/^file //p' "$dir/.manifest" | (cd "$dir" && sha256sum --quiet --strict -c 2>/dev/null) ||
        { echo "a file in $dir differs from what was built"; return 1; }
}

# watched_guest <console log> <silence> <time limit> <qemu command...>: runs
# a full-system guest whose first serial port is its console, and ends it
# when the console has said nothing for <silence> seconds, after asking
# what it is doing: a stalled guest never reaches its own bounds. The
# console and qemu's monitor share qemu's standard input and output
# (-serial mon:stdio): what the guest writes goes into the log, and the
# watch types into a pipe of its own. Before it ends a silent guest it adds
# to the log each qemu thread's state on the host, the monitor's view of
# the processor and its interrupt controller, and the guest kernel's sysrq
# dumps (the command line needs sysrq_always_enabled). Every 10 s of
# silence before that (a third of <silence> if less) it types a NUL on the
# console: qemu 7.2 can lose the i8259's interrupt of a Malta, which the
# UART's interrupt at the NUL has the i8259 raise again (docs/board.md, "A
# guest that goes silent"). Nobody reads the console (the guest's /init
# turns its echo off, and an echo of the NUL alone, ^@, is not taken for
# output). Returns qemu's status, 124 when the time limit ended it, 125
# when the watch did.
watched_guest() {
    local log=$1 silence=$2 limit=$3 keys fifo pid rc=0 ended="" size last=-1 since=$SECONDS nap
    local nudged=0 quiet every=$((silence / 3 < 10 ? silence / 3 : 10))
    shift 3
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/guest-keys.XXXXXX")
    mkfifo -m 600 "$fifo"
    exec {keys}<>"$fifo"  # read and write: qemu never reads an end of file
    rm -f "$fifo"
    : >"$log"
    timeout --foreground -k 10 "$limit" "$@" -display none -monitor none -serial mon:stdio \
        <&"$keys" >>"$log" 2>&1 &
    pid=$!
    while :; do
        sleep 5 &
        nap=$!
        rc=0
        wait -n -p ended "$pid" "$nap" || rc=$?
        if [ "$ended" = "$pid" ]; then
            kill "$nap" 2>/dev/null || true
            wait "$nap" 2>/dev/null || true
            break
        fi
        size=$(stat -c %s "$log")
        if [ "$size" != "$last" ] && [ "$nudged" -gt 0 ] && [ "$last" -ge 0 ] &&
            [ -z "$(tail -c +$((last + 1)) "$log" | tr -d '^@\r\n')" ]; then
            last=$size  # the echo of a NUL
        elif [ "$size" != "$last" ]; then
            last=$size since=$SECONDS nudged=0
            continue
        fi
        quiet=$((SECONDS - since))
        if [ "$quiet" -lt "$silence" ]; then
            if [ "$quiet" -ge $(((nudged > 0 ? nudged - since : 0) + every)) ]; then
                printf '\0' >&"$keys"
                nudged=$SECONDS
            fi
            continue
        fi
        # It reads what the guest answers, after its own lines, in the log.
        # shellcheck disable=SC2094
        guest_questions "$pid" "$keys" "$quiet" "$log" >>"$log" 2>&1
        rc=0
        wait "$pid" || rc=$?
        rc=125
        break
    done
    exec {keys}>&-
    return "$rc"
}

# guest_questions <timeout's pid> <keys fd> <silent seconds> <log>: what
# the watch asks of a silent guest, then its end (C-a x, then signals).
guest_questions() {
    local timeout_pid=$1 keys=$2 quiet=$3 log=$4 qemu t k asked
    qemu=$(cat "/proc/$timeout_pid/task/$timeout_pid/children" 2>/dev/null) || true
    qemu=${qemu%% *}
    echo
    echo "guest-watch: the console said nothing for $quiet s: asking qemu (pid ${qemu:-?}) and the guest"
    echo "guest-watch: qemu's threads on the host (state, CPU ticks, where the host's kernel holds it):"
    for t in /proc/"$qemu"/task/*; do
        [ -d "$t" ] || continue
        # stat's fields after the name: state is the first, utime+stime the 12th and 13th.
        echo "    $(basename "$t") $(cat "$t/comm"): $(sed 's/.*) //' "$t/stat" | awk '{ print $1 ", " $12 + $13 " ticks" }'), in $(cat "$t/wchan" 2>/dev/null || echo ?)"
    done
    echo "guest-watch: qemu's monitor:"
    asked=$(stat -c %s "$log")
    printf '\001c' >&"$keys"
    sleep 1
    for k in 'info status' 'info registers' 'info pic' 'info irq'; do
        printf '%s\n' "$k" >&"$keys"
        sleep 1
    done
    printf '\001c' >&"$keys"
    sleep 1
    tail -c +"$asked" "$log" | grep -q '^VM status' ||
        echo "guest-watch: the monitor did not answer: qemu's own main loop is stuck"
    echo
    echo "guest-watch: the guest's sysrq: loglevel 9, registers, timers, blocked tasks, all tasks:"
    asked=$(stat -c %s "$log")
    for k in 9 p q w t; do
        printf '\001b' >&"$keys"
        sleep 0.5
        printf '%s' "$k" >&"$keys"
        sleep 2
    done
    sleep 3
    tail -c +"$asked" "$log" | grep -q 'sysrq: ' ||
        echo "guest-watch: the guest did not answer a break on its console: it is stopped, or its interrupts are off"
    echo
    echo "guest-watch: ending the guest"
    printf '\001x' >&"$keys"
    for t in 1 2 3 4 5 6 7 8 9 10; do
        kill -0 "$timeout_pid" 2>/dev/null || return 0
        sleep 1
    done
    [ -z "$qemu" ] || kill "$qemu" 2>/dev/null || true
    sleep 5
    [ -z "$qemu" ] || kill -9 "$qemu" 2>/dev/null || true
}

# guest_console_end <console log> <lines>: the console's last lines; of a
# guest the watch ended, its last lines before the watch spoke, then what
# the watch learned, in short (the whole stays in the log): qemu's threads
# and the processor's state, the guest's pending timers and its clock
# event device, the tasks it holds blocked.
guest_console_end() {
    local log=$1 n=$2
    local mark='^guest-watch: the console said nothing'
    if ! grep -q "$mark" "$log"; then
        tail -n "$n" "$log"
        return 0
    fi
    sed "/$mark/,\$d" "$log" | tail -n "$n"
    # The monitor redraws the line at each key: only the command stays.
    sed -n "/$mark/,\$p" "$log" | sed 's/^(qemu) .*\x1b\[D\([^\x1b]*\)\x1b\[K$/(qemu) \1/; s/\x1b\[[0-9;]*[A-Za-z]//g' |
        awk '/sysrq: Show Blocked State/ { blocked = 1 } /sysrq: Show State/ { blocked = 0 }
             /^guest-watch: / || /^    [0-9]+ .*: [A-Z], / || /^VM status/ || /^pc=/ || /^CP0 Status/ || /^pic[01]:/ ||
             /^(\[ *[0-9.]+\] )?sysrq: / || /^board: / || /now at / || /^ #[0-9]+: / || /expires at/ ||
             /\.expires_next/ || /^Clock Event Device/ || /^ next_event:/ || /^ event_handler:/ || /^ retries:/ ||
             (blocked && /task:/) { print }'
}
