#!/usr/bin/python3
"""Reads an APNG with Pillow.

Usage: pillow_frames.py IMAGE OUT_DIR

Prints n_frames, loop and every frame's duration as key=value lines, and writes
each frame, converted to RGBA, to OUT_DIR/frame<N>.rgba.
"""
import sys
from pathlib import Path

from PIL import Image


def main():
    image_path, out_dir = sys.argv[1], Path(sys.argv[2])
    with Image.open(image_path) as image:
        durations = []
        for index in range(image.n_frames):
            image.seek(index)
            durations.append(image.info.get("duration"))
            (out_dir / f"frame{index}.rgba").write_bytes(image.convert("RGBA").tobytes())
        print(f"format={image.format}")
        print(f"n_frames={image.n_frames}")
        print(f"loop={image.info.get('loop')}")
        print("durations=" + ",".join(str(d) for d in durations))
        print(f"size={image.size[0]}x{image.size[1]}")


if __name__ == "__main__":
    sys.exit(main())
