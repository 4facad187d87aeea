#!/usr/bin/python3
"""Whole-run cost of hostile inputs: time and peak memory per input byte.

Each case is a one-entry archive made here, byte for byte the same every run,
whose cost could grow with what it declares rather than with its bytes:
progressive JPEG floods of scans that are nothing but end-of-band runs, JPEG
pictures that declare far more blocks than their data codes, APNG frames of
zeros that inflate a thousandfold, and flat pictures at the size limits. Every
named converter binary runs each case in a scratch folder, once unmeasured and
then ROUNDS times interleaved; the table gives the median wall time, the time
per input byte, the peak RSS and the outcome (exit status and the first line of
standard error).

Usage: hostile_costs.py [--rounds N] [--timeout S] [--cases A,B,...] NAME=BINARY...
  e.g. hostile_costs.py before=/tmp/zip2apng-main after=build/zip2apng
Needs only Debian's python3.
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

ARCHIVE = "119477424_ugoira600x600.zip"


class Bits:
    """Entropy-coded JPEG bits, most significant first, with 0xFF bytes stuffed."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value, bits):
        self.acc = (self.acc << bits) | value
        self.count += bits
        while self.count >= 8:
            self.count -= 8
            byte = (self.acc >> self.count) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
        self.acc &= (1 << self.count) - 1

    def finish(self):
        if self.count:
            self.put((1 << (8 - self.count)) - 1, 8 - self.count)  # pad with 1-bits
        return bytes(self.out)


def segment(code, body):
    return bytes([0xFF, code]) + struct.pack(">H", len(body) + 2) + body


def dht(table_class, counts, symbols):
    return segment(0xC4, bytes([table_class << 4]) + bytes(counts) + bytes(symbols))


# One DC code "0" for difference 0; AC end-of-band runs: EOB14 "0" and EOB0 to
# EOB13 in five bits each; a baseline AC table of one code "0" for EOB.
DC_ONE_CODE = dht(0, [1] + [0] * 15, [0x00])
AC_EOB_RUNS = dht(1, [1, 0, 0, 0, 14] + [0] * 11, [0xE0] + [r << 4 for r in range(14)])
AC_EOB_ONLY = dht(1, [1] + [0] * 15, [0x00])
DQT = segment(0xDB, bytes([0]) + bytes([1] * 64))


def sof(code, width, height):
    return segment(code, bytes([8]) + struct.pack(">HH", height, width) + bytes([1, 1, 0x11, 0]))


def sos(ss, se, ahal):
    return segment(0xDA, bytes([1, 1, 0x00, ss, se, ahal]))


def eob_runs(blocks):
    """An AC scan's data: end-of-band runs over `blocks` blocks, 32767 at most a code."""
    bits = Bits()
    while blocks > 0:
        run = min(blocks, 32767)
        r = run.bit_length() - 1
        if r == 14:
            bits.put(0, 1)
        else:
            bits.put(16 + r, 5)
        bits.put(run - (1 << r), r)
        blocks -= run
    return bits.finish()


def blocks_of(side):
    return ((side + 7) // 8) ** 2


def progressive_flood(side, scans, refine, dc_scan=True):
    """A flat grey progressive picture: its DC scan (1 bit a block), then `scans`
    AC scans of end-of-band runs: first scans, or a first scan at half precision
    and refinements."""
    blocks = blocks_of(side)
    out = b"\xff\xd8" + DQT + sof(0xC2, side, side) + DC_ONE_CODE + AC_EOB_RUNS
    if dc_scan:
        out += sos(0, 0, 0x00) + b"\x00" * ((blocks + 7) // 8)
    runs = eob_runs(blocks)
    if refine:
        out += sos(1, 63, 0x01) + runs
        scans -= 1
    for _ in range(scans):
        out += sos(1, 63, 0x10 if refine else 0x00) + runs
    return out + b"\xff\xd9"


def marked_refinement_flood(side, scans):
    """The refinements' worst case: every block gets an AC coefficient (position
    63, 2 bits a block), then `scans` refinement scans of positions 1 to 62,
    all end-of-band runs, each of which still visits every block."""
    blocks = blocks_of(side)
    coefficient_table = dht(1, [1] + [0] * 15, [0x01])  # AC table 0: a coefficient, no zeros before
    out = b"\xff\xd8" + DQT + sof(0xC2, side, side) + DC_ONE_CODE + coefficient_table
    out += sos(0, 0, 0x00) + b"\x00" * ((blocks + 7) // 8)
    out += segment(0xDA, bytes([1, 1, 0x00, 63, 63, 0x01])) + b"\x55" * (blocks // 4)
    out += AC_EOB_RUNS
    runs = eob_runs(blocks)
    for _ in range(scans):
        out += segment(0xDA, bytes([1, 1, 0x00, 1, 62, 0x10])) + runs
    return out + b"\xff\xd9"


def baseline_flat(side):
    """A flat grey baseline picture: 2 bits a block."""
    blocks = blocks_of(side)
    return (b"\xff\xd8" + DQT + sof(0xC0, side, side) + DC_ONE_CODE + AC_EOB_ONLY
            + sos(0, 63, 0x00) + b"\x00" * ((2 * blocks + 7) // 8) + b"\xff\xd9")


def baseline_short(side):
    """A baseline picture whose scan holds 4 bytes for every block it declares."""
    return (b"\xff\xd8" + DQT + sof(0xC0, side, side) + DC_ONE_CODE + AC_EOB_ONLY
            + sos(0, 63, 0x00) + b"\x00" * 4 + b"\xff\xd9")


def zlib_of_zeros(count):
    """`count` zero bytes as one zlib stream at 2 bits per 258 bytes (see
    tests/support/png_fixtures.cpp for the codes)."""
    bits = []  # (value, width) fields, least significant bit first

    def field(value, width):
        bits.append((value, width, False))

    def code(value, width):
        bits.append((value, width, True))

    field(1, 1); field(2, 2); field(29, 5); field(0, 5); field(14, 4)
    for length in (0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2):
        field(length, 3)
    for run_or_code in ("2", 138, 117, "2", 28, "1", "1"):
        if run_or_code == "2":
            code(3, 2)
        elif run_or_code == "1":
            code(2, 2)
        else:
            code(0, 1); field(run_or_code - 11, 7)
    tail = []
    pairs = 0
    if count > 0:
        code(2, 2)
        pairs, rest = divmod(count - 1, 258)
        tail = [(2, 2, True)] * rest
    # Pack: the header, then `pairs` times the two zero bits, then the tail.
    out = bytearray()
    acc = used = 0

    def push(value, width, huffman):
        nonlocal acc, used
        for i in range(width):
            bit = (value >> (width - 1 - i) if huffman else value >> i) & 1
            acc |= bit << used
            used += 1
            if used == 8:
                out.append(acc)
                acc = used = 0

    for item in bits:
        push(*item)
    zero_bits = 2 * pairs
    while zero_bits and used:
        push(0, 1, False)
        zero_bits -= 1
    out += bytes(zero_bits // 8)
    push(0, zero_bits % 8, False)
    for item in tail + [(3, 2, True)]:
        push(*item)
    if used:
        out.append(acc)
    adler = ((count % 65521) << 16) | 1
    return b"\x78\x01" + bytes(out) + struct.pack(">I", adler)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def apng_zero_frames(side, frames):
    """A 1x1 grey APNG whose `frames` fdAT frames are side x side of zeros."""
    def fctl(sequence, width, height):
        return chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, 1, 1, 0, 0))

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    out += chunk(b"acTL", struct.pack(">II", frames + 1, 0)) + fctl(0, 1, 1)
    out += chunk(b"IDAT", zlib.compress(b"\x00\x00"))
    data = zlib_of_zeros((side + 1) * side)
    sequence = 1
    for _ in range(frames):
        out += fctl(sequence, side, side) + chunk(b"fdAT", struct.pack(">I", sequence + 1) + data)
        sequence += 2
    return out + chunk(b"IEND", b"")


CASES = {
    "prog-4096-ac-10": lambda: progressive_flood(4096, 10, refine=False),
    "prog-4096-ac-100": lambda: progressive_flood(4096, 100, refine=False),
    "prog-4096-ac-999": lambda: progressive_flood(4096, 999, refine=False),
    "prog-4096-refine-10": lambda: progressive_flood(4096, 10, refine=True),
    "prog-4096-refine-100": lambda: progressive_flood(4096, 100, refine=True),
    "prog-4096-refine-999": lambda: progressive_flood(4096, 999, refine=True),
    "prog-4096-refine-4000": lambda: progressive_flood(4096, 4000, refine=True),
    "prog-4096-marked-refine-998": lambda: marked_refinement_flood(4096, 998),
    "prog-16384-refine-10": lambda: progressive_flood(16384, 10, refine=True),
    "prog-16384-refine-100": lambda: progressive_flood(16384, 100, refine=True),
    "prog-16384-refine-999": lambda: progressive_flood(16384, 999, refine=True),
    "prog-32768-no-dc-1-scan": lambda: progressive_flood(32768, 1, refine=False, dc_scan=False),
    "baseline-16384-flat": lambda: baseline_flat(16384),
    "baseline-65535-4-bytes": lambda: baseline_short(65535),
    "apng-4-fdat-16384-zeros": lambda: apng_zero_frames(16384, 4),
}


def run_once(binary, folder, timeout):
    out_path = os.path.join(folder, "out.apng")
    if os.path.exists(out_path):
        os.unlink(out_path)
    start = time.perf_counter()
    child = subprocess.Popen([binary], cwd=folder, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    try:
        _, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        return None, "timed out"
    wall = time.perf_counter() - start
    first = err.decode(errors="replace").split("\n", 1)[0]
    return wall, f"exit {child.returncode}" + (f": {first}" if first else "")


def peak_of(binary, folder, timeout):
    """The peak RSS of one run, measured by GNU time when present."""
    if not os.path.exists("/usr/bin/time"):
        return None
    result = subprocess.run(["/usr/bin/time", "-f", "%M", binary], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
    last = result.stderr.decode(errors="replace").strip().rsplit("\n", 1)[-1]
    return int(last) if last.isdigit() else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("binaries", nargs="+", metavar="NAME=BINARY")
    args = parser.parse_args()
    binaries = [b.split("=", 1) for b in args.binaries]
    cases = args.cases.split(",")

    print("| case | input bytes | " + " | ".join(
        f"{name} s | {name} ns/byte | {name} peak MiB | {name} outcome" for name, _ in binaries) + " |")
    print("|---|---:|" + "---:|---:|---:|---|" * len(binaries))
    with tempfile.TemporaryDirectory() as scratch:
        for case in cases:
            archive = os.path.join(scratch, case + ".zip")
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
                info = zipfile.ZipInfo("frame", date_time=(2020, 1, 1, 0, 0, 0))
                z.writestr(info, CASES[case]())
            size = os.path.getsize(archive)
            folders = {}
            for name, binary in binaries:
                folders[name] = os.path.join(scratch, case + "-" + name)
                os.mkdir(folders[name])
                os.symlink(archive, os.path.join(folders[name], ARCHIVE))
            walls = {name: [] for name, _ in binaries}
            outcomes = {}
            for round_number in range(args.rounds + 1):
                order = binaries[round_number % len(binaries):] + binaries[:round_number % len(binaries)]
                for name, binary in order:
                    wall, outcome = run_once(binary, folders[name], args.timeout)
                    outcomes[name] = outcome
                    if round_number > 0 and wall is not None:
                        walls[name].append(wall)
            cells = [case, str(size)]
            for name, binary in binaries:
                if not walls[name]:
                    cells += ["-", "-", "-", outcomes[name]]
                    continue
                median = statistics.median(walls[name])
                peak = peak_of(binary, folders[name], args.timeout)
                cells += [f"{median:.3f}", f"{median * 1e9 / size:.0f}",
                          "-" if peak is None else f"{peak / 1024:.0f}", outcomes[name]]
            print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
