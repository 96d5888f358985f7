#!/usr/bin/env python3
"""Every relative link of README.md and docs/**/*.md leads somewhere: doc_links.py SOURCE_DIR.

A link to a file must name one that exists; a link to a heading (#anchor, as GitHub makes them:
lower case, punctuation but '-' and '_' dropped, blanks as '-') must name a heading of that page.
"""
import functools
import glob
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


@functools.lru_cache(maxsize=None)
def anchors(path):
    found, fenced = set(), False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fenced = not fenced
        m = re.match(r"^#+\s+(.*)$", line)
        if m and not fenced:
            text = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
            found.add(text)
    return found


def main():
    source = sys.argv[1]
    pages = [os.path.join(source, "README.md")] + sorted(
        glob.glob(os.path.join(source, "docs", "**", "*.md"), recursive=True))
    problems, count = [], 0
    for page in pages:
        fenced = False
        for number, line in enumerate(open(page, encoding="utf-8"), 1):
            if line.startswith("```"):
                fenced = not fenced
            if fenced:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # another site's
                count += 1
                path, _, anchor = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                name = f"{os.path.relpath(page, source)}:{number}: {target}"
                if not os.path.exists(where):
                    problems.append(f"{name}: no such file")
                elif anchor and where.endswith(".md") and anchor not in anchors(where):
                    problems.append(f"{name}: no such heading")
    for problem in problems:
        print("FAIL: " + problem)
    print(f"{len(pages)} pages, {count} links, {len(problems)} broken")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
