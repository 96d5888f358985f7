#!/usr/bin/env python3
"""The manual pages against the programs: man_options.py MAN_DIR DIST_DIR [PAGE=COMMAND...]...

For each PAGE=COMMAND (COMMAND run with --help, its words split by blanks):
- every option the help names (--long anywhere, -x as a word) is an entry of the page's
  OPTIONS and stands in its SYNOPSIS, and the page has no option the help does not name;
- the commands of the help's "Commands:" list are the page's COMMANDS entries, each in the
  SYNOPSIS;
- the faults of the help's "faults:" lines are the page's FAULTS entries.
For every page of MAN_DIR: an EXAMPLES section, and SEE ALSO both ways between the project's
pages. kivrtc.units(7) names every unit that DIST_DIR holds, and gives the command each service
runs (its ExecStart, the password files aside, %i as lpN). Every difference is listed; any
fails the test.
"""
import glob
import os
import re
import subprocess
import sys

LONG = re.compile(r"--[a-z][a-z0-9-]*")
SHORT = re.compile(r"(?<![\w-])-[a-zA-Z](?![\w-])")


def unescape(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\(aq", "'").replace("\\&", "").replace("\\e", "\\")
    return text.replace('"', "")


def sections(page):
    """Section name -> its source lines, roff requests with their names taken off."""
    found, name = {}, None
    for line in open(page, encoding="utf-8").read().split("\n"):
        if line.startswith(".SH "):
            name = unescape(line[4:]).strip()
            found[name] = []
        elif name is not None:
            found[name].append(line)
    return found


def roff_line(line):
    """A source line as it reads: an alternating-font request's arguments run together."""
    m = re.match(r"^\.(BR|BI|IR|RB|IB|RI)\s+(.*)$", line)
    if m:
        return "".join(a.strip('"') for a in re.findall(r'"[^"]*"|\S+', m.group(2)))
    return re.sub(r"^\.[A-Za-z]+\s?", "", line)


def text_of(lines):
    return unescape("\n".join(roff_line(line) for line in lines))


def tags(lines):
    """The tag lines of a section's .TP entries."""
    return [text_of([lines[i + 1]]) for i, line in enumerate(lines[:-1]) if line == ".TP"]


def options_in(text):
    return set(LONG.findall(text)) | set(SHORT.findall(text))


def listed_block(help_text, heading):
    """The entries of a help block such as "Commands:" (first word of each indented line)."""
    lines = help_text.split("\n")
    if heading + ":" not in [line.strip() for line in lines]:
        return None
    start = [line.strip() for line in lines].index(heading + ":") + 1
    names = set()
    for line in lines[start:]:
        if not line.startswith("  "):
            break
        names.add(line.split()[0])
    return names


def faults_in_help(help_text):
    m = re.search(r"^faults:(.*?)(?=^\S)", help_text + "\nend", re.S | re.M)
    if not m:
        return None
    words = re.sub(r"\([^)]*\)", " ", m.group(1)).split()
    return {re.split(r"[=\[]", w)[0] for w in words}


def faults_in_page(lines):
    names = set()
    for tag in tags(lines):
        for part in tag.split(", "):
            part = part.strip()
            if part:
                names.add(re.split(r"[=\[ ]", part)[0])
    return names


def unit_command(unit_file):
    """The kivrtc command a service runs, as its page gives it: no password files (THE PASSWORD
    tells of them), the program by its name, %i as lpN."""
    for line in open(unit_file, encoding="utf-8"):
        if line.startswith("ExecStart="):
            words = line[len("ExecStart="):].split()
            kept, skip = [], False
            for word in words:
                if skip:
                    skip = False
                elif word == "--password-file":
                    skip = True
                else:
                    kept.append(word)
            kept[0] = os.path.basename(kept[0])
            return " ".join(kept).replace("%i", "lpN")
    return None


def main():
    man_dir, dist_dir = sys.argv[1], sys.argv[2]
    problems = []

    def differ(what, have, want, page):
        for name in sorted(want - have):
            problems.append(f"{page}: {name} {what}")

    for pair in sys.argv[3:]:
        page_name, command = pair.split("=", 1)
        page = os.path.join(man_dir, page_name)
        run = subprocess.run(command.split() + ["--help"], capture_output=True, text=True,
                             timeout=60)
        help_text = run.stdout + run.stderr
        if run.returncode != 0 or not help_text.strip():
            problems.append(f"{page_name}: `{command} --help` exited {run.returncode} saying "
                            f"{help_text.strip()!r}")
            continue
        parts = sections(page)
        for needed in ("SYNOPSIS", "OPTIONS"):
            if needed not in parts:
                problems.append(f"{page_name}: no {needed}")
        synopsis = options_in(text_of(parts.get("SYNOPSIS", [])))
        entries = set()
        for tag in tags(parts.get("OPTIONS", [])):
            entries |= options_in(tag)
        said = options_in(help_text)
        differ("is in --help but not an entry of OPTIONS", entries, said, page_name)
        differ("is an entry of OPTIONS but not in --help", said, entries, page_name)
        differ("is in --help but not in SYNOPSIS", synopsis, said, page_name)
        differ("is in SYNOPSIS but not in --help", said, synopsis, page_name)
        commands = listed_block(help_text, "Commands")
        if commands is not None:
            page_commands = {t.split()[0] for t in tags(parts.get("COMMANDS", [])) if t.split()}
            differ("is a command of --help but not an entry of COMMANDS", page_commands, commands,
                   page_name)
            differ("is an entry of COMMANDS but not a command of --help", commands, page_commands,
                   page_name)
            synopsis_words = set(text_of(parts.get("SYNOPSIS", [])).replace("|", " ").split())
            differ("is a command of --help but not in SYNOPSIS", synopsis_words, commands,
                   page_name)
        faults = faults_in_help(help_text)
        if faults is not None:
            page_faults = faults_in_page(parts.get("FAULTS", []))
            differ("is a fault of --help but not an entry of FAULTS", page_faults, faults, page_name)
            differ("is an entry of FAULTS but not a fault of --help", faults, page_faults,
                   page_name)
        print(f"ok so far: {page_name}: {len(said)} options"
              + (f", {len(commands)} commands" if commands else "")
              + (f", {len(faults)} faults" if faults else ""))

    pages = sorted(glob.glob(os.path.join(man_dir, "*.[1-8]")))
    ours = {}
    for page in pages:
        base = os.path.basename(page)
        ours[base.rsplit(".", 1)[0] + "(" + base.rsplit(".", 1)[1] + ")"] = page
    see_also = {}
    for ref, page in ours.items():
        parts = sections(page)
        if "EXAMPLES" not in parts:
            problems.append(f"{os.path.basename(page)}: no EXAMPLES")
        text = text_of(parts.get("SEE ALSO", []))
        see_also[ref] = {m.group(1) + "(" + m.group(2) + ")"
                         for m in re.finditer(r"([\w.-]+)\s*\((\d)\)", text)}
    for ref, named in see_also.items():
        for other in named & set(ours):
            if ref not in see_also[other]:
                problems.append(f"{other}: SEE ALSO lacks {ref}, which names it")
    units_page = ours.get("kivrtc.units(7)")
    if units_page:
        name_line = text_of(sections(units_page).get("NAME", []))
        for unit in glob.glob(os.path.join(dist_dir, "kivrtc*.service.in")) + \
                glob.glob(os.path.join(dist_dir, "kivrtc*.timer")):
            unit = os.path.basename(unit).removesuffix(".in")
            if unit not in name_line:
                problems.append(f"kivrtc.units.7: NAME does not name {unit}")
        page_text = " ".join(text_of(open(units_page, encoding="utf-8").read().split("\n")).split())
        for unit_file in sorted(glob.glob(os.path.join(dist_dir, "kivrtc*.service.in"))):
            command = unit_command(unit_file)
            if command is None:
                problems.append(f"{os.path.basename(unit_file)}: no ExecStart")
            elif command not in page_text:
                problems.append(f"kivrtc.units.7: does not give the command of "
                                f"{os.path.basename(unit_file).removesuffix('.in')}: {command}")
    else:
        problems.append("no kivrtc.units.7")

    for problem in problems:
        print("FAIL: " + problem)
    print(f"{len(pages)} pages, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
