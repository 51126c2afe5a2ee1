#!/usr/bin/python3
"""Cuts the Korean UI font down to what the screens set: Latin, punctuation,
the 2,350 Hangul syllables of KS X 1001 and every character of the app's own
texts, renamed so that it never stands in for the system's full font (which
stays the fallback for anything else).

usage: subset_ui_font.py SOURCE_FONT FONT_NUMBER STYLE OUTPUT TEXT_DIR...
"""
import pathlib
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY = "MIRANTO Sans"
RANGES = [
    (0x0020, 0x007E), (0x00A0, 0x00FF), (0x2010, 0x2027), (0x2030, 0x205E),
    (0x3000, 0x303F), (0x3131, 0x318E),
]


def wanted(text_dirs):
    cps = set()
    for lo, hi in RANGES:
        cps.update(range(lo, hi + 1))
    for lead in range(0xB0, 0xC9):
        for trail in range(0xA1, 0xFF):
            try:
                cps.add(ord(bytes([lead, trail]).decode("euc-kr")))
            except UnicodeDecodeError:
                pass
    for d in text_dirs:
        for path in pathlib.Path(d).rglob("*"):
            if path.suffix not in (".qml", ".cpp", ".h") or not path.is_file():
                continue
            # Every sign the app's own texts use (arrows, dots, symbols).
            for ch in path.read_text(encoding="utf-8", errors="ignore"):
                if ord(ch) > 0x7E:
                    cps.add(ord(ch))
    return cps


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    source, number, style, output = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.font_number = number
    options.notdef_outline = True
    font = subset.load_font(source, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=wanted(sys.argv[5:]))
    subsetter.subset(font)
    postscript = FAMILY.replace(" ", "") + "-" + style
    for rec in font["name"].names:
        if rec.nameID in (1, 16):
            rec.string = FAMILY
        elif rec.nameID in (2, 17):
            rec.string = style
        elif rec.nameID == 4:
            rec.string = FAMILY + " " + style
        elif rec.nameID in (3, 6):
            rec.string = postscript
    if "CFF " in font:
        font["CFF "].cff.fontNames = [postscript]
    pathlib.Path(output).parent.mkdir(parents=True, exist_ok=True)
    font.save(output)
    TTFont(output)  # reads back


if __name__ == "__main__":
    main()
