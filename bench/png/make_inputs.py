#!/usr/bin/python3
"""Writes the raw pictures the PNG decoder benchmark encodes, from the first
JPEG frame of a benchmark archive: rgb8.raw (RGB, 8 bits), rgba16.raw (RGBA,
16 bits big-endian, with a soft alpha ramp and low bytes that vary, as a
16-bit source would) and indexed.raw plus palette.raw (256 colours).

Usage: make_inputs.py ARCHIVE OUT_DIR   (Debian's python3 with python3-pil)
"""
import io
import os
import struct
import sys
import zipfile

from PIL import Image


def main():
    archive, out_dir = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(archive) as z:
        first = sorted(n for n in z.namelist() if n.endswith(".jpg"))[0]
        image = Image.open(io.BytesIO(z.read(first))).convert("RGB")
    width, height = image.size
    rgb = image.tobytes()
    with open(os.path.join(out_dir, "rgb8.raw"), "wb") as f:
        f.write(rgb)

    wide = bytearray(width * height * 8)
    for y in range(height):
        for x in range(width):
            i = (y * width + x)
            r, g, b = rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]
            low = (x * 7 + y * 13) & 0xFF
            alpha = min(65535, 20000 + (x + y) * 40)
            struct.pack_into(">HHHH", wide, 8 * i, r * 256 + low, g * 256 + (low ^ 0x5A),
                             b * 256 + (255 - low), alpha)
    with open(os.path.join(out_dir, "rgba16.raw"), "wb") as f:
        f.write(wide)

    indexed = image.quantize(colors=256)
    palette = (indexed.getpalette() + [0] * 768)[:768]
    with open(os.path.join(out_dir, "indexed.raw"), "wb") as f:
        f.write(indexed.tobytes())
    with open(os.path.join(out_dir, "palette.raw"), "wb") as f:
        f.write(bytes(palette))
    print(width, height)


if __name__ == "__main__":
    main()
