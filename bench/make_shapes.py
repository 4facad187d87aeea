#!/usr/bin/env python3
"""Makes the optimiser's benchmark archives: five ZIP archives of 40 frames,
each shaped like a kind of real download, with Pillow alone.

  make_shapes.py OUT_DIR

sprite.zip       JPEG 600x600: a still background, a moving sprite, a blinking spot
panzoom.zip      JPEG 600x600: a slow pan and zoom over a picture, every pixel changes
pixelart.zip     RGB PNG 480x480: flat pixel art of few colours, one part moves
transparent.zip  RGBA PNG 400x400: a sprite on a transparent background
runs.zip         JPEG 600x600: the sprite scene with runs of identical frames
"""
import functools
import io
import math
import random
import sys
import zipfile
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter

FRAMES = 40


def scenery(width, height, seed):
    """A photograph-like picture: soft gradients, shapes, blurred noise; the
    same picture for the same arguments."""
    return _scenery(width, height, seed).copy()


@functools.lru_cache(maxsize=None)
def _scenery(width, height, seed):
    rng = random.Random(seed)
    base = Image.merge("RGB", [
        Image.linear_gradient("L").resize((width, height)),
        Image.radial_gradient("L").resize((width, height)),
        Image.linear_gradient("L").rotate(90).resize((width, height)),
    ])
    draw = ImageDraw.Draw(base)
    for _ in range(60):
        x, y = rng.randrange(width), rng.randrange(height)
        r = rng.randrange(10, max(11, width // 6))
        colour = tuple(rng.randrange(256) for _ in range(3))
        draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
    base = base.filter(ImageFilter.GaussianBlur(3))
    noise = Image.effect_noise((width, height), 24).convert("RGB")
    return Image.blend(base, noise, 0.12)


def sprite(size, seed):
    """An RGBA sprite with soft, partly transparent edges."""
    rng = random.Random(seed)
    big = Image.new("RGBA", (size * 4, size * 4), (0, 0, 0, 0))
    draw = ImageDraw.Draw(big)
    draw.ellipse((8, 8, size * 4 - 8, size * 4 - 8), fill=(230, 60, 40, 255))
    for _ in range(8):
        x, y = rng.randrange(size, size * 3), rng.randrange(size, size * 3)
        r = rng.randrange(size // 4, size // 2)
        draw.ellipse((x - r, y - r, x + r, y + r),
                     fill=tuple(rng.randrange(256) for _ in range(3)) + (255,))
    return big.resize((size, size), Image.LANCZOS)


def jpeg(picture):
    out = io.BytesIO()
    picture.save(out, "JPEG", quality=90)
    return out.getvalue()


def png(picture):
    out = io.BytesIO()
    picture.save(out, "PNG")
    return out.getvalue()


def sprite_scene(frame):
    background = scenery(600, 600, 1)
    actor = sprite(120, 2)
    t = frame / FRAMES
    picture = background.copy()
    x = int(60 + 400 * t)
    y = int(240 + 120 * math.sin(2 * math.pi * t))
    picture.paste(actor, (x, y), actor)
    if frame % 6 < 3:  # the blinking spot
        ImageDraw.Draw(picture).ellipse((500, 60, 530, 90), fill=(255, 255, 120))
    return picture


def sprite_frames():
    return [jpeg(sprite_scene(i)) for i in range(FRAMES)]


def panzoom_frames():
    source = scenery(1200, 1200, 3)
    frames = []
    for i in range(FRAMES):
        t = i / FRAMES
        side = 900 - 300 * t
        left, top = 100 + 150 * t, 80 + 100 * t
        box = (left, top, left + side, top + side)
        frames.append(jpeg(source.resize((600, 600), Image.BICUBIC, box=box)))
    return frames


def pixelart_frames():
    rng = random.Random(4)
    palette = [(20, 20, 40), (60, 120, 200), (240, 220, 120), (40, 160, 60),
               (200, 60, 60), (250, 250, 250), (120, 80, 40), (90, 90, 110)]
    cells = 60
    world = Image.new("RGB", (cells, cells), palette[0])
    for y in range(cells):
        for x in range(cells):
            if y > 40:
                world.putpixel((x, y), palette[3 if (x + y) % 7 else 6])
            elif rng.random() < 0.04:
                world.putpixel((x, y), palette[5])
    for k in range(6):
        ImageDraw.Draw(world).rectangle((5 + 9 * k, 30 - k, 10 + 9 * k, 40), fill=palette[7])
    hero = [[0, 4, 4, 0], [4, 2, 2, 4], [0, 1, 1, 0], [1, 0, 0, 1], [1, 0, 0, 1]]
    frames = []
    for i in range(FRAMES):
        picture = world.copy()
        hx, hy = 4 + i, 36 - (i % 8 < 4)
        for dy, line in enumerate(hero):
            for dx, colour in enumerate(line):
                if colour:
                    picture.putpixel((hx + dx, hy + dy), palette[colour])
        frames.append(png(picture.resize((480, 480), Image.NEAREST)))
    return frames


def transparent_frames():
    actor = sprite(160, 5)
    frames = []
    for i in range(FRAMES):
        t = i / FRAMES
        picture = Image.new("RGBA", (400, 400), (0, 0, 0, 0))
        turned = actor.rotate(360 * t, Image.BICUBIC, expand=True)
        x = int(20 + 160 * t)
        y = int(100 + 60 * math.sin(2 * math.pi * t))
        picture.alpha_composite(turned, (x, y))
        frames.append(png(picture))
    return frames


def runs_frames():
    frames = []
    distinct = 0
    while len(frames) < FRAMES:
        copies = 1 + distinct % 5
        frame = jpeg(sprite_scene(3 * distinct))
        frames.extend([frame] * copies)
        distinct += 1
    return frames[:FRAMES]


SHAPES = {
    "sprite": (sprite_frames, "jpg"),
    "panzoom": (panzoom_frames, "jpg"),
    "pixelart": (pixelart_frames, "png"),
    "transparent": (transparent_frames, "png"),
    "runs": (runs_frames, "jpg"),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, (make, extension) in SHAPES.items():
        with zipfile.ZipFile(out / f"{name}.zip", "w", zipfile.ZIP_STORED) as archive:
            for i, data in enumerate(make()):
                archive.writestr(f"frame_{i:03d}.{extension}", data)
        print(f"{out / name}.zip")


if __name__ == "__main__":
    main()
