#!/usr/bin/python3
"""Makes frames2apng's test inputs and reads its outputs back with Pillow and ffprobe.

  frames_tool.py make OUT LAYOUT ITEM...
    LAYOUT: stored, deflated, descriptor (deflated, sizes in data descriptors),
    zip64 (deflated by Info-ZIP zip, ZIP64 records) or folder. ITEM: NAME:KIND, a 32x24 frame
    whose colours follow its position (KIND: rgb, rgba, grey, grey16 as PNG;
    jpeg, jpeggrey as JPEG), or NAME=TEXT, an entry holding TEXT, or one of
    bomb:NAME (a deflated entry declaring 100 bytes that inflates to 64 MiB),
    cut:NAME (the first half of a PNG frame),
    name:NAME (a tiny entry of that exact name).
  frames_tool.py check APNG SOURCE NAME...
    Prints n_frames, loop, durations (Pillow, in ms), ffprobe's durations (ms,
    or "none" without ffprobe) and diffs: for each output frame the largest
    difference of an RGBA sample from the frame NAME of SOURCE (an archive or
    folder) as Pillow decodes it.
  frames_tool.py compare DIR SOURCE NAME...
    Prints diffs as check does, for the straight 8-bit RGBA frames
    DIR/frame0.rgba, DIR/frame1.rgba, ... that another decoder wrote.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

from PIL import Image

SIZE = (32, 24)


def picture(kind, index):
    width, height = SIZE
    if kind in ("grey", "grey16", "jpeggrey"):
        image = Image.new("L", SIZE)
        image.putdata([(x * 7 + y * 3 + index * 40) % 256 for y in range(height) for x in range(width)])
        if kind == "grey16":
            return grey16_png([v * 256 + 5 for v in image.getdata()])
    else:
        image = Image.new("RGBA", SIZE)
        image.putdata([((x * 8 + index * 50) % 256, (y * 10) % 256, (index * 90) % 256,
                        (x * y + 30) % 256 if kind == "rgba" else 255)
                       for y in range(height) for x in range(width)])
        if kind != "rgba":
            image = image.convert("RGB")
    out = io.BytesIO()
    image.save(out, "JPEG" if kind.startswith("jpeg") else "PNG", quality=95, subsampling=0)
    return out.getvalue()


def grey16_png(samples):
    """A 16-bit greyscale PNG, which Pillow does not write."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data))
    width, height = SIZE
    rows = b"".join(b"\0" + b"".join(struct.pack(">H", v) for v in samples[y * width:(y + 1) * width])
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def items(descriptions):
    """(name, bytes, bomb) for every ITEM."""
    frame = 0
    for description in descriptions:
        if description.startswith("bomb:"):
            yield description[5:], bytes(64 << 20), True
        elif description.startswith("cut:"):
            whole = picture("rgb", frame)
            yield description[4:], whole[:len(whole) // 2], False
        elif description.startswith("name:"):
            yield description[5:], b"x", False
        elif "=" in description:
            name, text = description.split("=", 1)
            yield name, text.encode(), False
        else:
            name, kind = description.rsplit(":", 1)
            yield name, picture(kind, frame), False
            frame += 1


class Unseekable(io.RawIOBase):
    """A file that cannot seek, so that zipfile writes data descriptors."""

    def __init__(self, file):
        self.file = file

    def writable(self):
        return True

    def write(self, data):
        return self.file.write(data)


def make(out, layout, descriptions):
    if layout == "folder":
        os.makedirs(out, exist_ok=True)
        for name, data, _ in items(descriptions):
            Path(out, name).write_bytes(data)
        return
    if layout == "zip64":
        # Info-ZIP's zip writes ZIP64 records in both headers and the end record when asked to.
        folder = out + ".d"
        make(folder, "folder", descriptions)
        names = [name for name, _, _ in items(descriptions)]
        subprocess.run(["zip", "-q", "-X", "-fz", os.path.abspath(out)] + names, cwd=folder, check=True)
        shutil.rmtree(folder)
        return
    method = zipfile.ZIP_STORED if layout == "stored" else zipfile.ZIP_DEFLATED
    with open(out, "wb") as raw:
        target = Unseekable(raw) if layout == "descriptor" else raw
        with zipfile.ZipFile(target, "w", method) as archive:
            bombs = []
            for name, data, bomb in items(descriptions):
                info = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED if bomb else method
                with archive.open(info, "w") as entry:
                    entry.write(data)
                if bomb:
                    bombs.append(info)
            for info in bombs:
                info.file_size = 100  # the central directory's declared size
    for info in bombs:
        # The local header's uncompressed size too, at offset 22.
        with open(out, "r+b") as raw:
            raw.seek(info.header_offset + 22)
            raw.write(struct.pack("<I", 100))


def source_frame(source, name):
    if os.path.isdir(source):
        data = Path(source, name).read_bytes()
    else:
        with zipfile.ZipFile(source) as archive:
            data = archive.read(name)
    return Image.open(io.BytesIO(data))


def rgba8(image):
    if image.mode in ("I;16", "I;16B", "I"):
        # The high byte of each sample, as an 8-bit stream keeps it.
        image = Image.frombytes("L", image.size, image.tobytes("raw", "I;16B")[0::2])
    return image.convert("RGBA").tobytes()


def largest_difference(got, want):
    return str(max(abs(a - b) for a, b in zip(got, want)) if len(got) == len(want) else "size")


def check(apng, source, names):
    diffs = []
    with Image.open(apng) as image:
        durations = []
        for index in range(image.n_frames):
            image.seek(index)
            durations.append(str(int(image.info.get("duration"))))
            if index < len(names):
                diffs.append(largest_difference(rgba8(image), rgba8(source_frame(source, names[index]))))
        print(f"n_frames={image.n_frames}")
        print(f"loop={image.info.get('loop')}")
        print("durations=" + ",".join(durations))
    probe = "none"
    if shutil.which("ffprobe"):
        lines = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=duration_time",
                                "-of", "csv=p=0", apng], capture_output=True, text=True,
                               check=True).stdout.split()
        probe = ",".join(str(round(float(line) * 1000)) for line in lines)
    print(f"ffprobe={probe}")
    print("diffs=" + ",".join(diffs))


def compare(folder, source, names):
    diffs = []
    for index, name in enumerate(names):
        path = Path(folder, f"frame{index}.rgba")
        got = path.read_bytes() if path.exists() else b""
        diffs.append(largest_difference(got, rgba8(source_frame(source, name))))
    print("diffs=" + ",".join(diffs))


def main():
    commands = {"make": lambda: make(sys.argv[2], sys.argv[3], sys.argv[4:]),
                "check": lambda: check(sys.argv[2], sys.argv[3], sys.argv[4:]),
                "compare": lambda: compare(sys.argv[2], sys.argv[3], sys.argv[4:])}
    commands[sys.argv[1]]()


if __name__ == "__main__":
    sys.exit(main())
