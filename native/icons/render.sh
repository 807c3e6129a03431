#!/bin/sh
# Renders the logo from logo.svg:
#   ui/logo.png                          256x256 RGBA, the page's logo
#   native/icons/kestrova-manager.png    256x256, the program icon (same bytes)
#   native/icons/kestrova-manager.ico    256, 64, 48, 32, 24 and 16 pixels,
#                                        each stored as PNG; the 256 image is
#                                        ui/logo.png byte for byte
# Needs rsvg-convert (librsvg2-bin) and python3. Run from anywhere.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
svg="$here/logo.svg"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every size is drawn from the vector source, not scaled down from 256, so the
# small icons stay sharp.
for size in 256 64 48 32 24 16; do
  rsvg-convert --width "$size" --height "$size" --format png "$svg" \
    --output "$tmp/$size.png"
done

cp "$tmp/256.png" "$root/ui/logo.png"
cp "$tmp/256.png" "$here/kestrova-manager.png"

python3 - "$here/kestrova-manager.ico" "$tmp" <<'PY'
import os
import struct
import sys

out, folder = sys.argv[1], sys.argv[2]
sizes = [256, 64, 48, 32, 24, 16]
images = []
for size in sizes:
    with open(os.path.join(folder, "%d.png" % size), "rb") as f:
        data = f.read()
    # IHDR: width, height, bit depth 8, colour type 6 (RGBA).
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit("not a PNG: %d" % size)
    w, h, depth, colour = struct.unpack(">IIBB", data[16:26])
    if (w, h, depth, colour) != (size, size, 8, 6):
        sys.exit("%d.png is %dx%d depth %d type %d, want RGBA 8-bit"
                 % (size, w, h, depth, colour))
    images.append(data)

header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    dim = 0 if size == 256 else size  # 0 means 256 in an icon directory
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(header + entries + b"".join(images))
PY

echo "rendered ui/logo.png, native/icons/kestrova-manager.png and .ico"
