#!/usr/bin/env python3
"""Makes demo .kvpack files (covers, categories, presets) for trying Kestrova
Manager, and optionally a folder for tools/store-server/store_server.py.

Every run writes the same bytes: fixed ZIP timestamps and attributes, sorted
entries, presets whose values come from seeded generators, covers rendered
from SVG drawn here (rsvg-convert), or with --plain-covers drawn as a plain
gradient in Python at the same size. Python 3 standard library only. See
README.md beside this file.
"""

import argparse
import base64
import concurrent.futures
import dataclasses
import hashlib
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

# 2025-03-14 12:00:00, the time of every entry, so the bytes never change.
ZIP_TIME = (2025, 3, 14, 12, 0, 0)
STORE_COVER_SIZE = (320, 180)  # the catalog's data: address, for the cards
COVER_LIMIT = 200 * 1024  # our own budget per picture; the program takes 2 MiB
AUTHOR = "Kestrova Samples"


@dataclasses.dataclass
class Category:
    folder: str  # the folder under presets/, e.g. "01 Fades"
    effect: str  # the effect that its presets drive
    presets: list  # display names; each becomes "<name>.json"
    params: dict  # parameter name -> (low, high[, step]) or a list to pick from


@dataclasses.dataclass
class Pack:
    id: str
    name: str
    version: str
    description: str
    cover: str  # key of COVERS
    categories: list
    root: str = ""  # "" or one top folder followed by "/"
    category: str = ""  # pack.json "category": overrides the folders
    extras: dict = dataclasses.field(default_factory=dict)  # name -> text


# --- the packs ---------------------------------------------------------------

EASINGS = ["linear", "easeInOutSine", "easeInOutCubic", "easeOutQuart",
           "easeOutExpo", "easeInOutBack"]


def smooth_fades(version):
    cats = [
        Category("01 Fades", "Kestrova Fade",
                 ["Soft Fade In", "Soft Fade Out", "Dip to Black", "Dip to White",
                  "Cross Fade", "Luma Fade", "Film Burn Fade", "Slow Reveal"],
                 {"duration": (0.3, 2.0), "opacityFrom": (0, 30), "opacityTo": (70, 100),
                  "feather": (0, 40), "easing": EASINGS}),
        Category("02 Zooms", "Kestrova Zoom",
                 ["Push In", "Pull Out", "Snap Zoom", "Zoom Blur In", "Zoom Blur Out",
                  "Dolly Drift"],
                 {"duration": (0.2, 1.5), "scaleFrom": (80, 100), "scaleTo": (100, 160),
                  "motionBlur": (0, 100), "anchor": ["center", "top", "bottom"],
                  "easing": EASINGS}),
        Category("03 Dissolves", "Kestrova Dissolve",
                 ["Grain Dissolve", "Pixel Dissolve", "Ink Bleed", "Smoke Dissolve",
                  "Paper Dissolve"],
                 {"duration": (0.4, 2.5), "grain": (0, 100), "softness": (0, 60),
                  "seed": (1, 9999, 1), "easing": EASINGS}),
    ]
    if version != "1.0.0":
        cats[0].presets += ["Breath Fade", "Shutter Fade"]
        cats.append(Category("04 Blurs", "Kestrova Blur",
                             ["Focus Pull", "Radial Blur In", "Radial Blur Out",
                              "Lens Defocus"],
                             {"duration": (0.3, 1.8), "radius": (0, 80),
                              "iris": ["hexagon", "circle", "octagon"],
                              "easing": EASINGS}))
    what = ("Clean fades, zooms and dissolves for calm cuts and soft reveals."
            if version == "1.0.0" else
            "Clean fades, zooms, dissolves and now focus blurs for calm cuts.")
    return Pack("smooth-fades", "Smooth Fades", version, what, "smooth-fades", cats,
                extras={"README.txt": "Smooth Fades %s\n\nApply a preset to a layer "
                        "from the Kestrova panel; every preset keeps its keyframes "
                        "editable.\n" % version})


def glitch_essentials():
    cats = [
        Category("01 RGB Split", "Kestrova Channel Offset",
                 ["Chroma Shift", "Chroma Jitter", "Prism Split", "Red Ghost",
                  "Cyan Ghost", "Tri-Tone Drift"],
                 {"offsetX": (-40, 40), "offsetY": (-12, 12), "jitter": (0, 100),
                  "frequency": (1, 24, 1), "blend": ["screen", "add", "lighten"]}),
        Category("02 Scanlines", "Kestrova Scanlines",
                 ["CRT Lines", "Rolling Bar", "Interlace", "Monitor Flicker",
                  "Fine Raster"],
                 {"lineSpacing": (2, 12, 1), "opacity": (10, 80), "roll": (0, 60),
                  "curvature": (0, 30)}),
        Category("03 Datamosh", "Kestrova Block Shift",
                 ["Block Melt", "Smear Frames", "Keyframe Drop", "Pixel Sort",
                  "Macroblock Burst", "Bleed Through", "Stutter Hold"],
                 {"blockSize": (4, 64, 4), "amount": (5, 100), "hold": (1, 12, 1),
                  "seed": (1, 9999, 1)}),
        Category("04 Noise", "Kestrova Signal Noise",
                 ["Static Burst", "Analog Snow", "Signal Loss", "Tape Hiss"],
                 {"amount": (5, 90), "size": (1, 6, 1), "colored": [True, False],
                  "flickerRate": (0, 30, 1)}),
    ]
    return Pack("glitch-essentials", "Glitch Essentials", "1.2.0",
                "RGB splits, scanlines, datamosh and signal noise, ready to drop on a "
                "layer.", "glitch-essentials", cats, root="Glitch Essentials/",
                extras={"LICENSE.txt": "Glitch Essentials is a demo pack made for "
                        "trying Kestrova Manager. Use it freely.\n"})


def kinetic_titles():
    cats = [
        Category("01 Pop", "Kestrova Text Animator",
                 ["Pop Up", "Bounce In", "Elastic Word", "Scale Punch", "Jelly Letters"],
                 {"duration": (0.3, 1.2), "overshoot": (0, 40), "stagger": (0, 0.12),
                  "unit": ["characters", "words", "lines"], "easing": EASINGS}),
        Category("02 Slide", "Kestrova Text Animator",
                 ["Slide Up", "Slide Down", "Mask Reveal", "Split Slide", "Cascade",
                  "Marquee"],
                 {"duration": (0.3, 1.5), "distance": (20, 400), "stagger": (0, 0.1),
                  "direction": ["up", "down", "left", "right"], "easing": EASINGS}),
        Category("03 Typewriter", "Kestrova Text Animator",
                 ["Classic Type", "Type with Cursor", "Scramble Decode", "Terminal"],
                 {"charsPerSecond": (6, 40, 1), "cursor": [True, False],
                  "randomize": (0, 50)}),
    ]
    return Pack("kinetic-titles", "Kinetic Titles", "2.0.1",
                "Fifteen text animators that pop, slide and type your titles on.",
                "kinetic-titles", cats, category="Titles")


def light_leaks():
    cats = [
        Category("01 Warm", "Kestrova Light Leak",
                 ["Amber Flash", "Golden Hour", "Sunset Burn", "Copper Glow",
                  "Honey Drift", "Ember Sweep"],
                 {"intensity": (20, 100), "hue": (10, 50), "speed": (0.2, 2.0),
                  "blend": ["screen", "add", "overlay"], "size": (40, 160)}),
        Category("02 Cool", "Kestrova Light Leak",
                 ["Moonlight", "Arctic Haze", "Blue Hour", "Teal Wash"],
                 {"intensity": (20, 100), "hue": (170, 230), "speed": (0.2, 2.0),
                  "blend": ["screen", "add", "soft light"], "size": (40, 160)}),
        Category("03 Prism", "Kestrova Prism Flare",
                 ["Rainbow Edge", "Spectrum Sweep", "Lens Prism", "Crystal Burst",
                  "Anamorphic Streak"],
                 {"intensity": (20, 100), "spread": (5, 90), "angle": (0, 180, 1),
                  "streak": (0, 100)}),
    ]
    return Pack("light-leaks", "Light Leaks", "1.0.3",
                "Warm, cool and prism light leaks that glow over any cut.",
                "light-leaks", cats)


def retro_vhs():
    cats = [
        Category("01 Tape", "Kestrova Tape",
                 ["Worn Tape", "Tracking Error", "Head Clog", "Rewind Wobble",
                  "Pause Jitter"],
                 {"wobble": (0, 60), "tracking": (0, 100), "chromaBleed": (0, 40),
                  "noise": (0, 50)}),
        Category("02 Overlays", "Kestrova Overlay",
                 ["Play Corner", "REC Timestamp", "Date Stamp 1994", "Channel 3"],
                 {"opacity": (40, 100), "position": ["top left", "top right",
                                                     "bottom left", "bottom right"],
                  "font": ["VCR", "Mono"]}),
        Category("03 Color", "Kestrova Color",
                 ["Faded Magenta", "Cheap Camcorder", "Late Night TV"],
                 {"saturation": (40, 130), "contrast": (70, 120), "tint": (-30, 30),
                  "halation": (0, 60)}),
    ]
    return Pack("retro-vhs", "Retro VHS", "1.0.0",
                "Tape wobble, tracking errors and camcorder colour for that 90s look.",
                "retro-vhs", cats)


def sample_packs():
    """The pack files put in the samples folder."""
    return [smooth_fades("1.0.0"), glitch_essentials(), kinetic_titles(), light_leaks()]


# Store-only listings and prices. A listing without "file" has no download.
def store_listing():
    return [
        {"pack": smooth_fades("1.1.0"), "price": "Free", "free": True, "owned": True},
        {"pack": retro_vhs(), "price": "Free", "free": True, "owned": True},
        {"pack": kinetic_titles(), "price": "$12", "free": False, "owned": True},
        {"pack": glitch_essentials(), "price": "Free", "free": True, "owned": True},
        {"pack": light_leaks(), "price": "Free", "free": True, "owned": True},
        {"paid": {"id": "camera-shakes", "name": "Camera Shakes", "version": "1.1.0",
                  "description": "Handheld drift, impacts and earthquakes, "
                                 "keyframed for you.",
                  "categories": ["Handheld", "Impact", "Earthquake"], "presets": 18,
                  "size": 2_400_000, "cover": "camera-shakes"},
         "price": "$9.99", "free": False, "owned": False},
    ]


# --- presets ------------------------------------------------------------------

def pick(rnd, spec):
    if isinstance(spec, list):
        return rnd.choice(spec)
    low, high = spec[0], spec[1]
    if len(spec) == 3 or (isinstance(low, int) and isinstance(high, int)
                          and not isinstance(low, bool)):
        step = spec[2] if len(spec) == 3 else 1
        return low + step * rnd.randrange((high - low) // step + 1)
    return round(rnd.uniform(low, high), 2)


def preset_json(pack, cat, name):
    rnd = random.Random("%s/%s/%s" % (pack.id, cat.folder, name))
    params = {key: pick(rnd, spec) for key, spec in cat.params.items()}
    value = {
        "name": name,
        "effect": cat.effect,
        "params": params,
        "author": AUTHOR,
        "packVersion": pack.version,
    }
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def pack_json(pack):
    value = {"id": pack.id, "name": pack.name, "version": pack.version,
             "author": AUTHOR, "description": pack.description}
    if pack.category:
        value["category"] = pack.category
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


# --- covers -------------------------------------------------------------------

def svg(body, defs=""):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="900" '
            'viewBox="0 0 1600 900"><defs>%s</defs>%s</svg>' % (defs, body))


def lin(id_, stops, x2="1", y2="1"):
    s = "".join('<stop offset="%s" stop-color="%s"%s/>' % (
        o, c, ' stop-opacity="%s"' % a if a is not None else "")
        for o, c, a in [(x + (None,))[:3] for x in stops])
    return '<linearGradient id="%s" x1="0" y1="0" x2="%s" y2="%s">%s</linearGradient>' % (
        id_, x2, y2, s)


def rad(id_, color, opacity=1.0):
    return ('<radialGradient id="%s"><stop offset="0" stop-color="%s" stop-opacity="%s"/>'
            '<stop offset="1" stop-color="%s" stop-opacity="0"/></radialGradient>'
            % (id_, color, opacity, color))


def glow(id_, color, opacity=1.0):
    """A radial gradient that fades out smoothly, like a blurred spot."""
    stops = "".join('<stop offset="%.2f" stop-color="%s" stop-opacity="%.3f"/>'
                    % (t, color, opacity * (1 - t) ** 1.4) for t in
                    [i / 8 for i in range(9)])
    return '<radialGradient id="%s">%s</radialGradient>' % (id_, stops)


def blur(id_, sd):
    return ('<filter id="%s" x="-50%%" y="-50%%" width="200%%" height="200%%">'
            '<feGaussianBlur stdDeviation="%s"/></filter>' % (id_, sd))


def cover_smooth_fades():
    defs = (lin("bg", [("0", "#0b1d3a"), ("0.55", "#0f5e72"), ("1", "#35c9a5")])
            + rad("g1", "#7ff5d2", 0.85) + rad("g2", "#5fb8ff", 0.7) + rad("g3", "#ffffff", 0.5))
    circles = "".join(
        '<circle cx="%d" cy="430" r="%d" fill="none" stroke="#ffffff" '
        'stroke-opacity="%.2f" stroke-width="10"/>' % (515 + i * 190, 210, 0.9 - i * 0.2)
        for i in range(4))
    dots = "".join('<rect x="%d" y="742" width="26" height="26" rx="4" '
                   'transform="rotate(45 %d 755)" fill="#ffffff" fill-opacity="%.2f"/>'
                   % (x - 13, x, op) for x, op in [(430, 0.95), (800, 0.7), (1170, 0.45)])
    body = ('<rect width="1600" height="900" fill="url(#bg)"/>'
            '<circle cx="520" cy="380" r="520" fill="url(#g1)"/>'
            '<circle cx="1180" cy="560" r="560" fill="url(#g2)"/>'
            '<circle cx="850" cy="300" r="300" fill="url(#g3)"/>'
            + circles +
            '<rect x="200" y="752" width="1200" height="6" rx="3" fill="#ffffff" '
            'fill-opacity="0.35"/>' + dots)
    return svg(body, defs)


def cover_glitch():
    defs = lin("bg", [("0", "#07060f"), ("1", "#1b0b2e")])
    # One path of thin bars renders much faster than a pattern fill.
    scan = "".join("M0 %dh1600v3h-1600z" % y for y in range(0, 900, 8))
    tri = "M800 170 L1090 690 L510 690 Z"
    rnd = random.Random("glitch-cover")
    slices = ""
    for _ in range(14):
        y = rnd.randrange(120, 780)
        h = rnd.randrange(6, 34)
        x = rnd.randrange(180, 1100)
        w = rnd.randrange(120, 520)
        color = rnd.choice(["#ff2e88", "#27f3ff", "#ffffff", "#8a5cff"])
        slices += ('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" fill-opacity="%.2f"/>'
                   % (x, y, w, h, color, rnd.uniform(0.35, 0.9)))
    body = ('<rect width="1600" height="900" fill="url(#bg)"/>'
            '<path d="%s" transform="translate(-34 6)" fill="none" stroke="#ff2e88" '
            'stroke-width="34" stroke-linejoin="round"/>'
            '<path d="%s" transform="translate(34 -6)" fill="none" stroke="#27f3ff" '
            'stroke-width="34" stroke-linejoin="round"/>'
            '<path d="%s" fill="none" stroke="#ffffff" stroke-width="30" '
            'stroke-linejoin="round"/>' % (tri, tri, tri)
            + slices + '<path d="%s" fill="#000" fill-opacity="0.35"/>' % scan)
    return svg(body, defs)


def cover_kinetic():
    defs = lin("bg", [("0", "#ff8a00"), ("0.5", "#ff3d6e"), ("1", "#7b2ff7")]) + (
        lin("streak", [("0", "#ffffff", 0), ("1", "#ffffff", 0.9)], x2="1", y2="0"))
    bars = ""
    for i, (x, w) in enumerate([(520, 760), (440, 560), (600, 660)]):
        y = 250 + i * 150
        bars += ('<rect x="%d" y="%d" width="%d" height="96" rx="48" fill="url(#streak)" '
                 'fill-opacity="0.45" transform="skewX(-12)"/>' % (x - 380, y, 380))
        bars += ('<rect x="%d" y="%d" width="%d" height="96" rx="48" fill="#ffffff" '
                 'transform="skewX(-12)"/>' % (x, y, w))
    body = ('<rect width="1600" height="900" fill="url(#bg)"/>'
            '<circle cx="1340" cy="170" r="260" fill="#ffffff" fill-opacity="0.08"/>'
            '<circle cx="220" cy="820" r="300" fill="#000000" fill-opacity="0.10"/>'
            + bars)
    return svg(body, defs)


def cover_light_leaks():
    # Soft blobs as smooth radial gradients: they look like a heavy blur and
    # render in a fraction of its time.
    blobs = [("#ff6a13", 1.0, 330, 300, 620, 470), ("#ffb238", 0.95, 980, 540, 600, 420),
             ("#ff2d55", 0.9, 1400, 220, 520, 460), ("#fff1b8", 0.8, 760, 120, 460, 240),
             ("#fff8e6", 1.0, 980, 477, 150, 130)]
    defs = (lin("bg", [("0", "#120805"), ("1", "#2a0f06")])
            + "".join(glow("b%d" % i, c, o) for i, (c, o, *_) in enumerate(blobs))
            + lin("streak", [("0", "#fff4d6", 0), ("0.6", "#fff4d6", 0.8), ("1", "#fff4d6", 0)],
                  x2="1", y2="0"))
    body = ('<rect width="1600" height="900" fill="url(#bg)"/>'
            + "".join('<ellipse cx="%d" cy="%d" rx="%d" ry="%d" fill="url(#b%d)"/>'
                      % (x, y, rx, ry, i) for i, (_, _, x, y, rx, ry) in enumerate(blobs))
            + '<rect x="60" y="474" width="1540" height="6" rx="3" fill="url(#streak)"/>'
            '<circle cx="980" cy="477" r="16" fill="#ffffff"/>')
    return svg(body, defs)


def cover_retro_vhs():
    defs = (lin("sky", [("0", "#1a0b3d"), ("0.6", "#8e2de2"), ("1", "#ff4fa3")], x2="0")
            + lin("sun", [("0", "#ffe66d"), ("1", "#ff4f81")], x2="0"))
    cuts = "".join('<rect x="500" y="%d" width="600" height="%d" fill="#000"/>'
                   % (420 + i * 40, 6 + i * 5) for i in range(5))
    defs += ('<mask id="stripes"><rect width="1600" height="900" fill="#fff"/>%s</mask>'
             % cuts)
    sun = '<circle cx="800" cy="470" r="250" fill="url(#sun)" mask="url(#stripes)"/>'
    grid = '<rect x="0" y="600" width="1600" height="300" fill="#14052b"/>'
    for i in range(9):
        y = 600 + (i * i) * 4 + i * 8
        grid += '<line x1="0" y1="%d" x2="1600" y2="%d" stroke="#ff4fd8" stroke-width="3"/>' % (y, y)
    for i in range(-10, 11):
        grid += ('<line x1="%d" y1="600" x2="%d" y2="900" stroke="#ff4fd8" stroke-width="3"/>'
                 % (800 + i * 40, 800 + i * 180))
    body = '<rect width="1600" height="900" fill="url(#sky)"/>' + sun + grid
    return svg(body, defs)


def cover_camera_shakes():
    defs = lin("bg", [("0", "#062a2a"), ("1", "#0f5240")])
    frames = "".join(
        '<rect x="%d" y="%d" width="560" height="340" rx="36" fill="none" stroke="#b9ffe1" '
        'stroke-opacity="%.2f" stroke-width="12" transform="rotate(%d 800 450)"/>'
        % (520 + dx, 280 + dy, op, rot)
        for dx, dy, op, rot in [(-40, 18, 0.18, -5), (28, -14, 0.3, 3), (0, 0, 1.0, 0)])
    corners = ""
    for x, y, sx, sy in [(380, 200, 1, 1), (1220, 200, -1, 1), (380, 700, 1, -1),
                         (1220, 700, -1, -1)]:
        corners += ('<path d="M%d %d v%d M%d %d h%d" stroke="#ffffff" stroke-width="14" '
                    'stroke-linecap="round"/>' % (x, y, 90 * sy, x, y, 90 * sx))
    body = ('<rect width="1600" height="900" fill="url(#bg)"/>' + frames + corners
            + '<circle cx="800" cy="450" r="22" fill="#ff4a4a"/>')
    return svg(body, defs)


# Each cover: how it is drawn, its size inside a pack file (soft gradients
# compress less well than flat shapes, so they get fewer pixels to stay
# within COVER_LIMIT) and the two colours of its plain gradient.
COVERS = {
    "smooth-fades": (cover_smooth_fades, (640, 360), ((11, 29, 58), (53, 201, 165))),
    "glitch-essentials": (cover_glitch, (1280, 720), ((7, 6, 15), (138, 92, 255))),
    "kinetic-titles": (cover_kinetic, (1280, 720), ((255, 138, 0), (123, 47, 247))),
    "light-leaks": (cover_light_leaks, (800, 450), ((18, 8, 5), (255, 106, 19))),
    "retro-vhs": (cover_retro_vhs, (1280, 720), ((26, 11, 61), (255, 79, 163))),
    "camera-shakes": (cover_camera_shakes, (1280, 720), ((6, 42, 42), (15, 82, 64))),
}


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def gradient_png(size, a, b):
    """A diagonal two-colour gradient: the cover of --plain-covers."""
    w, h = size
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            t = (x / w + y / h) / 2
            rows += bytes(round(a[i] + (b[i] - a[i]) * t) for i in range(3))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b""))


class CoverMaker:
    """Renders every cover at its pack size and at the catalog's size."""

    def __init__(self, renderer, keys):
        self.renderer = renderer  # path of rsvg-convert, or None
        jobs = [(k, COVERS[k][1]) for k in keys] + [(k, STORE_COVER_SIZE) for k in keys]
        # rsvg-convert runs take most of the time; run them side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            self.pictures = dict(zip(jobs, pool.map(lambda j: self.render(*j), jobs)))

    def render(self, key, size):
        draw, _, colors = COVERS[key]
        if self.renderer:
            data = subprocess.run(
                [self.renderer, "--format=png", "--width=%d" % size[0],
                 "--height=%d" % size[1]],
                input=draw().encode("utf-8"), capture_output=True, check=True).stdout
        else:
            data = gradient_png(size, *colors)
        if len(data) > COVER_LIMIT:
            sys.exit("cover %s at %dx%d is %d bytes, over %d" % (
                key, size[0], size[1], len(data), COVER_LIMIT))
        return data

    def pack_cover(self, key):
        return self.pictures[(key, COVERS[key][1])]

    def store_cover(self, key):
        return self.pictures[(key, STORE_COVER_SIZE)]


# --- pack files ---------------------------------------------------------------

def entries_of(pack, covers):
    """Every (name, bytes) of the pack file; names ending in "/" are folders."""
    files = {"pack.json": pack_json(pack), "cover.png": covers.pack_cover(pack.cover)}
    for name, text in pack.extras.items():
        files[name] = text.encode("utf-8")
    folders = {"presets/"}
    for cat in pack.categories:
        folders.add("presets/%s/" % cat.folder)
        for name in cat.presets:
            files["presets/%s/%s.json" % (cat.folder, name)] = preset_json(pack, cat, name)
    out = [(pack.root + n, b"") for n in folders] + [(pack.root + n, d) for n, d in files.items()]
    if pack.root:
        out.append((pack.root, b""))
    return sorted(out, key=lambda e: e[0].encode("utf-8"))


def zip_bytes(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
            info.create_system = 3  # Unix, so the attributes below mean the same everywhere
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                info.compress_type = zipfile.ZIP_STORED
            else:
                info.external_attr = 0o100644 << 16
                # A PNG is compressed already.
                stored = name.endswith(".png")
                info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    return buf.getvalue()


def display_categories(pack):
    """The categories the program shows for this pack."""
    if pack.category:
        return [pack.category]
    names = []
    for folder in sorted(c.folder for c in pack.categories):
        digits = len(folder) - len(folder.lstrip("0123456789"))
        if 0 < digits < len(folder) and folder[digits] == " ":
            folder = folder[digits:]
        folder = folder.strip()
        if folder and folder.lower() not in [n.lower() for n in names]:
            names.append(folder)
    return names


def write_file(path, data):
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def describe(pack, path, data, entries):
    """What inspect_pack should answer for this file (cover left out)."""
    return {
        "file": os.path.basename(path),
        "id": pack.id,
        "name": pack.name,
        "version": pack.version,
        "categories": display_categories(pack),
        "presets": sum(len(c.presets) for c in pack.categories),
        "size": sum(len(d) for n, d in entries if not n.endswith("/")),
        "root": pack.root,
        "fileSize": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    }


def make_pack(pack, folder, file_name, covers):
    entries = entries_of(pack, covers)
    data = zip_bytes(entries)
    path = os.path.join(folder, file_name)
    write_file(path, data)
    return describe(pack, path, data, entries)


def data_url(png):
    return "data:image/png;base64," + base64.b64encode(png).decode("ascii")


def make_store(folder, covers):
    os.makedirs(folder, exist_ok=True)
    packs, made = [], []
    for item in store_listing():
        if "pack" in item:
            pack = item["pack"]
            name = "%s-%s.kvpack" % (pack.id, pack.version)
            info = make_pack(pack, folder, name, covers)
            made.append(info)
            entry = {"id": pack.id, "name": pack.name, "version": pack.version,
                     "description": pack.description, "categories": info["categories"],
                     "presets": info["presets"], "size": info["fileSize"]}
            cover = pack.cover
            download = {"url": "{{BASE}}/files/" + name, "sha256": info["sha256"],
                        "size": info["fileSize"]}
        else:
            paid = item["paid"]
            entry = {k: paid[k] for k in ("id", "name", "version", "description",
                                          "categories", "presets", "size")}
            cover = paid["cover"]
            download = None
        entry.update({
            "cover": data_url(covers.store_cover(cover)),
            "preview": "",
            "price": item["price"],
            "owned": item["owned"],
            "free": item["free"],
            "storeUrl": "{{BASE}}/store/" + entry["id"],
            "download": download,
        })
        packs.append(entry)
    catalog = {"packs": packs, "storeUrl": "{{BASE}}/store"}
    write_file(os.path.join(folder, "catalog.json"),
               (json.dumps(catalog, indent=2, ensure_ascii=False) + "\n").encode("utf-8"))
    return made


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out", nargs="?", default="sample-packs",
                   help="folder for the sample .kvpack files (default ./sample-packs)")
    p.add_argument("--store", metavar="DIR",
                   help="also lay out a folder for store_server.py --root DIR")
    p.add_argument("--plain-covers", action="store_true",
                   help="draw plain gradients instead of rendering the SVG covers")
    p.add_argument("--describe", action="store_true",
                   help="print what each file holds as JSON lines (for tests)")
    args = p.parse_args()

    renderer = None if args.plain_covers else shutil.which("rsvg-convert")
    if not renderer and not args.plain_covers:
        # The same covers on every machine, or none: never quietly others.
        sys.exit("make_samples.py: rsvg-convert not found; install the Debian "
                 "package librsvg2-bin (scripts/install-deps.sh does), or pass "
                 "--plain-covers for plain gradient covers")
    covers = CoverMaker(renderer, sorted(COVERS) if args.store else
                        sorted(p.cover for p in sample_packs()))

    os.makedirs(args.out, exist_ok=True)
    made = [make_pack(pack, args.out, pack.id + ".kvpack", covers)
            for pack in sample_packs()]
    if args.store:
        made += [dict(m, store=True) for m in make_store(args.store, covers)]
    for m in made:
        if args.describe:
            print(json.dumps(m, ensure_ascii=False))
        else:
            where = args.store if m.get("store") else args.out
            print("%-38s %s v%s, %d presets, %s" % (
                os.path.join(where, m["file"]), m["name"], m["version"], m["presets"],
                ", ".join(m["categories"])))


if __name__ == "__main__":
    main()
