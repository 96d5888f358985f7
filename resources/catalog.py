"""Reads the window's texts where they are defined: the English catalog texts of
app/app_texts.h (CatalogTexts), the shipped languages of app/languages.h, and the
translations in translations/kivRtcUtil_<language>.ts (Qt Linguist's format, one per language).
generate_forms.py and generate_translations.py use it; it writes nothing."""
import os
import re
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TRANSLATIONS = os.path.join(HERE, "translations")
# The context of the texts outside the forms; each form's texts are in its class's context.
APP_CONTEXT = "kivRtcUtil"

_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'"}


def _c_string(literals):
    """The value of adjacent C++ string literals ("a" "b"), escapes resolved."""
    out = []
    for body in re.findall(r'"((?:[^"\\]|\\.)*)"', literals):
        out.append(re.sub(r"\\(.)", lambda m: _ESCAPES[m.group(1)], body))
    return "".join(out)


def app_texts(path=None):
    """[(id, english, english_one or None)] in CatalogTexts order; the texts are app_texts.h's
    and those of the project's headers it includes."""
    with open(path or os.path.join(ROOT, "app", "app_texts.h"), encoding="utf-8") as f:
        source = f.read()
    sources = [source]
    for header in re.findall(r'^#include "([^"]+)"', source, re.M):
        if os.path.exists(os.path.join(ROOT, header)):
            with open(os.path.join(ROOT, header), encoding="utf-8") as f:
                sources.append(f.read())
    constants = {name: _c_string(lits) for text in sources for name, lits in re.findall(
        r'inline constexpr char (\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', text)}
    table = re.search(r"CatalogTexts\[\]\s*=\s*\{(.*?)\n\};", source, re.S).group(1)
    entries = []
    for sid, name, one in re.findall(r"\{(\d+),\s*(\w+)(?:,\s*(\w+))?\}", table):
        entries.append((int(sid), constants[name], constants[one] if one else None))
    return entries


def languages(path=None):
    """[(name, windows language id, plural forms)] of the shipped languages, English first."""
    with open(path or os.path.join(ROOT, "app", "languages.h"), encoding="utf-8") as f:
        source = f.read()
    return [(name, int(lid, 16), int(forms)) for name, lid, forms in re.findall(
        r'\{"(\w+)",\s*0x([0-9A-Fa-f]+),\s*(\d)', source)]


def read_ts(path):
    """{(context, source): [forms]} of a .ts file; raises for an unfinished or empty message."""
    tree = ET.parse(path)
    out = {}
    for context in tree.getroot().iter("context"):
        cname = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source")
            tr = message.find("translation")
            if tr is None or tr.get("type") in ("unfinished", "vanished", "obsolete"):
                raise ValueError("%s: %r in %s is not translated" % (path, source, cname))
            if message.get("numerus") == "yes":
                forms = [f.text or "" for f in tr.iter("numerusform")]
            else:
                forms = [tr.text or ""]
            if not all(forms):
                raise ValueError("%s: %r in %s has an empty translation" % (path, source, cname))
            out[(cname, source)] = forms
    return out


def ts_path(language):
    return os.path.join(TRANSLATIONS, "kivRtcUtil_%s.ts" % language)


def write_ts(path, language, messages):
    """messages: [(context, source, [forms], numerus)]; writes Qt Linguist's format."""
    from xml.sax.saxutils import escape
    out = ['<?xml version="1.0" encoding="utf-8"?>', "<!DOCTYPE TS>",
           '<TS version="2.1" language="%s" sourcelanguage="en">' % language]
    contexts = []
    for context, *_ in messages:
        if context not in contexts:
            contexts.append(context)
    for context in contexts:
        out += ["<context>", "    <name>%s</name>" % escape(context)]
        for c, source, forms, numerus in messages:
            if c != context:
                continue
            out.append('    <message%s>' % (' numerus="yes"' if numerus else ""))
            out.append("        <source>%s</source>" % escape(source))
            if numerus:
                out.append("        <translation>")
                out += ["            <numerusform>%s</numerusform>" % escape(f) for f in forms]
                out.append("        </translation>")
            else:
                out.append("        <translation>%s</translation>" % escape(forms[0]))
            out.append("    </message>")
        out.append("</context>")
    out += ["</TS>", ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
