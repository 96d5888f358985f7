#!/usr/bin/env python3
"""Writes the three dialog forms from their templates, which are given in dialog units: the Qt
forms (*.ui) and the Windows resource script (kivRtcUtil.rc) from the same table.

A dialog unit is a quarter of the template font's average character width horizontally
and an eighth of its height vertically; `dialog_base_units` (app/tools) measures both with
QFontMetrics for the fonts below. Pixels = MulDiv(units, base, 4 or 8), rounded half away
from zero. Run it again after changing a template here; the forms are not edited by hand.

The other languages' forms are made at build time by generate_translations.py from the same
templates, with each language's texts and the moves and resizes that LAYOUTS gives it.
"""
import os
from xml.sax.saxutils import escape

import catalog

HERE = os.path.dirname(os.path.abspath(__file__))


def muldiv(a, b, c):
    q, r = divmod(a * b, c)
    return q + (1 if 2 * r >= c else 0)


class Form:
    def __init__(self, name, cls, title, size, font, base, rc):
        self.name, self.cls, self.title, self.size = name, cls, title, size
        self.family, self.points = font
        self.bx, self.by = base
        self.rc = rc  # (resource id, header lines: style, font, ...)
        self.controls = []  # (id, widget class, name, text, (x, y, w, h), props)
        self.rc_controls = []  # (name, id, text, rect, rc), in template order
        self.below = []  # Qt widgets placed first, below the others
        self.tabs = []

    def px(self, x, y, w, h):
        return (muldiv(x, self.bx, 4), muldiv(y, self.by, 8), muldiv(w, self.bx, 4),
                muldiv(h, self.by, 8))

    def add(self, cid, cls, text, rect, rc, props=(), name=None, tab=False, pixels=None,
            below=False):
        """rc: the control's resource statement and its style words, e.g. ("RTEXT", "")."""
        name = name or "ctl%d" % cid
        geom = self.px(*rect)
        if pixels:  # a control that sizes itself (the icon)
            geom = (geom[0], geom[1]) + pixels
        control = (cid, cls, name, text, geom, list(props))
        if below:
            self.below.append(control)
        else:
            self.controls.append(control)
        if tab:
            self.tabs.append(name)
        self.rc_controls.append((name, cid, text, rect, rc))

    def rc_script(self, texts=None, layout=None, font=None):
        """texts: English to this language's words; layout: LAYOUTS' entry for this form;
        font: the template font's family in this language."""
        texts = texts or {}
        layout = layout or {}
        rid, header = self.rc
        x, y = 0, 0
        w, h = layout.get("size", self.size)
        kind = "DIALOGEX" if any(line.startswith("EXSTYLE") for line in header) else "DIALOG"
        out = ["%d %s %d, %d, %d, %d" % (rid, kind, x, y, w, h)]
        for line in header:
            if font and line.startswith("FONT"):
                line = line.replace(line.split('"')[1], font)
            out.append(line)
        out.append('CAPTION "%s"' % rc_escape(texts.get(self.title, self.title)))
        out.append("BEGIN")
        for name, cid, text, rect, rc in self.rc_controls:
            shown = texts.get(text, text) if text else text
            out.append("    " + rc_control(cid, shown, layout.get(name, rect), *rc))
        out.append("END")
        return out

    def texts(self):
        """The form's translatable texts: its caption and every non-empty control text."""
        out = [self.title]
        for _, _, text, _, _ in self.rc_controls:
            if text and text.strip() and text not in out:
                out.append(text)
        return out

    def qt_geometry(self, layout):
        """LAYOUTS' entry for this form in pixels: [(object name, (x, y, w, h))], the form's
        own size under the name ""."""
        out = []
        if "size" in layout:
            out.append(("", self.px(0, 0, *layout["size"])))
        for name, _, _, _, _ in self.rc_controls:
            if name in layout:
                out.append((name, self.px(*layout[name])))
        return out

    def xml(self):
        w, h = self.px(0, 0, *self.size)[2:]
        out = ['<?xml version="1.0" encoding="UTF-8"?>', '<ui version="4.0">',
               ' <class>%s</class>' % self.cls,
               ' <widget class="QDialog" name="%s">' % self.cls]
        out += prop_rect("geometry", (0, 0, w, h), 2)
        for which in ("minimumSize", "maximumSize"):
            out += ['  <property name="%s">' % which,
                    '   <size><width>%d</width><height>%d</height></size>' % (w, h),
                    '  </property>']
        out += prop_string("windowTitle", self.title, 2)
        out += ['  <property name="font">',
                '   <font><family>%s</family><pointsize>%d</pointsize></font>' % (
                    self.family, self.points),
                '  </property>']
        for cid, cls, name, text, geom, props in self.below + self.controls:
            out.append('  <widget class="%s" name="%s">' % (cls, name))
            out += prop_rect("geometry", geom, 3)
            out += ['   <property name="controlId" stdset="0">',
                    '    <number>%d</number>' % cid, '   </property>']
            if text is not None:
                key = "title" if cls == "QGroupBox" else "text"
                out += prop_string(key, text, 3)
            for p in props:
                out += ["   " + line for line in p]
            out.append('  </widget>')
        out.append(' </widget>')
        if self.tabs:
            out.append(' <tabstops>')
            out += ['  <tabstop>%s</tabstop>' % t for t in self.tabs]
            out.append(' </tabstops>')
        out += [' <resources/>', ' <connections/>', '</ui>', '']
        return "\n".join(out)


def prop_rect(name, r, depth):
    pad = " " * depth
    return [pad + '<property name="%s">' % name,
            pad + ' <rect><x>%d</x><y>%d</y><width>%d</width><height>%d</height></rect>' % r,
            pad + '</property>']


def prop_string(name, text, depth):
    pad = " " * depth
    return [pad + '<property name="%s">' % name,
            pad + ' <string>%s</string>' % escape(text), pad + '</property>']


def rc_escape(text):
    return text.replace('"', '""')


def rc_control(cid, text, rect, statement, style, icon=None):
    args = ['"%s"' % rc_escape(text or "") if icon is None else str(icon), str(cid)]
    if statement.startswith("CONTROL"):  # CONTROL text, id, class, style, x, y, w, h
        cls = statement.split(None, 1)[1]
        args += ['"%s"' % cls, style]
        style = ""
    args += [str(v) for v in rect]
    if style:
        args.append(style)
    return "%-14s %s" % (statement.split()[0], ", ".join(args))


def align(flags):
    return ['<property name="alignment">', ' <set>%s</set>' % flags, '</property>']


def boolean(name, value):
    return ['<property name="%s">' % name, ' <bool>%s</bool>' % ("true" if value else "false"),
            '</property>']


def enum(name, value):
    return ['<property name="%s">' % name, ' <enum>%s</enum>' % value, '</property>']


HIDDEN = boolean("visible", False)
RIGHT = align("Qt::AlignRight|Qt::AlignTop")
LEFT = align("Qt::AlignLeft|Qt::AlignTop")
NO_FOCUS = enum("focusPolicy", "Qt::NoFocus")
PLAIN = enum("textFormat", "Qt::PlainText")

MODAL = "DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU"

# Template 102, font "Calibri" 12 pt: Carlito, the same metrics.
main = Form("main_window", "MainWindow", "KIV Sync RTC Tool", (239, 68), ("Carlito", 12), (8, 19),
            (102, ["STYLE " + MODAL + " | WS_VISIBLE", "EXSTYLE WS_EX_APPWINDOW",
                   'FONT 12, "Calibri", 0, 0, DEFAULT_CHARSET']))
main.add(1016, "QPushButton", "Sync Time", (153, 19, 60, 13), ("PUSHBUTTON", ""), tab=True)
main.add(1017, "QPushButton", "Reset RTC", (153, 36, 60, 13), ("PUSHBUTTON", "NOT WS_VISIBLE"),
         [HIDDEN], tab=True)
main.add(1019, "QLabel", "PC Time :", (16, 22, 40, 8), ("RTEXT", ""), [RIGHT])
main.add(1021, "QLabel", "FW Time :", (16, 39, 40, 8), ("RTEXT", ""), [RIGHT])
main.add(1023, "QLabel", "", (63, 22, 86, 12), ("LTEXT", ""), [LEFT])
main.add(1024, "QLabel", "", (63, 39, 86, 12), ("LTEXT", ""), [LEFT])
main.add(1022, "QLabel", "Diff Time :", (161, 39, 40, 8), ("RTEXT", "NOT WS_VISIBLE"),
         [RIGHT, HIDDEN])
main.add(1025, "QLabel", "", (132, 38, 86, 12), ("LTEXT", ""), [LEFT])
# Last in the template; in the Qt form it comes first so that it lies below the controls drawn
# inside its frame.
main.add(1038, "QGroupBox", " Timer ", (13, 7, 210, 51), ("GROUPBOX", ""), below=True)

# Template 100, font "MS Sans Serif" 8 pt: DejaVu Sans.
about = Form("about_box", "AboutBox", "About kivRtcUtil", (235, 55), ("DejaVu Sans", 8), (7, 13),
             (100, ["STYLE " + MODAL, 'FONT 8, "MS Sans Serif"']))
about.add(-1, "QLabel", None, (11, 17, 20, 20), ("ICON", "", 128),
          [['<property name="pixmap">', ' <pixmap>:/icons/app_icon_32.png</pixmap>',
            '</property>']], name="aboutIcon", pixels=(32, 32))
about.add(-1, "QLabel", "kivRtcUtil Version 1.0", (40, 10, 119, 8), ("LTEXT", "SS_NOPREFIX"),
          [PLAIN], name="aboutVersion")
about.add(-1, "QLabel", "Time sync for KIV machines", (40, 25, 119, 8), ("LTEXT", ""),
          name="aboutLine2")
about.add(1, "QPushButton", "OK", (178, 7, 50, 14), ("DEFPUSHBUTTON", "WS_GROUP"),
          [boolean("default", True)], tab=True)

# Template 136, font "System" 10 pt: DejaVu Sans.
select = Form("port_select_dialog", "PortSelectDialog", "Port Select", (247, 82),
              ("DejaVu Sans", 10), (8, 15), (136, ["STYLE " + MODAL, 'FONT 10, "System"']))
select.add(2, "QPushButton", "Cancel", (210, 61, 30, 14), ("PUSHBUTTON", ""), tab=True)
select.add(1046, "QPushButton", "Select", (177, 61, 30, 14), ("PUSHBUTTON", ""), tab=True)
select.add(1047, "QTableWidget", None, (7, 7, 233, 50),
           ("CONTROL SysListView32", "LVS_REPORT | WS_BORDER | WS_TABSTOP"), tab=True)


FORMS = (about, main, select)  # in the resource script's order

# Where a language's words do not fit the template: the controls it moves or resizes, in
# dialog units, by the names above ("size": the form's own). English keeps the templates.
# CJK: the labels' lines are taller than the 8 units of the template (Qt draws them in the
# language's fallback family); a label one unit higher and two lower, its text on the same row.
# Japanese, German, Spanish, the pseudo-language: wider buttons in "Port Select"; Spanish and
# the pseudo-language: the main window 24 units wider for the longer labels and clock fields,
# and the About box 10 wider for its longer line.
_TALL_MAIN = {"ctl1019": (12, 21, 44, 10), "ctl1021": (12, 38, 44, 10)}
_TALL_ABOUT = {"aboutVersion": (40, 9, 119, 10), "aboutLine2": (40, 24, 119, 10)}
_WIDE_BUTTONS = {"ctl2": (192, 61, 48, 14), "ctl1046": (141, 61, 48, 14)}
_WIDE_MAIN = {"size": (263, 68), "ctl1038": (13, 7, 234, 51), "ctl1016": (175, 19, 60, 13),
              "ctl1017": (175, 36, 60, 13), "ctl1019": (16, 22, 56, 8),
              "ctl1021": (16, 39, 56, 8), "ctl1023": (79, 22, 92, 12),
              "ctl1024": (79, 39, 92, 12), "ctl1022": (183, 39, 40, 8),
              "ctl1025": (156, 38, 86, 12)}
_WIDE_ABOUT = {"size": (245, 55), "aboutVersion": (40, 10, 144, 8),
               "aboutLine2": (40, 25, 144, 8), "ctl1": (188, 7, 50, 14)}
LAYOUTS = {
    lang: {"main_window": _TALL_MAIN, "about_box": _TALL_ABOUT}
    for lang in ("zh_CN", "zh_TW", "ja", "ko")}
LAYOUTS["ja"]["port_select_dialog"] = _WIDE_BUTTONS
LAYOUTS["de"] = {"port_select_dialog": _WIDE_BUTTONS}
LAYOUTS["es"] = LAYOUTS["qps_ploc"] = {"main_window": _WIDE_MAIN, "about_box": _WIDE_ABOUT,
                                       "port_select_dialog": _WIDE_BUTTONS}

# The Windows template font of a language whose letters the templates' fonts lack (the Qt
# forms keep their fonts and draw those letters in the language's fallback family,
# app/languages.h).
# Each is Windows' own UI face for the language; under Wine the prefix maps it to Noto Sans CJK
# (scripts/wine-gui-prefix.sh).
WINDOWS_FONTS = {
    lang: {"main_window": face, "about_box": face, "port_select_dialog": face}
    for lang, face in (("zh_CN", "Microsoft YaHei UI"), ("zh_TW", "Microsoft JhengHei UI"),
                       ("ja", "Yu Gothic UI"), ("ko", "Malgun Gothic"))}


def rc_script(forms):
    about_text = [e[1] for e in catalog.app_texts() if e[0] == 101][0]
    out = ["// Generated by generate_forms.py from the same templates as the Qt forms; do not edit.",
           "#include <windows.h>", "#include <commctrl.h>",
           "// wingdi.h leaves the character sets out of resource scripts.",
           "#ifndef DEFAULT_CHARSET", "#define DEFAULT_CHARSET 1", "#endif", "",
           "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US", "",
           '128 ICON "icons/app_icon.ico"', "",
           '1 RT_MANIFEST "kivRtcUtil.exe.manifest"', "",
           "STRINGTABLE", "BEGIN", '    101, "%s"' % rc_escape(about_text), "END", ""]
    for form in forms:
        out += form.rc_script() + [""]
    # The version resource is each program's own (resources/version_info.rc.in).
    out += ["// The other languages' strings and dialogs, made from translations/ at build time.",
            '#include "translations.rc"', ""]
    return "\n".join(out)


if __name__ == "__main__":
    for form in (main, about, select):
        with open(os.path.join(HERE, form.name + ".ui"), "w") as f:
            f.write(form.xml())
    with open(os.path.join(HERE, "kivRtcUtil.rc"), "w") as f:
        f.write(rc_script(FORMS))
