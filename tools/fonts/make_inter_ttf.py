#!/usr/bin/python3
"""Builds the page's two font files from Debian's fonts-inter package.

fonts-inter ships Inter as OpenType files with CFF (cubic) outlines. The page
wants static TrueType files, so this script subsets each face to the scripts
the manager can show (Latin with Vietnamese, Greek, basic Cyrillic,
punctuation and common symbols),
turns the cubic outlines into quadratic 'glyf' outlines and writes:

  ui/fonts/Inter-Regular.ttf   (Inter Regular, weight class 400)
  ui/fonts/Inter-Bold.ttf      (Inter Bold, weight class 700)
  ui/fonts/OFL.txt             (the typeface's licence, from the package)

Run from anywhere:  /usr/bin/python3 tools/fonts/make_inter_ttf.py
The output is deterministic for a given fonts-inter version.
"""

import os
import re
import sys

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._g_a_s_p import table__g_a_s_p

SOURCE_DIR = "/usr/share/fonts/opentype/inter"
COPYRIGHT = "/usr/share/doc/fonts-inter/copyright"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT_DIR = os.path.join(ROOT, "ui", "fonts")

FACES = [("Regular", 400), ("Bold", 700)]

# Code points kept. Pack names, account names and store texts come from users
# and the store, so the common European scripts stay in; everything else falls
# back to the system's interface font.
UNICODES = (
    "U+0000-024F,"  # Basic Latin, Latin-1, Latin Extended-A and -B
    "U+02B0-02FF,"  # spacing modifier letters (accents as letters)
    "U+0300-036F,"  # combining diacritical marks
    "U+0370-03FF,"  # Greek
    "U+0400-045F,U+0490-0491,"  # Cyrillic (Russian, Ukrainian, Bulgarian, Serbian)
    "U+1E9E,U+1EA0-1EF9,"  # capital sharp s, Vietnamese
    "U+2000-206F,"  # general punctuation: dashes, quotes, ellipsis, bullets
    "U+2070-209F,"  # super- and subscripts
    "U+20A0-20CF,"  # currency signs (store prices)
    "U+2100-214F,"  # letterlike symbols: trade mark, numero
    "U+2190-2199,"  # arrows
    "U+2212,U+2215,U+221E,U+2248,U+2260,U+2264,U+2265,"  # minus, less or equal...
    "U+2318,U+2325,U+2326,U+232B,U+23CE,"  # keyboard symbols
    "U+25A0-25FF,"  # geometric shapes: triangles, circles
    "U+2713,U+2715,U+2717,"  # check and cross marks
    "U+FEFF,U+FFFD"
)

# Cubic-to-quadratic tolerance in font units (Inter has 2816 units per em for
# 3.x, 2048 for 4.x); one unit is far below a pixel at any size the page uses.
MAX_ERR = 1.0


def subset_face(font):
    options = subset.Options()
    # The default set (kerning, ligatures, contextual forms, marks) plus
    # tabular figures for progress counts; stylistic alternates are dropped.
    options.layout_features = subset.Options().layout_features + ["tnum", "case"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.glyph_names = False
    options.hinting = False
    options.drop_tables += ["DSIG"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=subset.parse_unicodes(UNICODES))
    subsetter.subset(font)


def cff_to_glyf(font):
    """Replaces the CFF table by quadratic TrueType outlines."""
    if font.sfntVersion != "OTTO" or "CFF " not in font:
        sys.exit("expected an OpenType CFF font")
    order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyphs = {}
    for name in order:
        tt_pen = TTGlyphPen(glyph_set)
        # CFF contours run counter-clockwise, TrueType ones clockwise.
        glyph_set[name].draw(Cu2QuPen(tt_pen, MAX_ERR, reverse_direction=True))
        glyphs[name] = tt_pen.glyph()

    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = glyphs
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    glyf.compile(font)

    # Left side bearings follow the new outlines' bounding boxes.
    hmtx = font["hmtx"]
    for name, glyph in glyf.glyphs.items():
        if hasattr(glyph, "xMin"):
            hmtx[name] = (hmtx[name][0], glyph.xMin)

    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    maxp.maxTwilightPoints = 0
    maxp.maxStorage = 0
    maxp.maxFunctionDefs = 0
    maxp.maxInstructionDefs = 0
    maxp.maxStackElements = 0
    maxp.maxSizeOfInstructions = 0
    maxp.maxComponentElements = 0
    maxp.compile(font)

    post = font["post"]
    post.formatType = 3.0  # no glyph names: nothing at run time reads them
    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\x00\x01\x00\x00"

    # The outlines carry no hints: ask for smooth rendering at every size.
    gasp = font["gasp"] = table__g_a_s_p()
    gasp.version = 1
    gasp.gaspRange = {0xFFFF: 0x000F}


def build_face(style, weight):
    src = os.path.join(SOURCE_DIR, "Inter-%s.otf" % style)
    # Keep the source's timestamp so that reruns give the same bytes.
    font = TTFont(src, recalcTimestamp=False)
    if font["OS/2"].usWeightClass != weight:
        sys.exit("%s: weight class %d, expected %d"
                 % (src, font["OS/2"].usWeightClass, weight))
    subset_face(font)
    cff_to_glyf(font)
    dst = os.path.join(OUT_DIR, "Inter-%s.ttf" % style)
    font.save(dst)
    check_face(dst, style, weight)
    print("%s: %d glyphs, %d bytes"
          % (os.path.relpath(dst, ROOT), len(font.getGlyphOrder()),
             os.path.getsize(dst)))


def check_face(path, style, weight):
    font = TTFont(path)
    problems = []
    if font.sfntVersion != "\x00\x01\x00\x00":
        problems.append("not a TrueType file")
    if "glyf" not in font or "CFF " in font:
        problems.append("no glyf outlines")
    if "fvar" in font:
        problems.append("variable font")
    if font["name"].getDebugName(1) != "Inter":
        problems.append("family name %r" % font["name"].getDebugName(1))
    if font["name"].getDebugName(4) != "Inter %s" % style:
        problems.append("full name %r" % font["name"].getDebugName(4))
    if font["OS/2"].usWeightClass != weight:
        problems.append("weight class %d" % font["OS/2"].usWeightClass)
    cmap = font.getBestCmap()
    for ch in "Kestrova …·%0123456789":
        if ord(ch) not in cmap:
            problems.append("missing %r" % ch)
    if problems:
        sys.exit("%s: %s" % (path, "; ".join(problems)))


def write_licence():
    """OFL.txt: the copyright line and the OFL text of the package."""
    with open(COPYRIGHT, encoding="utf-8") as f:
        text = f.read()
    notice = re.search(r"^Files: \*\nCopyright: (.+)$", text, re.M).group(1)
    block = re.search(r"^License: OFL-1\.1\n((?: .*\n)+)", text, re.M).group(1)
    body = []
    for line in block.splitlines():
        line = line[1:]
        body.append("" if line == "." else line)
    out = [
        "Copyright (c) %s" % notice.strip(),
        "",
        "This Font Software is licensed under the SIL Open Font License, "
        "Version 1.1.",
        "This license is copied below, and is also available with a FAQ at:",
        "http://scripts.sil.org/OFL",
        "",
        "",
        "-----------------------------------------------------------",
        "SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007",
        "-----------------------------------------------------------",
        "",
    ] + body
    with open(os.path.join(OUT_DIR, "OFL.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(out).rstrip() + "\n")


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for style, weight in FACES:
        build_face(style, weight)
    write_licence()


if __name__ == "__main__":
    main()
