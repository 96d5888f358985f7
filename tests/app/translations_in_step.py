#!/usr/bin/env python3
"""The Qt window's .qm catalogs and the Win32 window's resources carry the same words: both are
made from resources/translations/ (and the pseudo-language from English), and this reads them
back from what the build made, the .qm files through lconvert and translations.rc as the
resource compiler reads it. Also runs the generator with --strict: every shipped language has
every text the windows show, and no text that nothing shows.
  translations_in_step.py SOURCE_DIR GENERATED_DIR LCONVERT"""
import os
import re
import subprocess
import sys
import tempfile

src, generated, lconvert = sys.argv[1:4]
sys.path.insert(0, os.path.join(src, "resources"))
import catalog  # noqa: E402
import generate_forms as forms  # noqa: E402

failures = []
with tempfile.TemporaryDirectory() as scratch:
    strict = subprocess.run([sys.executable, os.path.join(src, "resources",
                                                          "generate_translations.py"),
                             scratch, "--strict"], capture_output=True, text=True)
    if strict.returncode != 0:
        failures.append("the translations are incomplete:\n" + strict.stderr)


def rc_string(literal):
    return literal[1:-1].replace('""', '"').replace("\\n", "\n")


def rc_sections(path):
    """{language: (strings {id: text}, dialogs {id: [caption, control texts...]})}"""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = {}
    for name, body in re.findall(r"^// (\w+)\nLANGUAGE [^\n]*\n(.*?)(?=^// \w+\nLANGUAGE|\Z)",
                                 text, re.S | re.M):
        strings = {int(i): rc_string(s) for i, s in
                   re.findall(r'^    (\d+), ("(?:[^"]|"")*")$', body, re.M)}
        dialogs = {}
        for did, dbody in re.findall(r"^(\d+) DIALOG(?:EX)? .*?\n(.*?)^END$", body, re.S | re.M):
            caption = re.search(r'^CAPTION ("(?:[^"]|"")*")$', dbody, re.M).group(1)
            controls = re.findall(r'^    \w+\s+("(?:[^"]|"")*"|128),', dbody, re.M)
            dialogs[int(did)] = [rc_string(caption)] + [
                rc_string(c) if c.startswith('"') else None for c in controls]
        out[name] = (strings, dialogs)
    return out


sections = rc_sections(os.path.join(generated, "translations.rc"))
texts = catalog.app_texts()
compared = 0
for name, _, plural_forms in catalog.languages()[1:]:
    qm = os.path.join(generated, "kivRtcUtil_%s.qm" % name)
    back = os.path.join(tempfile.gettempdir(), "kiv-in-step-%d-%s.ts" % (os.getpid(), name))
    subprocess.run([lconvert, "-i", qm, "-o", back], check=True)
    try:
        words = catalog.read_ts(back)
    finally:
        os.remove(back)
    if name not in sections:
        failures.append("%s: no resources" % name)
        continue
    strings, dialogs = sections[name]
    for sid, english, one in texts:
        qt = words.get((catalog.APP_CONTEXT, english))
        win = [strings.get(sid + k) for k in range(plural_forms if one else 1)]
        compared += 1
        if qt != win:
            failures.append("%s: string %d %r: Qt %r, Win32 %r" % (name, sid, english, qt, win))
    for form in forms.FORMS:
        rid = form.rc[0]
        shown = dialogs.get(rid, [])
        english = [form.title] + [t for _, _, t, _, _ in form.rc_controls]
        for k, source in enumerate(english):
            if not source or not source.strip():
                continue
            compared += 1
            qt = words.get((form.cls, source), [None])[0]
            win = shown[k] if k < len(shown) else None
            if qt != win:
                failures.append("%s: dialog %d %r: Qt %r, Win32 %r" % (name, rid, source, qt, win))

for f in failures:
    print("FAIL " + f)
print("%d texts compared in %d languages" % (compared, len(catalog.languages()) - 1))
sys.exit(1 if failures or compared == 0 else 0)
