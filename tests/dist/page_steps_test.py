#!/usr/bin/env python3
"""What page_steps.py takes for the output a page promises: a page's check must be able to fail."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_steps  # noqa: E402


class Matching(unittest.TestCase):
    def test_what_varies_and_what_must_be_the_same(self):
        cases = [
            # expected, actual, matches
            (["exit 4"], ["exit 4"], True),
            (["exit 4"], ["exit 1"], False),  # a single digit is that digit
            (["USB000 /dev/usb/lp0: answers"], ["USB000 /dev/usb/lp1: answers"], False),
            (["offset +0.098 ms +/- 0.133 ms"], ["offset -812.5 ms +/- 0.2 ms"], True),
            (["offset +0.098 ms"], ["residual +0.098 ms"], False),  # the words must be the same
            (["2027-01-03T23:29:56 Sunday calib 0"], ["2026-11-13T03:09:06 Friday calib 0"], True),
            (["calib 0"], ["calib 1"], False),
            (["kivrtc[4242]: set"], ["kivrtc[17]: set"], True),
            (["a", "...", "b"], ["a", "x", "y", "b"], True),
            (["a", "...", "b"], ["a", "b"], True),
            (["a", "...", "b"], ["a", "x"], False),
            (["a"], ["a", "more"], False),  # nothing more than the page says
            ([], ["an error"], False),  # a step that prints nothing must print nothing
            (["a(b)[c]*"], ["a(b)[c]*"], True),  # the page's text is text, not a pattern
            (["a(b)[c]*"], ["a(b)[c]x"], False),
        ]
        for expected, actual, result in cases:
            self.assertEqual(page_steps.matches(expected, actual), result, (expected, actual))

    def test_the_machines_own_notes_are_passed_over(self):
        shown = page_steps.shown([
            "kivrtc: the PC's clock is not synchronised (adjtimex reports TIME_ERROR); these ...",
            "sudo: unable to resolve host vm: Name or service not known",
            "USB000 /dev/usb/lp0: set",
        ])
        self.assertEqual(shown, ["USB000 /dev/usb/lp0: set"])


class Parsing(unittest.TestCase):
    def test_steps_continuations_and_tagged_blocks(self):
        page = "\n".join([
            "# A page", "```console", "$ one", "out 1", "", "$ two <<'EOF'", "> line", "> EOF",
            "```", "```console systemd", "$ journalctl", "```", "```sh", "$ not a step", "```",
        ])
        with tempfile.NamedTemporaryFile("w", suffix=".md", delete=False) as f:
            f.write(page)
        try:
            steps, skipped = page_steps.parse(f.name, set())
            self.assertEqual([(s[1], s[2]) for s in steps],
                             [("one", ["out 1"]), ("two <<'EOF'\nline\nEOF", [])])
            self.assertEqual(skipped, 1)
            steps, skipped = page_steps.parse(f.name, {"systemd"})
            self.assertEqual([s[1] for s in steps], ["one", "two <<'EOF'\nline\nEOF", "journalctl"])
            self.assertEqual(skipped, 0)
        finally:
            os.unlink(f.name)


if __name__ == "__main__":
    unittest.main()
