"""Starts kestrova-manager.exe under Wine and reads its window's icon back
from the X server, where Wine puts it as _NET_WM_ICON.

Usage: check_window_icon.py KESTROVA-MANAGER.EXE

The window "main" must show the executable's icon 32512 at the system's
icon size (32 pixels under Wine): the pixels of that size's PNG image in
the icon group, as the window shell reads them back. Needs DISPLAY and
WINEPREFIX (scripts/test-windows.sh sets both). Exits 1 naming the
mismatch.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import pefile

RT_ICON, RT_GROUP_ICON = 3, 14
SIZE = 32


def resource(pe, type_id, name_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            if name.id == name_id:
                data = name.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def png_rgba(png):
    """The pixels of an 8-bit RGBA, non-interlaced PNG: (width, height,
    bytes)."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(
                ">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), "not 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        out += line
        previous = line
    return width, height, bytes(out)


def expected_argb(exe):
    pe = pefile.PE(exe)
    group = resource(pe, RT_GROUP_ICON, 32512)
    assert group, "no icon group 32512"
    count = struct.unpack("<HHH", group[:6])[2]
    for i in range(count):
        w, h, _, _, _, _, _, icon_id = struct.unpack(
            "<BBBBHHIH", group[6 + 14 * i:20 + 14 * i])
        if (w, h) == (SIZE, SIZE):
            width, height, rgba = png_rgba(resource(pe, RT_ICON, icon_id))
            assert (width, height) == (SIZE, SIZE)
            return [(rgba[k + 3] << 24) | (rgba[k] << 16) | (rgba[k + 1] << 8)
                    | rgba[k + 2] for k in range(0, len(rgba), 4)]
    raise AssertionError(f"no {SIZE}-pixel image in the icon group")


def window_icon(deadline):
    """The first icon of the window "Kestrova Manager": (width, height,
    ARGB values), or None."""
    while time.time() < deadline:
        r = subprocess.run(
            ["xprop", "-name", "Kestrova Manager", "-notype", "32c",
             "_NET_WM_ICON"], capture_output=True, text=True)
        values = [int(v) for v in re.findall(r"\d+", r.stdout.split("=", 1)[-1])]
        if r.returncode == 0 and len(values) >= 2:
            w, h = values[0], values[1]
            if len(values) >= 2 + w * h:
                return w, h, values[2:2 + w * h]
        time.sleep(0.2)
    return None


def main(exe):
    want = expected_argb(exe)
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ)
        env["LOCALAPPDATA"] = "Z:" + data.replace("/", "\\")
        env.pop("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", None)
        child = subprocess.Popen(["wine", exe], env=env,
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            got = window_icon(time.time() + 60)
        finally:
            child.kill()
            child.wait()
    if got is None:
        print("the window \"Kestrova Manager\" showed no icon")
        return 1
    w, h, argb = got
    if (w, h) != (SIZE, SIZE):
        print(f"the window's icon is {w}x{h}, want {SIZE}x{SIZE}")
        return 1
    wrong = [i for i in range(len(want)) if argb[i] != want[i]]
    if wrong:
        i = wrong[0]
        print(f"{len(wrong)} pixels differ; first at ({i % w},{i // w}): "
              f"{argb[i]:08x}, want {want[i]:08x}")
        return 1
    print("the window shows icon 32512 at 32 pixels")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
