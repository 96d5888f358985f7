#!/usr/bin/env python3
"""Makes the window's translations for both front ends from their one source,
translations/kivRtcUtil_<language>.ts (with the English texts of app/app_texts.h and the forms
of generate_forms.py):

  OUT/kivRtcUtil_qps_ploc.ts  the pseudo-language, made from English (accented, 40 % longer)
  OUT/translations.rc         the Win32 window's STRINGTABLE and three dialogs per language
  OUT/form_layouts.h          the Qt forms' moves and resizes per language, in pixels

lrelease turns the .ts files into the Qt window's .qm catalogs. Run by the build:
  generate_translations.py OUT [--strict]
--strict fails on a text that a language lacks, or one it has that nothing shows; without it a
missing text stays English in the resources (and the test that runs --strict fails)."""
import os
import sys

import catalog
import generate_forms as forms

PSEUDO = "qps_ploc"
ACCENTS = dict(zip("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
                   "áƀçđéƒĝĥíĵķĺɱñóþʠŕšťúṽŵẋýžÁßÇĐÉƑĜĤÍĴĶĹМÑÓÞǪŔŠŤÚṼŴẊÝŽ"))


def pseudo_line(line):
    """[Áççéñţéđ ~~~]: every letter accented, placeholders (%1, %n) and mnemonics kept, 40 %
    longer than English, so that a text that skips the catalog or a control sized to English
    shows."""
    if not line.strip():
        return line
    out, i = [], 0
    while i < len(line):
        if line[i] == "%" and i + 1 < len(line) and (line[i + 1].isdigit() or line[i + 1] == "n"):
            out.append(line[i:i + 2])
            i += 2
            continue
        out.append(ACCENTS.get(line[i], line[i]))
        i += 1
    body = "".join(out)
    pad = max(1, -(-len(line) * 2 // 5) - 2)  # brackets and padding: 40 % of the length
    return "[" + body + " " + "~" * (pad - 1) + "]" if pad > 1 else "[" + body + "]"


def pseudo(text):
    return "\n".join(pseudo_line(line) for line in text.split("\n"))


def needed():
    """[(context, English, English singular or None, string id or None)]: every text shown."""
    out = [(catalog.APP_CONTEXT, english, one, sid) for sid, english, one in catalog.app_texts()]
    for form in forms.FORMS:
        out += [(form.cls, text, None, None) for text in form.texts()]
    return out


def pseudo_messages():
    return [(c, text, [pseudo(one), pseudo(text)] if one else [pseudo(text)], one is not None)
            for c, text, one, _ in needed()]


def load(language, languages, strict, problems):
    """{(context, English): [forms]} of one language; English where one is missing."""
    path = catalog.ts_path(language)
    if language == PSEUDO:
        found = {(c, s): f for c, s, f, _ in pseudo_messages()}
    else:
        found = catalog.read_ts(path)
    plural_forms = dict((n, p) for n, _, p in languages)[language]
    out = {}
    for context, english, one, _ in needed():
        words = found.pop((context, english), None)
        if words is None:
            problems.append("%s: no translation of %r (%s)" % (language, english, context))
            words = [one, english] if one else [english]
        elif one is not None and len(words) != plural_forms:
            problems.append("%s: %r has %d plural forms, the language %d" % (
                language, english, len(words), plural_forms))
        out[(context, english)] = words
    for context, english in found:
        problems.append("%s: %r (%s) is shown nowhere" % (language, english, context))
    return out


def rc_text(text):
    return '"%s"' % forms.rc_escape(text).replace("\n", "\\n")


def rc_for(language, lang_id, words):
    primary, sub = lang_id & 0x3FF, lang_id >> 10
    out = ["", "// %s" % language, "LANGUAGE 0x%X, 0x%X" % (primary, sub), "", "STRINGTABLE",
           "BEGIN"]
    for context, english, one, sid in needed():
        if sid is None:
            continue
        for k, text in enumerate(words[(context, english)]):
            out.append("    %d, %s" % (sid + k, rc_text(text)))
    out += ["END", ""]
    for form in forms.FORMS:
        texts = {english: words[(form.cls, english)][0] for english in form.texts()}
        out += form.rc_script(texts, forms.LAYOUTS.get(language, {}).get(form.name),
                              forms.WINDOWS_FONTS.get(language, {}).get(form.name))
        out.append("")
    return out


def layouts_header():
    out = ["// Made by resources/generate_translations.py from generate_forms.py's LAYOUTS.",
           "#pragma once", "", "namespace kiv {", "",
           "// A control a language moves or resizes in a Qt form, in pixels; name \"\": the form.",
           "struct FormGeometry {", "  const char* language;", "  const char* form;",
           "  const char* name;", "  int x, y, width, height;", "};", "",
           "inline constexpr FormGeometry FormLayouts[] = {"]
    for language in sorted(forms.LAYOUTS):
        for form in forms.FORMS:
            layout = forms.LAYOUTS[language].get(form.name)
            if not layout:
                continue
            for name, (x, y, w, h) in form.qt_geometry(layout):
                out.append('    {"%s", "%s", "%s", %d, %d, %d, %d},' % (
                    language, form.cls, name, x, y, w, h))
    out += ['    {nullptr, nullptr, nullptr, 0, 0, 0, 0},', "};", "", "}  // namespace kiv", ""]
    return "\n".join(out)


def write(path, text):
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old != text:  # unchanged outputs keep their times, so nothing rebuilds
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main(argv):
    out_dir = argv[1]
    strict = "--strict" in argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    languages = catalog.languages()
    # lrelease knows no pseudo-language: English's plural rule is its.
    catalog.write_ts(os.path.join(out_dir, "kivRtcUtil_%s.ts.new" % PSEUDO), "en",
                     pseudo_messages())
    pseudo_ts = os.path.join(out_dir, "kivRtcUtil_%s.ts" % PSEUDO)
    with open(pseudo_ts + ".new", encoding="utf-8") as f:
        write(pseudo_ts, f.read())
    os.remove(pseudo_ts + ".new")
    problems = []
    rc = ["// Made by resources/generate_translations.py from translations/; do not edit.",
          "#pragma code_page(65001)"]
    for name, lang_id, _ in languages[1:]:
        rc += rc_for(name, lang_id, load(name, languages, strict, problems))
    rc.append("LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US")
    write(os.path.join(out_dir, "translations.rc"), "\n".join(rc) + "\n")
    write(os.path.join(out_dir, "form_layouts.h"), layouts_header())
    for p in problems:
        print("generate_translations: " + p, file=sys.stderr)
    return 1 if strict and problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
