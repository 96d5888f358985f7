#!/usr/bin/python3
"""Reads kivRtcUtil's windows over AT-SPI as a screen reader does, prints each tree, and fails
on a showing control without a name or a field whose label does not name it.

"Port Select" (two machines): the list is named, its first row is marked at open and the rows
show the machines' IDs as written; "Select" (pressed through its action) takes the first row.
The main window: every control that shows has a name, the hidden and the empty ones are not in
the tree, each label names the field it stands for ("PC Time :" the field "PC Time", whose
description is the time), the group box is "Timer"; "Sync Time" gives its box, read as such.
Escape then closes the window.

    accessibility_tree.py TOOL_PID
"""
import re
import sys
import time

import pyatspi

TITLE = "KIV Time Sync Tool V1.01-01"
CLOCK = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d$")
UTF8_ID = "KIV-\u00dc-\u6642\u8a08"
ESCAPE_KEYCODE = 9  # X's keycode of Escape on Xvfb's default keymap

failures = 0


def check(held, what):
    global failures
    print(("ok   " if held else "FAIL ") + what, flush=True)
    if not held:
        failures += 1


def wait_for(find, what, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            found = find()
        except Exception:  # objects come and go while the tool sets up
            found = None
        if found:
            return found
        time.sleep(0.05)
    check(False, what + " within %d s" % seconds)
    return None


def walk(acc):
    yield acc
    for child in acc:
        if child is not None:
            yield from walk(child)


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def extents(acc):
    """The object's size on the screen; None when it has no place there (no Component)."""
    try:
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return box.width, box.height


def relation_targets(acc, kind):
    for relation in acc.getRelationSet():
        if relation.getRelationType() == kind:
            return [relation.getTarget(i) for i in range(relation.getNTargets())]
    return []


def described(acc):
    states = [pyatspi.stateToString(s) for s in acc.getState().getStates()
              if s in (pyatspi.STATE_SHOWING, pyatspi.STATE_FOCUSED, pyatspi.STATE_SELECTED)]
    line = "[%s] %r" % (acc.getRoleName(), acc.name)
    if acc.description:
        line += " description=%r" % acc.description
    if states:
        line += " (" + ", ".join(states) + ")"
    for kind, word in ((pyatspi.RELATION_LABELLED_BY, "labelled by"),
                       (pyatspi.RELATION_LABEL_FOR, "label for")):
        targets = relation_targets(acc, kind)
        if targets:
            line += " %s %r" % (word, [t.name for t in targets])
    return line


def dump(acc, depth=0):
    print("  " * depth + described(acc))
    for child in acc:
        if child is not None:
            dump(child, depth + 1)


def find_app(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def window(app, name):
    for child in app:
        if child is not None and child.name == name and showing(child):
            return child
    return None


def named(root, role, name):
    for acc in walk(root):
        if acc.getRoleName() == role and acc.name == name:
            return acc
    return None


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            return action.doAction(i)
    return action.doAction(0)


def every_showing_control_is_named(root, where):
    """What shows on the screen has a name; objects with no place there (Qt's corner button of
    a table, which has no Component) are not read by a screen reader."""
    unnamed = []
    for acc in walk(root):
        size = extents(acc)
        if showing(acc) and size and size[0] > 0 and size[1] > 0 and not acc.name.strip():
            unnamed.append(described(acc))
    check(not unnamed, "every showing control in %s has a name %s" % (where, unnamed or ""))


def port_select(app):
    dialog = wait_for(lambda: window(app, "Port Select"), '"Port Select" shows')
    if dialog is None:
        return False
    table = wait_for(lambda: next((a for a in walk(dialog) if a.getRoleName() == "table"), None),
                     "its list")
    # The rows are in once both cells of the second row are.
    wait_for(lambda: named(table, "table cell", "Simulated RTC 2"), "the list's rows")
    print("--- Port Select")
    dump(dialog)
    every_showing_control_is_named(dialog, '"Port Select"')
    check(table.name == "KIV Devices", 'the list is named "KIV Devices" (%r)' % table.name)
    first = named(table, "table cell", "USB000")
    check(first is not None and first.getState().contains(pyatspi.STATE_SELECTED),
          "the first row is marked at open")
    check(named(table, "table cell", UTF8_ID) is not None,
          "machine 2's ID reads as written: %r" % UTF8_ID)
    select = named(dialog, "push button", "Select")
    check(select is not None, '"Select" is in the tree')
    if select is None:
        return False
    press(select)
    return True


def main_window(app):
    main = wait_for(lambda: window(app, TITLE), "the main window shows")
    if main is None:
        return None
    # Its fields have their times once the machine's clock has come.
    wait_for(lambda: all(CLOCK.match(a.description) for a in walk(main)
                         if relation_targets(a, pyatspi.RELATION_LABELLED_BY)) and
             named(main, "label", "FW Time"), "both clocks")
    print("--- main window")
    dump(main)
    every_showing_control_is_named(main, "the main window")
    hidden = [described(c) for c in main if c is not None and not showing(c)]
    check(not hidden, "no hidden control is in its tree %s" % (hidden or ""))
    names = [c.name for c in main if c is not None]
    check("Reset RTC" not in names and "Diff Time :" not in names,
          'the hidden "Reset RTC" and "Diff Time :" are left out')
    check(named(main, "panel", "Timer") is not None, 'the group box is named "Timer"')
    fields = 0
    for label in walk(main):
        targets = relation_targets(label, pyatspi.RELATION_LABEL_FOR)
        if not targets:
            continue
        field = targets[0]
        wanted = label.name.strip().rstrip(":").strip()
        check(field.name == wanted, "the label %r names its field %r (%r)" % (
            label.name, wanted, field.name))
        check([t.name for t in relation_targets(field, pyatspi.RELATION_LABELLED_BY)] ==
              [label.name], "the field %r is labelled by %r" % (field.name, label.name))
        check(bool(CLOCK.match(field.description)),
              "the field %r gives the time as its description (%r)" % (field.name,
                                                                      field.description))
        fields += 1
    check(fields == 2, "two labelled clock fields (%d)" % fields)
    for name in ("PC Time", "FW Time"):
        check(named(main, "label", name) is not None, "a field named %r" % name)
    return main


def sync_box(app, main):
    sync = named(main, "push button", "Sync Time")
    if sync is None:
        check(False, '"Sync Time" is in the tree')
        return
    press(sync)
    box = wait_for(lambda: next((w for w in app if w is not None and showing(w) and
                                 any("Time Sync OK" in a.name for a in walk(w))), None),
                   'the box "Time Sync OK" is read')
    if box is None:
        return
    print("--- the sync's box")
    dump(box)
    check(box.getRoleName() in ("alert", "dialog"), "it is read as a box (%s)" % box.getRoleName())
    ok = named(box, "push button", "OK")
    check(ok is not None, "with its OK button")
    if ok is not None:
        press(ok)
        wait_for(lambda: not any(w is not None and w.name == box.name and showing(w) for w in app),
                 "the box closes")


def main(pid):
    app = wait_for(lambda: find_app(pid), "kivRtcUtil is on the accessibility bus")
    if app is None:
        return 1
    if port_select(app):
        shown = main_window(app)
        if shown is not None:
            sync_box(app, shown)
            pyatspi.Registry.generateKeyboardEvent(ESCAPE_KEYCODE, None, pyatspi.KEY_PRESSRELEASE)
    print("accessibility tree: " + ("passed" if failures == 0 else "%d FAILED" % failures))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1])))
