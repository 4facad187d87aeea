"""zip2apng.encode against Pillow's APNG writer on the same frames: the median
time of several runs and the bytes, for RGB and RGBA animations.

    python3 bench/python/encode_vs_pillow.py [--runs N] [--archive demo/demo.zip]
                                             [--shapes DIR]

The frames are the demo archive's 24 frames of 600x600 (decoded by Pillow),
as RGB, and as RGBA with an alpha that falls off from the centre, and with
--shapes the 40 frames of each archive bench/make_shapes.py made in DIR
(RGB, or RGBA where the frames have alpha). Every zip2apng stream is read
back by Pillow and each frame checked against the frames it stands for
(identical frames in a row are one frame shown for their delays summed). Pillow
writes with its defaults (zlib level 6, its filter choice, and its frame
differencing); zip2apng at its default level on one thread and on every
processor. Run it with a Python that has the zip2apng package installed.
"""

import argparse
import io
import statistics
import time
import zipfile
from pathlib import Path

import numpy as np
from PIL import Image

import zip2apng


def demo_frames(archive):
    with zipfile.ZipFile(archive) as zipped:
        names = sorted(n for n in zipped.namelist() if n.lower().endswith((".jpg", ".png")))
        return [np.asarray(Image.open(io.BytesIO(zipped.read(n))).convert("RGB")) for n in names]


def with_alpha(frames):
    height, width = frames[0].shape[:2]
    y, x = np.mgrid[0:height, 0:width]
    distance = np.hypot(y - height / 2, x - width / 2) / (min(height, width) / 2)
    alpha = np.clip(255 * (1.2 - distance), 0, 255).astype(np.uint8)
    return [np.dstack([frame, alpha]) for frame in frames]


def pillow_apng(frames, duration):
    images = [Image.fromarray(frame) for frame in frames]
    out = io.BytesIO()
    images[0].save(out, format="PNG", save_all=True, append_images=images[1:],
                   duration=duration, loop=0)
    return out.getvalue()


def shape_frames(archive):
    """The archive's frames as RGBA where its first frame has alpha, else RGB."""
    with zipfile.ZipFile(archive) as zipped:
        pictures = [Image.open(io.BytesIO(zipped.read(n))) for n in sorted(zipped.namelist())]
    first = pictures[0]
    mode = "RGBA" if "A" in first.getbands() or "transparency" in first.info else "RGB"
    return mode, [np.asarray(p.convert(mode)) for p in pictures]


def check_frames(data, frames, duration):
    """Each frame Pillow composes from `data`, for as many inputs as its
    delay covers, equals those inputs."""
    shown = Image.open(io.BytesIO(data))
    index = 0
    for k in range(shown.n_frames):
        shown.seek(k)
        covered = round(shown.info["duration"] / duration)
        picture = np.asarray(shown.convert("RGBA"))
        for _ in range(covered):
            source = frames[index]
            if source.shape[2] == 3:
                source = np.dstack([source, np.full(source.shape[:2], 255, np.uint8)])
            assert np.array_equal(picture, source), f"frame {index} differs"
            index += 1
    assert index == len(frames), f"{index} of {len(frames)} frames shown"


def median_time(encode, runs):
    times, data = [], b""
    for _ in range(runs):
        start = time.perf_counter()
        data = encode()
        times.append(time.perf_counter() - start)
    return statistics.median(times), len(data), data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--archive", default="demo/demo.zip")
    parser.add_argument("--shapes", help="a folder of bench/make_shapes.py's archives")
    args = parser.parse_args()
    rgb = demo_frames(args.archive)
    animations = [("demo RGB", rgb), ("demo RGBA", with_alpha(rgb))]
    if args.shapes:
        for archive in sorted(Path(args.shapes).glob("*.zip")):
            mode, frames = shape_frames(archive)
            animations.append((f"{archive.stem} {mode}", frames))
    print(f"median of {args.runs} runs; the demo: {len(rgb)} frames of "
          f"{rgb[0].shape[1]}x{rgb[0].shape[0]}")
    print(f"{'frames':17} {'encoder':28} {'time ms':>9} {'bytes':>10} {'vs Pillow time':>15} "
          f"{'bytes':>7}")
    for name, frames in animations:
        base_time, base_bytes, base_data = median_time(lambda: pillow_apng(frames, 100), args.runs)
        rows = [("Pillow save (APNG)", base_time, base_bytes)]
        for label, options in [("zip2apng.encode threads=1", {"threads": 1}),
                               ("zip2apng.encode threads=0", {"threads": 0})]:
            seconds, size, data = median_time(lambda: zip2apng.encode(frames, duration=100, **options),
                                              args.runs)
            check_frames(data, frames, 100)
            rows.append((label, seconds, size))
        for label, seconds, size in rows:
            print(f"{name:17} {label:28} {seconds * 1000:9.1f} {size:10d} "
                  f"{base_time / seconds:14.2f}x {size / base_bytes:7.3f}")


if __name__ == "__main__":
    main()
