#!/usr/bin/env python3
"""Runs the steps of a documentation page and checks that each prints what the page says.

    page_steps.py PAGE --root DIR [--cwd DIR] [--tag TAG]... [--replace FROM=TO]... -- PREFIX...

The steps are the page's ```console blocks: a line "$ COMMAND" (continued by lines "> ...") is
run, and the lines after it, up to the next command, are what it must print (standard output
and error together). In those lines "..." stands for any lines, and a number of several digits,
with a sign or with decimals for any such number (times, offsets and ids differ between runs),
a weekday for any weekday; a single digit must be that digit (an exit code, a count, lp0), and
the words must be the same. A command
that ends in "&" runs in the background; its lines are awaited before the next command, and it
is ended (its process group) when the page is done. A block tagged ```console TAG runs only when --tag TAG is
given (e.g. "systemd", for steps that need a booted systemd).

Each command runs as PREFIX bash -c ... (e.g. chroot DIR env -i ...), one after another in the
same working directory (at first --cwd, default /root) and environment, kept in DIR/tmp/page-steps between them. --replace
changes a command's text before it runs (a port the test chose for the page's 9100).
Lines that tell of the machine the test runs on and not of the page are passed over: kivrtc's
note that the PC's clock is not synchronised, and sudo's about the host's name.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time

IGNORED = [
    re.compile(r"^kivrtc: the PC's clock is not synchronised "),
    re.compile(r"^sudo: unable to resolve host "),
]
# What varies between runs: numbers of several digits, signed or with decimals, and weekdays.
VARIES = re.compile(r"[+-][0-9]+(?:\.[0-9]+)?|[0-9]+\.[0-9]+|[0-9]{2,}|"
                    r"(?:Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day")
ANY = r"(?:[+-]?[0-9]+(?:\.[0-9]+)?|(?:Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day)"
COMMAND_LIMIT = 300
BACKGROUND_LIMIT = 15.0


def parse(page, tags):
    """The steps of the blocks that run: (line number, command, expected lines)."""
    steps, skipped = [], 0
    block = None
    for number, line in enumerate(open(page, encoding="utf-8").read().split("\n"), 1):
        if block is None:
            m = re.match(r"^```console(?:\s+(.*))?$", line)
            if m:
                block_tags = (m.group(1) or "").split()
                block = [] if all(t in tags for t in block_tags) else "skip"
                skipped += block == "skip"
            continue
        if line.startswith("```"):
            block = None
            continue
        if block == "skip":
            continue
        if line.startswith("$ "):
            steps.append([number, line[2:], []])
        elif line.startswith("> ") and steps and not steps[-1][2]:
            steps[-1][1] += "\n" + line[2:]
        elif steps:
            steps[-1][2].append(line)
        else:
            sys.exit(f"{page}:{number}: output before any command")
    for step in steps:
        while step[2] and step[2][-1] == "":
            step[2].pop()
    return steps, skipped


def pattern(line):
    parts, at = [], 0
    for m in VARIES.finditer(line):
        parts.append(re.escape(line[at:m.start()]))
        parts.append(ANY)
        at = m.end()
    parts.append(re.escape(line[at:]))
    return re.compile("^" + "".join(parts) + "$")


def matches(expected, actual):
    """Whether the actual lines are the expected ones, "..." standing for any lines."""
    patterns = [None if e.strip() == "..." else pattern(e.rstrip()) for e in expected]
    actual = [a.rstrip() for a in actual]
    memo = {}

    def at(i, j):
        if (i, j) not in memo:
            if i == len(patterns):
                memo[(i, j)] = j == len(actual)
            elif patterns[i] is None:
                memo[(i, j)] = at(i + 1, j) or (j < len(actual) and at(i, j + 1))
            else:
                memo[(i, j)] = j < len(actual) and bool(patterns[i].match(actual[j])) and at(i + 1, j + 1)
        return memo[(i, j)]

    return at(0, 0)


def shown(lines):
    return [line for line in lines if not any(p.match(line) for p in IGNORED)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--root", required=True)
    parser.add_argument("--cwd", default="/root")
    parser.add_argument("--tag", action="append", default=[])
    parser.add_argument("--replace", action="append", default=[])
    parser.add_argument("prefix", nargs="+")
    args = parser.parse_args()
    replaces = [r.split("=", 1) for r in args.replace]
    steps, skipped = parse(args.page, set(args.tag))
    if not steps:
        sys.exit(f"page-steps: {args.page} has no steps to run")
    state = "/tmp/page-steps"
    host_state = args.root.rstrip("/") + state
    os.makedirs(host_state, exist_ok=True)
    for name in os.listdir(host_state):
        os.unlink(os.path.join(host_state, name))
    with open(os.path.join(host_state, "cwd"), "w") as f:
        f.write(args.cwd + "\n")
    name = os.path.basename(args.page)
    failures = 0
    start = time.monotonic()
    try:
        for n, (line, command, expected) in enumerate(steps):
            for old, new in replaces:
                command = command.replace(old, new)
            background = command.rstrip().endswith("&") and not command.rstrip().endswith("&&")
            if background:
                # A process group of its own (job control), ended as a whole at the end.
                body = (f"set -m\n( {command.rstrip()[:-1]} ) >{state}/bg-{n}.out 2>&1 </dev/null &\n"
                        f"echo $! >>{state}/bg.pids\n")
            else:
                body = command + "\n"
            script = (f'source {state}/env 2>/dev/null; cd "$(cat {state}/cwd)" || exit 1\n'
                      + body +
                      f'status=$?; export -p >{state}/env; pwd >{state}/cwd; exit $status\n')
            try:
                run = subprocess.run(args.prefix + ["bash", "-c", script], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     timeout=COMMAND_LIMIT)
                output = run.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired:
                output = f"(not done within {COMMAND_LIMIT} s)"
            if background:
                deadline = time.monotonic() + BACKGROUND_LIMIT
                out_path = f"{host_state}/bg-{n}.out"
                while True:
                    output = open(out_path, encoding="utf-8", errors="replace").read() \
                        if os.path.exists(out_path) else ""
                    if matches(expected, shown(output.splitlines())) or time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
            actual = shown(output.splitlines())
            if matches(expected, actual):
                print(f"page-steps: ok {name}:{line}: $ {command.splitlines()[0]}")
            else:
                failures += 1
                print(f"page-steps: FAILED {name}:{line}: $ {command}")
                print("  the page says:")
                for e in expected:
                    print(f"    {e}")
                print("  it printed:")
                for a in output.splitlines():
                    print(f"    {a}")
    finally:
        pids_path = f"{host_state}/bg.pids"
        pids = [int(p) for p in open(pids_path).read().split()] if os.path.exists(pids_path) else []
        for pid in pids:
            try:
                os.killpg(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        for pid in pids:
            while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
                time.sleep(0.05)
    tail = f", {skipped} block(s) tagged for elsewhere left out" if skipped else ""
    print(f"page-steps: {name}: {len(steps)} commands, {failures} failed, "
          f"{time.monotonic() - start:.1f} s{tail}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
