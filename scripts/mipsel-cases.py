#!/usr/bin/env python3
"""The mipsel guest's case lists, from CTest's description of the JVM suites,
and what the suites' reports say afterwards.

    mipsel-cases.py lists <tree name> <log dir> <launcher class path> <list>... < ctest --show-only=json-v1
    mipsel-cases.py report <log dir>

lists: each JVM case of the tree (label jvm) becomes part of a run_case line
for scripts/board-init.sh, with the java command line that
tests/java/RunJvmTest.cmake or RunJar.cmake would run, the same options and
environment, run by the guest's own JVM (the JAVA the tree was configured
with), but for the launcher: the tree's own (javapinlarklauncher.
SuiteLauncher, on the class path given) in place of JUnit's console
launcher, whose command-line model alone takes about a minute and a half to
build there; the same suites, the same XML reports. The suites are dealt to
the lists given (one per guest), longest first by the times of an earlier
run (a file "times" in the log dir: "<seconds> <class>" lines; a suite never
timed counts as the longest; the lines "<seconds> @first" and "<seconds>
@last" weigh what the first and the last list run besides the suites), and
those of one list that RunJvmTest.cmake would run alike, but for the class,
run in one JVM, each class named and a --reports-dir: a JUnit launcher's
start takes more than a minute in the guest, so one per suite does not
fit. The file "groups" in the log dir names each such case's
classes. The command lines are rebuilt here, so a script with a definition
this file does not know fails it, rather than run a case other than the
host's.

report: one line per suite from the JUnit XML reports of those cases (PASS
with its count and time, FAIL with its first failure, SKIP with what
skipped), a suite without a result counting as failed; the suites' times
(the launcher's "class-times", from a class's start to its end, else the
sum of its tests') go to the log dir's "times"; the last line is
"<passed> <failed> <skipped>".
"""
import glob
import json
import os
import re
import shlex
import sys

# What each runner script takes, and the command it runs; the environment
# is the one the scripts set.
ENVIRONMENT = ["PINLARKSIM_BOARD=private"]


def run_jvm_test(d, classes, reports, launcher):
    native_access = d["NATIVE_ACCESS"].split() if d["NATIVE_ACCESS"] else []
    return [d["JAVA"], "-Xcheck:jni", *native_access, f"-Djava.library.path={d['LIBDIR']}",
            f"-Dpinlark.test.classpath={d['CLASSPATH']}",
            f"-Dpinlark.test.nativeaccess={d['NATIVE_ACCESS']}",
            f"-Dpinlark.test.otherboard={d['OTHERBOARD']}",
            "-cp", f"{launcher}:{d['CLASSPATH']}", "javapinlarklauncher.SuiteLauncher",
            "--reports-dir", reports, *classes]


def run_jar(d):
    return [d["JAVA"], "-Xcheck:jni", f"-Djava.library.path={d['LIBDIR']}", "-jar", d["JAR"]]


RUNNERS = {
    "RunJvmTest.cmake": ({"JAVA", "CONSOLE_JAR", "CLASSPATH", "LIBDIR", "OTHERBOARD", "NATIVE_ACCESS", "TEST_CLASS",
                          "BOUND"},
                         run_jvm_test),
    "RunJar.cmake": ({"JAVA", "JAR", "LIBDIR"}, run_jar),
}
# Suites whose children stay the JVM's until it exits (ForkCycleStressTest
# leaves a thousand zombies): last in their JVM, or every later suite's
# scan of /proc reads each of them; in the big-endian guest that made
# RecordFileTest so slow that its sleepers outlived their bound.
LAST_IN_JVM = {"javapinlarktestsupport.ForkCycleStressTest"}
# What a suite costs its launcher beside its tests' own time (finding its
# tests, its extensions, its set-up): about 15 s in the guest.
PER_SUITE = 15.0
# The launcher's counts when a test was skipped or aborted (an assumption
# failed), as JUnit's console launcher writes them.
SKIPPED = r"\[ +[1-9][0-9]* tests (skipped|aborted) +\]"


def case_defines(test):
    command = test["command"]
    if "-P" not in command:
        sys.exit(f"{test['name']}: not run by a runner script")
    script = command[command.index("-P") + 1]
    runner = RUNNERS.get(os.path.basename(script))
    if runner is None:
        sys.exit(f"{test['name']}: run by {script}, which the guest's lists do not know")
    known, build = runner
    defines = {"": os.path.basename(script)}
    for word in command[1:command.index("-P")]:
        m = re.fullmatch(r"-D([A-Za-z_]+)=(.*)", word)
        if not m:
            sys.exit(f"{test['name']}: unexpected word {word!r} before -P")
        defines[m.group(1)] = m.group(2)
    if set(defines) - {""} != known:
        sys.exit(f"{test['name']}: {os.path.basename(script)} takes {sorted(known)}, the case gives {sorted(defines)}")
    return defines


def log_name(name):
    return re.sub(r"[^A-Za-z0-9_.-]", "_", name)


def run_case(tree, name, log_dir, directory, command):
    words = [tree, name, f"{log_dir}/{log_name(name)}.log", directory, SKIPPED, "env", *ENVIRONMENT, *command]
    return "run_case " + " ".join(shlex.quote(w) for w in words)


def read_times(log_dir):
    times = {}
    try:
        with open(os.path.join(log_dir, "times")) as f:
            for line in f:
                seconds, name = line.split(maxsplit=1)
                times[name.strip()] = float(seconds)
    except FileNotFoundError:
        pass
    return times


def lists(tree, log_dir, launcher, lists):
    times = read_times(log_dir)
    suites, jars = [], []
    for test in json.load(sys.stdin)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels = props.get("LABELS", [])
        if "jvm" not in (labels if isinstance(labels, list) else [labels]):
            continue
        d = case_defines(test)
        directory = props.get("WORKING_DIRECTORY", "/")
        if d[""] == "RunJvmTest.cmake":
            suites.append((times.get(d["TEST_CLASS"], float("inf")), d["TEST_CLASS"], d, directory))
        else:
            jars.append((test["name"], run_jar(d), directory))
    if not suites and not jars:
        sys.exit(f"no JVM case in {tree}")
    # Longest first, each to the list with the least time so far; a suite
    # never timed weighs as much as the longest one timed.
    known = [t for t, *_ in suites if t != float("inf")]
    unknown = max(known, default=1.0)
    load = [[0.0, i, []] for i in range(len(lists))]
    load[0][0] += times.get("@first", 0.0)
    load[-1][0] += times.get("@last", 0.0)
    for seconds, cls, d, directory in sorted(suites, key=lambda c: (-c[0], c[1])):
        target = min(load, key=lambda l: (l[0], l[1]))
        target[0] += (unknown if seconds == float("inf") else seconds) + PER_SUITE
        target[2].append((cls, d, directory))
    groups = []
    for _, i, members in load:
        lines = [f"tree={shlex.quote(tree)}"]
        # One JVM for the suites that differ in their class (and the host's
        # bound) alone.
        by_setting = {}
        for cls, d, directory in sorted(members, key=lambda m: m[0] in LAST_IN_JVM):
            key = tuple(sorted((k, v) for k, v in d.items() if k not in ("TEST_CLASS", "BOUND"))) + (("dir", directory),)
            by_setting.setdefault(key, []).append(cls)
        for n, (key, classes) in enumerate(by_setting.items()):
            d = {k: v for k, v in key if k != "dir"}
            name = f"jvm.suites-{i}-{n}"
            reports = f"{log_dir}/{log_name(name)}.reports"
            lines.append(run_case(tree, name, log_dir, dict(key)["dir"], run_jvm_test(d, classes, reports, launcher)))
            groups.append(f"{name} {' '.join(classes)}")
        if i == len(lists) - 1:
            lines += [run_case(tree, name, log_dir, directory, command) for name, command, directory in jars]
        with open(lists[i], "w") as f:
            f.write("\n".join(lines) + "\n")
    with open(os.path.join(log_dir, "groups"), "w") as f:
        f.write("\n".join(groups) + "\n")
    print(f"{len(suites)} suites in {len(groups)} JVMs, {len(jars)} jars, in {len(lists)} lists", file=sys.stderr)


def report(log_dir):
    import xml.etree.ElementTree as ET
    passed = failed = skipped = 0
    times = []
    with open(os.path.join(log_dir, "groups")) as f:
        groups = [line.split() for line in f if line.strip()]
    for name, *classes in groups:
        results = {}
        reports = f"{log_dir}/{log_name(name)}.reports"
        # The launcher's time of each class, its class-wide setup and
        # clean-up included: what the next run deals by.
        class_times = {}
        if os.path.exists(f"{reports}/class-times"):
            with open(f"{reports}/class-times") as f:
                for line in f:
                    seconds, cls = line.split()
                    class_times[cls] = float(seconds)
        for path in sorted(glob.glob(f"{reports}/*.xml")):
            for case in ET.parse(path).getroot().iter("testcase"):
                r = results.setdefault(case.get("classname"), {"n": 0, "time": 0.0, "failures": [], "skipped": []})
                r["n"] += 1
                r["time"] += float(case.get("time", "0"))
                for kind in ("failure", "error"):
                    for e in case.findall(kind):
                        r["failures"].append(f"{case.get('name')}: {e.get('message') or e.get('type')}")
                for e in case.findall("skipped"):
                    r["skipped"].append(f"{case.get('name')}: {e.get('message') or 'skipped'}")
        for cls in classes:
            # Nested classes report under their own names: count them with their suite.
            mine = [r for c, r in results.items() if c == cls or c.startswith(cls + "$")]
            if not mine:
                failed += 1
                print(f"FAIL {cls}: no result in {name}'s reports (the JVM did not end its run)")
                continue
            n = sum(r["n"] for r in mine)
            seconds = sum(r["time"] for r in mine)
            failures = [x for r in mine for x in r["failures"]]
            skips = [x for r in mine for x in r["skipped"]]
            whole = class_times.get(cls, seconds)
            times.append(f"{whole:.0f} {cls}")
            if failures:
                failed += 1
                print(f"FAIL {cls}: {len(failures)} of {n} tests failed; {failures[0][:200]}")
            elif skips:
                skipped += 1
                print(f"SKIP {cls}: {len(skips)} of {n} tests skipped; {skips[0][:200]}")
            else:
                passed += 1
                print(f"PASS {cls}: {n} tests, {seconds:.1f} s, {whole:.1f} s with its class's own work")
    with open(os.path.join(log_dir, "times"), "w") as f:
        f.write("\n".join(times) + "\n")
    print(f"{passed} {failed} {skipped}")


if sys.argv[1:2] == ["lists"] and len(sys.argv) >= 6:
    lists(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
elif sys.argv[1:2] == ["report"] and len(sys.argv) == 3:
    report(sys.argv[2])
else:
    sys.exit(__doc__)
