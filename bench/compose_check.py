#!/usr/bin/env python3
"""Checks an animated PNG against its source frames: Pillow composes every
frame (the previous frame's dispose, this frame's blend) and each must equal
its source frame, decoded by Pillow, pixel for pixel; a frame that lasts for
several source frames (identical ones merged, delays summed) stands for each.

  compose_check.py OUT.apng FRAME...     prints "ok N frames" or the first difference; exit 1 on one
"""
import sys

from PIL import Image, ImageChops


def main():
    animation = Image.open(sys.argv[1])
    sources = sys.argv[2:]
    shown = []  # (picture, delay in ms)
    for index in range(getattr(animation, "n_frames", 1)):
        animation.seek(index)
        shown.append((animation.convert("RGBA"), animation.info.get("duration", 100)))
    source_delay = 100
    position = 0
    for picture, delay in shown:
        copies = max(1, round(delay / source_delay))
        for _ in range(copies):
            if position >= len(sources):
                print(f"{sys.argv[1]}: more frames than the {len(sources)} sources")
                return 1
            expected = Image.open(sources[position]).convert("RGBA")
            difference = ImageChops.difference(picture, expected)
            if difference.getbbox() is not None:
                # Fully transparent pixels show no colour: they may differ in it.
                if picture.getchannel("A").getextrema() != (255, 255) or \
                        expected.getchannel("A").getextrema() != (255, 255):
                    both = [(a, b) for a, b in zip(picture.getdata(), expected.getdata())
                            if a != b and not (a[3] == 0 and b[3] == 0)]
                    if not both:
                        position += 1
                        continue
                print(f"{sys.argv[1]}: frame {position} differs from {sources[position]} "
                      f"within {difference.getbbox()}")
                return 1
            position += 1
    if position != len(sources):
        print(f"{sys.argv[1]}: {position} frames shown for {len(sources)} sources")
        return 1
    print(f"ok {position} frames")
    return 0


if __name__ == "__main__":
    sys.exit(main())
