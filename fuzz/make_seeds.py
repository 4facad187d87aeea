#!/usr/bin/python3
"""Builds the seed corpora of the fuzz targets in OUT_DIR/<target>/.

Sources: the project's demo archive, every input kept in fuzz/regressions/,
and the shared image corpus, read in place ($ZIP2APNG_CORPUS, else
../shared/corpus beside the project's root). Nothing is written into the
project. Seeds are kept small (see MAX_SEED_BYTES) so that libFuzzer's default
input length stays short and every run is fast.

Usage: make_seeds.py OUT_DIR
"""
import hashlib
import io
import os
import random
import re
import shutil
import struct
import sys
import zipfile
import zlib
from pathlib import Path

PROJECT = Path(__file__).resolve().parent.parent
# The targets, as fuzz/targets.cmake lists them.
TARGETS = re.search(r"set\(ZIP2APNG_FUZZ_TARGETS([^)]*)\)",
                    (PROJECT / "fuzz" / "targets.cmake").read_text()).group(1).split()
MAX_SEED_BYTES = 64 * 1024
SMALL_IMAGE_BYTES = 6 * 1024


def corpus_dir():
    env = os.environ.get("ZIP2APNG_CORPUS")
    path = Path(env) if env else PROJECT.parent / "shared" / "corpus"
    return path if path.is_dir() else None


def stored_zip(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return out.getvalue()


def local_entry(name, data, declared_size=None, extra=b""):
    size = len(data) if declared_size is None else declared_size
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0, zlib.crc32(data), size, size,
                         len(name), len(extra))
    return header + name + extra + data


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def tiny_png(width=1, height=1, fctl_size=None):
    """A 1x1 grey PNG; with fctl_size an fcTL before IDAT declares that size."""
    body = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    if fctl_size:
        body += png_chunk(b"acTL", struct.pack(">II", 1, 0))
        body += png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", 0, fctl_size[0], fctl_size[1], 0, 0, 1, 1, 0, 0))
    return body + png_chunk(b"IDAT", zlib.compress(b"\x00\x80")) + png_chunk(b"IEND", b"")


def inflate_seed(stream, size):
    """An input of the inflate target: the inflated size (2 bytes, big-endian), then the stream."""
    return struct.pack(">H", size) + stream


def inflate_seeds_of_png(png):
    """The joined IDAT data of a PNG whose rows inflate to at most 65535 bytes."""
    stream, at = b"", 8
    while at + 12 <= len(png):
        (length,) = struct.unpack(">I", png[at:at + 4])
        if png[at + 4:at + 8] == b"IDAT":
            stream += png[at + 8:at + 8 + length]
        at += 12 + length
    try:
        size = len(zlib.decompress(stream))
    except zlib.error:
        return []
    return [inflate_seed(stream, size)] if size <= 0xFFFF else []


def made_inflate_seeds():
    """Small streams of every strategy and a few levels and windows."""
    rng = random.Random(11)
    texts = [b"", b"a", bytes(300), bytes(rng.randrange(256) for _ in range(400)),
             b"the window of thirty-two kibibytes holds matches " * 40,
             bytes(rng.choice(b"\x00\x01\x40\x80") for _ in range(3000))]
    strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
    seeds = []
    for data in texts:
        for level in (0, 1, 6, 9):
            for strategy in strategies:
                for wbits in (15, 9):
                    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
                    seeds.append(inflate_seed(c.compress(data) + c.flush(), len(data)))
    return seeds


def huge_jpeg():
    """A baseline grey JPEG header declaring 65535x65535 over a few bytes of data."""
    dqt = b"\xff\xdb\x00\x43\x00" + bytes([1] * 64)
    sof = b"\xff\xc0\x00\x0b\x08\xff\xff\xff\xff\x01\x01\x11\x00"
    dht = b"\xff\xc4\x00\x14\x00" + bytes([1] + [0] * 15) + b"\x00"
    dht += b"\xff\xc4\x00\x14\x10" + bytes([1] + [0] * 15) + b"\x00"
    sos = b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00"
    return b"\xff\xd8" + dqt + sof + dht + sos + b"\x00\x00\x00\x00"


class Seeds:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.counts = {t: 0 for t in TARGETS}

    def add(self, target, data):
        if len(data) > MAX_SEED_BYTES:
            return
        name = hashlib.sha1(data).hexdigest()
        path = self.out_dir / target / name
        if not path.exists():
            path.write_bytes(data)
            self.counts[target] += 1


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = Path(sys.argv[1])
    shutil.rmtree(out_dir, ignore_errors=True)
    for target in TARGETS:
        (out_dir / target).mkdir(parents=True)
    seeds = Seeds(out_dir)

    # Inputs that once found a bug seed their target again.
    for target in TARGETS:
        folder = PROJECT / "fuzz" / "regressions" / target
        if folder.is_dir():
            for path in sorted(folder.iterdir()):
                if path.is_file() and not path.name.startswith("."):
                    seeds.add(target, path.read_bytes())

    jpegs, pngs = [], []
    demo = PROJECT / "demo" / "demo.zip"
    if demo.is_file():
        with zipfile.ZipFile(demo) as archive:
            jpegs += [archive.read(name) for name in archive.namelist()[:2]]
    corpus = corpus_dir()
    if corpus:
        for path in sorted(corpus.rglob("*")):
            if path.suffix.lower() in (".jpg", ".jpeg"):
                jpegs.append(path.read_bytes())
            elif path.suffix.lower() == ".png":
                pngs.append(path.read_bytes())
    else:
        print("make_seeds: shared corpus not found; seeding from the project's own files only", file=sys.stderr)

    # Hand-made hostile sizes: a 4 GiB entry over a few bytes, the largest
    # dimensions over a tiny body, an fcTL of 2^31 x 1.
    hostile_pngs = [tiny_png(), tiny_png(0x7FFFFFFF, 0x7FFFFFFF), tiny_png(fctl_size=(1 << 31, 1))]
    hostile_jpegs = [huge_jpeg()]
    jpegs += hostile_jpegs
    pngs += hostile_pngs

    for data in pngs:
        for seed in inflate_seeds_of_png(data):
            seeds.add("inflate", seed)
    for seed in made_inflate_seeds():
        seeds.add("inflate", seed)

    for data in jpegs:
        seeds.add("jpeg_decoder", data)
    for data in pngs:
        seeds.add("png_decoder", data)

    small = [d for d in jpegs + pngs if len(d) <= SMALL_IMAGE_BYTES]
    rng = random.Random(7)
    archives = [stored_zip([]), stored_zip([("a.png", tiny_png())])]
    for i, data in enumerate(small):
        archives.append(stored_zip([(f"{i:03}.img", data)]))
    for _ in range(40):
        pair = rng.sample(small, 2) if len(small) >= 2 else small
        archives.append(stored_zip([(f"{i}.img", d) for i, d in enumerate(pair)]))
    if jpegs:
        archives.append(stored_zip([("000000.jpg", jpegs[0])]))
    archives.append(local_entry(b"big.jpg", b"\xff\xd8\xff", declared_size=0xFFFFFFFF))
    archives.append(local_entry(b"x.png", tiny_png(), extra=b"\x00" * 300) + local_entry(b"", b""))
    for data in archives:
        seeds.add("zip_reader", data)
        seeds.add("conversion", data)
        seeds.add("frames2apng_input", data)

    # frames2apng's inputs: frame lists alone, and archives (deflated too) that
    # hold one as their animation.json beside the frames it names.
    lists = [b'[{"file": "000000.jpg", "delay": 60}, {"file": "000001.png"}]',
             b'{"frames": [{"file": "a.png", "delay": 65535}]}', b'[]', b'[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]']
    for text in lists:
        seeds.add("frames2apng_input", text)
        for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w", method) as archive:
                archive.writestr("000000.jpg", jpegs[0] if jpegs else b"\xff\xd8")
                archive.writestr("000001.png", tiny_png())
                archive.writestr("animation.json", text)
            seeds.add("frames2apng_input", buffer.getvalue())

    # The writer's input: a mode byte (bit 0: decode the rest as a picture;
    # bits 1-2: frames - 1), the failing write's choice, num_plays, then either
    # the pictures' description bytes or a picture file.
    for frames in range(3):
        for layout in range(9):
            description = bytes([layout, 1 + rng.randrange(16), 1 + rng.randrange(16), rng.randrange(6)])
            body = description + bytes(rng.randrange(256) for _ in range(1500))
            seeds.add("apng_writer", bytes([frames << 1, rng.randrange(256), 0]) + body)
    for data in small:
        seeds.add("apng_writer", bytes([1 | rng.randrange(3) << 1, rng.randrange(256), 0]) + data)

    print("make_seeds: " + ", ".join(f"{t} {n}" for t, n in seeds.counts.items()) + f" in {out_dir}")


if __name__ == "__main__":
    main()
