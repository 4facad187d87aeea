"""zip2apng.encode against Pillow's APNG writer on the same frames: the median
time of several runs and the bytes, for RGB and RGBA animations.

    python3 bench/python/encode_vs_pillow.py [--runs N] [--archive demo/demo.zip]

The frames are the demo archive's 24 frames of 600x600 (decoded by Pillow),
as RGB, and as RGBA with an alpha that falls off from the centre. Pillow
writes with its defaults (zlib level 6, its filter choice, and its frame
differencing); zip2apng at its default level on one thread and on every
processor. Run it with a Python that has the zip2apng package installed.
"""

import argparse
import io
import statistics
import time
import zipfile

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
    args = parser.parse_args()
    rgb = demo_frames(args.archive)
    peers = {"RGB": rgb, "RGBA": with_alpha(rgb)}
    print(f"{len(rgb)} frames of {rgb[0].shape[1]}x{rgb[0].shape[0]}, median of {args.runs} runs")
    print(f"{'frames':6} {'encoder':28} {'time ms':>9} {'bytes':>10} {'vs Pillow time':>15} {'bytes':>7}")
    for name, frames in peers.items():
        base_time, base_bytes, base_data = median_time(lambda: pillow_apng(frames, 100), args.runs)
        rows = [("Pillow save (APNG)", base_time, base_bytes)]
        for label, options in [("zip2apng.encode threads=1", {"threads": 1}),
                               ("zip2apng.encode threads=0", {"threads": 0})]:
            seconds, size, data = median_time(lambda: zip2apng.encode(frames, duration=100, **options),
                                              args.runs)
            shown = Image.open(io.BytesIO(data))
            assert shown.n_frames == len(frames)
            rows.append((label, seconds, size))
        for label, seconds, size in rows:
            print(f"{name:6} {label:28} {seconds * 1000:9.1f} {size:10d} "
                  f"{base_time / seconds:14.2f}x {size / base_bytes:7.3f}")


if __name__ == "__main__":
    main()
