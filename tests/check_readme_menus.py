#!/usr/bin/env python3
"""The README names menu items as the English interface shows them, each with
its Japanese name after it: every "English → Path (日本語 → パス)" of the
README must be the English translation of those Japanese captions, and every
English menu name it gives must be one the interface has.
Usage: check_readme_menus.py <README.md> <aurelo_en.ts>"""

import re
import sys
import xml.etree.ElementTree as ET

ARROW = " → "


def plain(caption):
    """A caption as the text reads it: no access key ("&F", "(&F)"), no "&&"."""
    caption = re.sub(r"\(&(.)\)", "", caption)
    return caption.replace("&&", "\0").replace("&", "").replace("\0", "&").split("\t")[0].strip()


def menu_names(ts):
    """{Japanese caption: English caption} of the main window's menus, plain."""
    names = {}
    for context in ET.parse(ts).getroot().iter("context"):
        if context.findtext("name") != "TAureloMainForm":
            continue
        for message in context.iter("message"):
            source, translation = message.findtext("source"), message.findtext("translation")
            if source and translation:
                names[plain(source)] = plain(translation)
    return names


def main(readme, ts):
    names = menu_names(ts)
    english = set(names.values())
    text = " ".join(open(readme, encoding="utf-8").read().split())
    failures = []
    pairs = 0
    # "File → Save As... (ファイル → 名前を付けて保存, Ctrl+Shift+S)" and
    # "Sound... (サウンド)": an English path, then its Japanese one.
    en_name = r"[A-Z][A-Za-z]*(?: [A-Z][A-Za-z]*)*(?:\.\.\.)?"
    ja_name = r"[^\x00-\x7f ,;()→]+"
    pattern = re.compile(r"(%s(?:%s%s)*) \((%s(?:%s%s)*)[,;)]" % (en_name, ARROW, en_name, ja_name, ARROW, ja_name))
    for m in pattern.finditer(text):
        en_path, ja_path = m.group(1).split(ARROW), m.group(2).split(ARROW)
        if len(en_path) != len(ja_path):
            failures.append("%s: %d English names, %d Japanese" % (m.group(0), len(en_path), len(ja_path)))
            continue
        for en, ja in zip(en_path, ja_path):
            pairs += 1
            want = names.get(ja) or names.get(ja + "...")
            if want is None:
                failures.append("%s: the interface has no menu item %r" % (m.group(0), ja))
            elif want.rstrip(".") != en.rstrip("."):
                failures.append("%s: %r is %r in the English interface, not %r" % (m.group(0), ja, want, en))
    # Every "Menu → Item" in English, with or without its Japanese twin.
    for m in re.finditer(r"(%s)((?:%s%s)+)" % (en_name, ARROW, en_name), text):
        for en in [m.group(1)] + m.group(2).split(ARROW)[1:]:
            if en.rstrip(".") not in {e.rstrip(".") for e in english}:
                failures.append("%s: %r is no menu name of the English interface" % (m.group(0), en))
    if pairs < 8:
        failures.append("only %d English and Japanese names found: has the README's way of naming them changed?"
                        % pairs)
    for f in failures:
        print("FAIL:", f)
    print("%d menu names checked in pairs, %d failures" % (pairs, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
