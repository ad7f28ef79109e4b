#!/usr/bin/env python3
"""The guest's case list of one build tree, from CTest's own description.

    board-cases.py <tree name> <log dir> <emulator...> < ctest --show-only=json-v1

Writes, for scripts/board-init.sh to source, one run_case line per case
whose command is a board program run by the emulator (the words given):
those words are dropped, the program runs on the guest's kernel, with the
case's environment and working directory. Cases CTest runs on the host
(a check of the build tools) are left out and counted on standard error.
"""
import json
import re
import shlex
import sys


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def main():
    tree, log_dir, emulator = sys.argv[1], sys.argv[2], sys.argv[3:]
    tests = json.load(sys.stdin)["tests"]
    lines = [f"tree={shlex.quote(tree)}"]
    host_side = []
    for test in tests:
        command = test.get("command", [])
        if command[: len(emulator)] != emulator:
            host_side.append(test["name"])
            continue
        p = properties(test)
        skip = p.get("SKIP_REGULAR_EXPRESSION", [])
        if isinstance(skip, str):
            skip = [skip]
        if len(skip) > 1:
            sys.exit(f"{test['name']}: more than one skip pattern, which the guest cannot read")
        environment = p.get("ENVIRONMENT", [])
        if isinstance(environment, str):
            environment = [environment]
        log = f"{log_dir}/{re.sub(r'[^A-Za-z0-9_.-]', '_', test['name'])}.log"
        words = [tree, test["name"], log, p.get("WORKING_DIRECTORY", "/"), "".join(skip)]
        words += ["env", *environment, *command[len(emulator):]]
        lines.append("run_case " + " ".join(shlex.quote(w) for w in words))
    if len(lines) == 1:
        sys.exit(f"no case of {tree} is run by {' '.join(emulator)}")
    print("\n".join(lines))
    print(f"{len(lines) - 1} cases for the guest; left to the host: {' '.join(host_side) or 'none'}",
          file=sys.stderr)


main()
