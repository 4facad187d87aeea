#!/usr/bin/python3
"""Makes the benchmark archives of other picture kinds from a JPEG sample archive.

Each archive holds the first FRAMES frames of the sample (decoded with Pillow),
re-encoded as one kind of picture, as stored entries 000000.png or 000000.jpg,
... in play order, with fixed entry times: same inputs and package versions,
same bytes.

| kind | entries |
|---|---|
| png-rgb8 | PNG, truecolour 8-bit (Pillow's defaults: level 6, adaptive filters) |
| png-rgba8 | PNG, truecolour with alpha 8-bit; alpha is a soft ramp from 24 to 255 that moves with the frame |
| png-paletted | PNG, 8-bit indexed, one 256-colour palette for every frame (Pillow's median cut of the first frame), no dithering |
| jpeg-444, jpeg-422, jpeg-420 | baseline JFIF JPEG, quality 90, chroma 4:4:4, 4:2:2, 4:2:0 (Pillow) |
| jpeg-440, jpeg-411 | baseline JFIF JPEG, quality 90, chroma 4:4:0 (luma 1x2) and 4:1:1 (luma 4x1), by libjpeg-turbo's cjpeg -sample |
| jpeg-grey | baseline JFIF JPEG, one grey component, quality 90 (Pillow) |
| jpeg-progressive | progressive JFIF JPEG, quality 90, chroma 4:2:0 (Pillow) |
| jpeg-cmyk | Adobe CMYK JPEG, quality 90, K = 255 - max(R, G, B) and C, M, Y under it (Pillow) |

Usage: make_archives.py [--frames N] SAMPLE_ARCHIVE OUT_DIR [KIND...]
Writes OUT_DIR/KIND.zip for every KIND (all of them when none is named) and
prints each path. Needs Debian's python3 with python3-pil and python3-numpy, and
cjpeg (libjpeg-turbo-progs) for jpeg-440 and jpeg-411.
"""

import argparse
import io
import os
import subprocess
import sys
import zipfile

import numpy
from PIL import Image

ENTRY_TIME = (2024, 1, 1, 12, 0, 0)
QUALITY = 90


def png_bytes(image):
    buffer = io.BytesIO()
    image.save(buffer, "PNG")
    return buffer.getvalue()


def pillow_jpeg(image, **options):
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=QUALITY, optimize=False, **options)
    return buffer.getvalue()


def cjpeg(image, sample):
    """libjpeg-turbo's cjpeg with the luma sampling factors `sample` (chroma 1x1)."""
    ppm = io.BytesIO()
    image.save(ppm, "PPM")
    return subprocess.run(["cjpeg", "-quality", str(QUALITY), "-sample", sample + ",1x1,1x1"],
                          input=ppm.getvalue(), capture_output=True, check=True).stdout


def with_alpha(image, index):
    """RGBA: a diagonal alpha ramp from 24 to 255 whose phase moves with the frame."""
    width, height = image.size
    y, x = numpy.mgrid[0:height, 0:width]
    phase = ((x + y + 7 * index) % (width + height)) / (width + height - 1)
    alpha = (24 + 231 * phase).astype(numpy.uint8)
    rgba = numpy.dstack([numpy.asarray(image), alpha])
    return Image.fromarray(rgba, "RGBA")


def to_cmyk(image):
    """CMYK with the black taken out of the colours (Pillow's own conversion leaves K at 0)."""
    rgb = numpy.asarray(image).astype(numpy.int32)
    k = 255 - rgb.max(axis=2)
    room = numpy.maximum(255 - k, 1)
    cmy = (255 - rgb - k[..., None]) * 255 // room[..., None]
    cmyk = numpy.dstack([cmy, k]).clip(0, 255).astype(numpy.uint8)
    return Image.fromarray(cmyk, "CMYK")


def shared_palette(frames):
    return frames[0].quantize(colors=256)


KINDS = {
    "png-rgb8": (".png", lambda frames, i, _: png_bytes(frames[i])),
    "png-rgba8": (".png", lambda frames, i, _: png_bytes(with_alpha(frames[i], i))),
    "png-paletted": (".png", lambda frames, i, palette: png_bytes(
        frames[i].quantize(palette=palette, dither=Image.Dither.NONE))),
    "jpeg-444": (".jpg", lambda frames, i, _: pillow_jpeg(frames[i], subsampling=0)),
    "jpeg-422": (".jpg", lambda frames, i, _: pillow_jpeg(frames[i], subsampling=1)),
    "jpeg-420": (".jpg", lambda frames, i, _: pillow_jpeg(frames[i], subsampling=2)),
    "jpeg-440": (".jpg", lambda frames, i, _: cjpeg(frames[i], "1x2")),
    "jpeg-411": (".jpg", lambda frames, i, _: cjpeg(frames[i], "4x1")),
    "jpeg-grey": (".jpg", lambda frames, i, _: pillow_jpeg(frames[i].convert("L"))),
    "jpeg-progressive": (".jpg", lambda frames, i, _: pillow_jpeg(frames[i], subsampling=2, progressive=True)),
    "jpeg-cmyk": (".jpg", lambda frames, i, _: pillow_jpeg(to_cmyk(frames[i]))),
}


def read_frames(sample, count):
    with zipfile.ZipFile(sample) as z:
        names = [i.filename for i in z.infolist() if not i.is_dir()][:count]
        return [Image.open(io.BytesIO(z.read(n))).convert("RGB") for n in names]


def write_archive(path, extension, entries):
    part = path + ".part"
    with zipfile.ZipFile(part, "w", compression=zipfile.ZIP_STORED, allowZip64=False) as z:
        for index, data in enumerate(entries):
            info = zipfile.ZipInfo("%06d%s" % (index, extension), date_time=ENTRY_TIME)
            info.compress_type = zipfile.ZIP_STORED
            info.create_system = 3
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.replace(part, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=30, help="frames per archive (30)")
    parser.add_argument("sample")
    parser.add_argument("out_dir")
    parser.add_argument("kinds", nargs="*", metavar="KIND", help=", ".join(KINDS))
    args = parser.parse_args()
    unknown = [k for k in args.kinds if k not in KINDS]
    if unknown:
        parser.error("unknown kind %s (known: %s)" % (", ".join(unknown), ", ".join(KINDS)))
    frames = read_frames(args.sample, args.frames)
    if not frames:
        sys.exit("make_archives.py: %s holds no entry" % args.sample)
    palette = shared_palette(frames)
    os.makedirs(args.out_dir, exist_ok=True)
    for kind in args.kinds or KINDS:
        extension, encode = KINDS[kind]
        path = os.path.join(args.out_dir, kind + ".zip")
        write_archive(path, extension, (encode(frames, i, palette) for i in range(len(frames))))
        print(path)


if __name__ == "__main__":
    main()
