#!/usr/bin/env python3
"""Makes the bundled demo archive: 24 frames of 600x600 baseline JFIF JPEGs
(quality 90, 4:2:0), stored uncompressed in play order as 000000.jpg, ...

A ball rolls across a sky-to-ground gradient under a turning sun, so every frame
differs visibly from the one before. The same Pillow version gives the same bytes.

    python3 make_demo.py [--frames N] [--out PATH]
"""
import argparse
import io
import math
import zipfile

from PIL import Image, ImageDraw

SIZE = 600


def frame(index, count):
    t = index / count
    img = Image.new("RGB", (SIZE, SIZE))
    draw = ImageDraw.Draw(img)
    horizon = 420
    for y in range(SIZE):
        if y < horizon:
            k = y / horizon
            colour = (int(40 + 120 * k), int(90 + 110 * k), int(200 + 40 * k))
        else:
            k = (y - horizon) / (SIZE - horizon)
            colour = (int(70 - 30 * k), int(150 - 60 * k), int(60 - 20 * k))
        draw.line([(0, y), (SIZE, y)], fill=colour)

    # The sun, with rays that turn a little each frame.
    sx, sy = 470, 110
    for ray in range(12):
        a = 2 * math.pi * (ray / 12 + t / 6)
        draw.line([(sx + 50 * math.cos(a), sy + 50 * math.sin(a)),
                   (sx + 80 * math.cos(a), sy + 80 * math.sin(a))], fill=(255, 220, 80), width=6)
    draw.ellipse([sx - 40, sy - 40, sx + 40, sy + 40], fill=(255, 200, 40))

    # A ball bouncing from left to right.
    bx = 60 + (SIZE - 120) * t
    by = horizon - 50 - 220 * abs(math.sin(math.pi * 3 * t))
    shadow = 45 - 20 * (horizon - 50 - by) / 220  # smaller while the ball is high
    draw.ellipse([bx - shadow, horizon + 2, bx + shadow, horizon + 16], fill=(40, 70, 30))
    draw.ellipse([bx - 45, by - 45, bx + 45, by + 45], fill=(220, 40, 60), outline=(90, 10, 20), width=4)
    spin = 2 * math.pi * t * 3
    draw.line([(bx - 40 * math.cos(spin), by - 40 * math.sin(spin)),
               (bx + 40 * math.cos(spin), by + 40 * math.sin(spin))], fill=(255, 255, 255), width=5)

    draw.text((20, 560), f"zip2apng demo  frame {index + 1}/{count}", fill=(255, 255, 255))
    out = io.BytesIO()
    img.save(out, format="JPEG", quality=90, subsampling=2, optimize=False)
    return out.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=24)
    parser.add_argument("--out", default="demo.zip")
    args = parser.parse_args()
    with zipfile.ZipFile(args.out, "w", compression=zipfile.ZIP_STORED) as archive:
        for i in range(args.frames):
            info = zipfile.ZipInfo(f"{i:06d}.jpg", date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED
            archive.writestr(info, frame(i, args.frames))


if __name__ == "__main__":
    main()
