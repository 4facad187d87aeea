#!/usr/bin/python3
"""Whole-run benchmark of the converter against the bare work and other tools.

Run through bench/run_bench.sh (which builds the binaries); see bench/README.md.

For each archive, every tool runs once unmeasured (warm-up, and a failing tool
is reported then and left out), then once a round, interleaved, the order
rotated each round. Wall time is measured around the child, CPU time and peak
RSS come from the child's rusage (wait4). Medians over the rounds are printed;
the ratio to a bare work is the median of the per-round ratios.

The bare work is the archive's yardstick: bare_work_jpeg for JPEG entries,
bare_work_png for PNG ones (--yardstick picks one for every archive), linked
with libdeflate.a; its _shared twin, linked with the shared libdeflate, is the
second yardstick.
"""

import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

PRODUCT_ARCHIVE = "119477424_ugoira600x600.zip"
PRODUCT_OUTPUT = "out.apng"
MIB = 1 << 20
GNU_TIME = "/usr/bin/time"

PILLOW_SCRIPT = """
import os, sys
from PIL import Image
frames_dir, out = sys.argv[1], sys.argv[2]
images = [Image.open(os.path.join(frames_dir, n)) for n in sorted(os.listdir(frames_dir))]
images[0].save(out, format="PNG", save_all=True, append_images=images[1:], duration=1000, loop=0)
"""

TOOL_KEYS = ("product", "baseline", "bare_work", "bare_work_shared", "ffmpeg_same", "ffmpeg", "pillow")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# ffmpeg's pixel format for the converter's output kind, by PNG colour type and depth.
PNG_PIX_FMT = {(0, 8): "gray", (0, 16): "gray16be", (2, 8): "rgb24", (2, 16): "rgb48be", (3, 8): "pal8",
               (4, 8): "rgba", (4, 16): "rgba64be", (6, 8): "rgba", (6, 16): "rgba64be"}


class Tool:
    def __init__(self, key, label, argv, cwd, output):
        self.key, self.label, self.argv, self.cwd, self.output = key, label, argv, cwd, output
        self.runs = []  # (wall_s, cpu_s, max_rss_bytes, output_bytes)
        self.failure = None
        self.last_stdout = ""


def run_once(tool, scratch):
    """Runs the tool under GNU time; returns (wall, cpu, rss, stdout) or sets tool.failure.

    The peak RSS is GNU time's %M: a child's ru_maxrss keeps the high-water mark
    of the process it was forked from, so Python's own size would show through
    wait4 directly. CPU time is the rusage of GNU time's process, which includes
    the tool it waited for."""
    if tool.output and os.path.exists(tool.output):
        os.remove(tool.output)
    out_path = os.path.join(scratch, "stdout")
    err_path = os.path.join(scratch, "stderr")
    rss_path = os.path.join(scratch, "max_rss_kib")
    argv = [GNU_TIME, "-f", "%M", "-o", rss_path] + tool.argv
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=tool.cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    with open(out_path, "rb") as f:
        stdout = f.read().decode("utf-8", "replace")
    if child.returncode != 0:
        with open(err_path, "rb") as f:
            lines = [l for l in f.read().decode("utf-8", "replace").splitlines() if l.strip()]
        tool.failure = "FAILED (exit %d): %s" % (child.returncode, lines[0].strip() if lines else "no message")
        return None
    with open(rss_path) as f:
        max_rss_kib = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, max_rss_kib * 1024, stdout


def output_bytes(tool, stdout):
    if tool.key.startswith("bare_work"):
        return int(parse_figures(stdout)["compressed_bytes"])
    return os.path.getsize(tool.output)


def parse_figures(stdout):
    return dict(field.split("=", 1) for field in stdout.split())


def extract_frames(archive, frames_dir):
    """The entries in archive order as 000000.EXT, ...; returns the pattern for
    ffmpeg, the entry count and the first entry's bytes."""
    first = b""
    with zipfile.ZipFile(archive) as z:
        infos = [i for i in z.infolist() if not i.is_dir()]
        extension = os.path.splitext(infos[0].filename)[1].lower() if infos else ".jpg"
        for index, info in enumerate(infos):
            data = z.read(info)
            first = first or data
            with open(os.path.join(frames_dir, "%06d%s" % (index, extension)), "wb") as dst:
                dst.write(data)
    return os.path.join(frames_dir, "%06d" + extension), len(infos), first


def jpeg_components(data):
    """The component count of a JPEG's frame header, or None."""
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            at += 1
            continue
        marker = data[at + 1]
        if marker in (0xD8, 0x01, 0xFF) or 0xD0 <= marker <= 0xD7:
            at += 1 if marker == 0xFF else 2
            continue
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return data[at + 9] if at + 9 < len(data) else None
        at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
    return None


def same_job_pix_fmt(first):
    """ffmpeg's pixel format for the kind the converter writes the archive in,
    judged from the first entry as the converter judges it (near enough for
    the pictures the benchmarks make)."""
    if first.startswith(PNG_SIGNATURE) and len(first) >= 26:
        return PNG_PIX_FMT.get((first[25], first[24]), "rgba")
    return "gray" if jpeg_components(first) == 1 else "rgb48be"


def make_tools(args, archive, work, wanted):
    product_dir = os.path.join(work, "product")
    frames_dir = os.path.join(work, "frames")
    for folder in (product_dir, frames_dir):
        os.makedirs(folder)
    shutil.copyfile(archive, os.path.join(product_dir, PRODUCT_ARCHIVE))
    pattern, entry_count, first = extract_frames(archive, frames_dir)
    yardstick = args.yardstick if args.yardstick != "auto" else "png" if first.startswith(PNG_SIGNATURE) else "jpeg"
    bare_work = os.path.join(args.bare_work_dir, "bare_work_" + yardstick)
    bare_what = "libjpeg-turbo" if yardstick == "jpeg" else "one-call inflate"
    pix_fmt = same_job_pix_fmt(first)
    ffmpeg_in = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                 "-framerate", "1", "-start_number", "0", "-i", pattern]
    candidates = [
        Tool("product", "zip2apng (product)", [args.product], product_dir,
             os.path.join(product_dir, PRODUCT_OUTPUT)),
        Tool("bare_work", "bare work %s (%s + libdeflate.a)" % (yardstick, bare_what),
             [bare_work, os.path.join(product_dir, PRODUCT_ARCHIVE)], work, None),
        Tool("bare_work_shared", "bare work %s (%s + libdeflate.so)" % (yardstick, bare_what),
             [bare_work + "_shared", os.path.join(product_dir, PRODUCT_ARCHIVE)], work, None),
        Tool("ffmpeg_same", "ffmpeg %s -pred none" % pix_fmt, ffmpeg_in + [
            "-pix_fmt", pix_fmt, "-pred", "none", "-plays", "0", "-f", "apng", "ffmpeg_same.apng"],
            work, os.path.join(work, "ffmpeg_same.apng")),
        Tool("ffmpeg", "ffmpeg defaults (8-bit)", ffmpeg_in + ["-plays", "0", "-f", "apng", "ffmpeg8.apng"],
             work, os.path.join(work, "ffmpeg8.apng")),
        Tool("pillow", "Pillow APNG (8-bit)", [args.python, "-c", PILLOW_SCRIPT, frames_dir, "pillow.png"],
             work, os.path.join(work, "pillow.png")),
    ]
    if "baseline" in wanted:
        for index, (name, binary) in enumerate(args.baselines):
            folder = os.path.join(work, "baseline%d" % index)
            os.makedirs(folder)
            os.symlink(os.path.join(product_dir, PRODUCT_ARCHIVE), os.path.join(folder, PRODUCT_ARCHIVE))
            candidates.insert(1 + index, Tool("baseline:" + name, "zip2apng (%s)" % name, [binary], folder,
                                              os.path.join(folder, PRODUCT_OUTPUT)))
    tools = [t for t in candidates if t.key in wanted or t.key.startswith("baseline:")]
    for tool in tools:
        if tool.key.startswith("ffmpeg") and not shutil.which("ffmpeg"):
            tool.failure = "not run: ffmpeg is not installed"
        if tool.key == "pillow" and subprocess.run([args.python, "-c", "import PIL"],
                                                   capture_output=True).returncode != 0:
            tool.failure = "not run: Pillow is not installed for %s (apt-get install python3-pil)" % args.python
    return tools, entry_count


def measure(tools, rounds, scratch):
    for tool in tools:
        if not tool.failure:
            run_once(tool, scratch)
    live = [t for t in tools if not t.failure]
    for r in range(rounds):
        shift = r % len(live) if live else 0
        for tool in live[shift:] + live[:shift]:
            if tool.failure:
                continue
            result = run_once(tool, scratch)
            if result is None:
                continue
            wall, cpu, rss, stdout = result
            tool.last_stdout = stdout
            tool.runs.append((wall, cpu, rss, output_bytes(tool, stdout)))
        sys.stderr.write("  round %d/%d done\n" % (r + 1, rounds))


def median(values):
    return statistics.median(values) if values else float("nan")


def per_round_ratio(tool, bare, field=0):
    """Median over the rounds of tool / a bare work, of wall (field 0) or CPU (1) time."""
    if not tool or not bare or bare.failure or tool.failure or len(tool.runs) != len(bare.runs):
        return None
    return median([t[field] / b[field] for t, b in zip(tool.runs, bare.runs)])


def ratio_text(ratio):
    return "-" if ratio is None else "%.2f" % ratio


def print_table(tools, bare, bare_shared):
    header = ("tool", "wall s", "CPU s", "peak RSS MiB", "output bytes", "wall / bare", "CPU / bare",
              "wall / bare .so")
    rows = []
    for tool in tools:
        if tool.failure:
            rows.append((tool.label, tool.failure, "", "", "", "", "", ""))
            continue
        rows.append((tool.label,
                     "%.3f" % median([r[0] for r in tool.runs]),
                     "%.3f" % median([r[1] for r in tool.runs]),
                     "%.1f" % (median([r[2] for r in tool.runs]) / MIB),
                     "{:,}".format(tool.runs[-1][3]),
                     ratio_text(per_round_ratio(tool, bare)),
                     ratio_text(per_round_ratio(tool, bare, 1)),
                     ratio_text(per_round_ratio(tool, bare_shared))))
    widths = [len(h) for h in header]
    widths[0] = max([widths[0]] + [len(r[0]) for r in rows])
    for row in rows:
        if row[2]:
            widths = [max(w, len(c)) for w, c in zip(widths, row)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        if not row[2]:  # a tool that failed or was not run: its reason spans the row
            print("| %s | %s |" % (row[0].ljust(widths[0]), row[1]))
        else:
            print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")


def png_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    chunks, offset = [], 8
    while offset + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        chunks.append((kind, length))
        offset += 12 + length
    return chunks


def decoded_frames(path):
    """(frames, width, height) of an APNG as ffprobe decodes it, else as Pillow does."""
    if shutil.which("ffprobe"):
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                "-show_entries", "stream=width,height,nb_read_frames", "-of", "default=nw=1",
                                path], capture_output=True, text=True)
        if probe.returncode != 0:
            return None, probe.stderr.strip()
        fields = dict(l.split("=", 1) for l in probe.stdout.split())
        return (int(fields["nb_read_frames"]), int(fields["width"]), int(fields["height"])), "ffprobe"
    from PIL import Image
    with Image.open(path) as image:
        return (getattr(image, "n_frames", 1), image.width, image.height), "Pillow"


def check_product(product, bare, entry_count):
    """Prints whether the product's output decodes to the expected frames and size,
    holds the bare work's compressed bytes, and fits the peak-RSS budget."""
    if product is None or product.failure or not product.runs:
        if product is not None:
            print("product check: skipped, the product did not run to the end")
        return
    figures = parse_figures(bare.last_stdout) if bare and not bare.failure and bare.runs else None
    got, how = decoded_frames(product.output)
    if got is None:
        print("product check: FAILED, out.apng does not decode: %s" % how)
        return
    expected = (entry_count,) + ((int(figures["width"]), int(figures["height"])) if figures else got[1:])
    verdict = "ok" if got == expected else "MISMATCH, expected %d frames of %dx%d" % expected
    print("product check (%s): %d frames of %dx%d decoded: %s" % ((how,) + got + (verdict,)))
    if not figures:
        return
    chunks = png_chunks(product.output) or []
    data_bytes = sum(n for k, n in chunks if k == b"IDAT") + sum(n - 4 for k, n in chunks if k == b"fdAT")
    bare_bytes = int(figures["compressed_bytes"])
    print("compressed image data: product {:,} bytes, bare work {:,} bytes: {}".format(
        data_bytes, bare_bytes, "identical size" if data_bytes == bare_bytes else "DIFFERENT"))
    pictures, rows = int(figures["picture_bytes"]), int(figures["frame_row_bytes"])
    budget = pictures + 3 * rows + 16 * MIB
    peak = max(r[2] for r in product.runs)
    print("product peak RSS (max of runs) %.1f MiB; budget %.1f MiB = pictures %.1f + 3 x frame rows %.1f + 16: %s"
          % (peak / MIB, budget / MIB, pictures / MIB, rows / MIB, "within" if peak <= budget else "OVER"))


def compare_outputs(product, baselines):
    """Prints whether each baseline converter wrote the same out.apng as the product."""
    if not product or product.failure or not product.runs:
        return
    for baseline in baselines:
        if baseline.failure or not baseline.runs:
            continue
        with open(product.output, "rb") as a, open(baseline.output, "rb") as b:
            same = a.read() == b.read()
        print("product and %s out.apng: %s" % (baseline.key[len("baseline:"):],
                                                "byte-identical" if same else "DIFFERENT"))


def print_bare_split(bare):
    if bare is None or bare.failure or not bare.runs:
        return
    figures = parse_figures(bare.last_stdout)
    parts = {k: float(figures[k + "_s"]) for k in ("decode", "convert", "compress")}
    total = sum(parts.values())
    inflate = " (inflate %.3f s)" % float(figures["inflate_s"]) if "inflate_s" in figures else ""
    print("bare work split (last run): " + ", ".join(
        "%s %.3f s (%.0f%%)%s" % (k, v, 100 * v / total, inflate if k == "decode" else "")
        for k, v in parts.items()))


def bench_archive(args, archive, wanted):
    work = tempfile.mkdtemp(prefix="zip2apng-bench-")
    try:
        tools, entry_count = make_tools(args, archive, work, wanted)
        measure(tools, args.rounds, work)
        by_key = {t.key: t for t in tools}
        bare = by_key.get("bare_work")
        print()
        print("## %s: %d entries, %d rounds" % (archive, entry_count, args.rounds))
        print()
        print_table(tools, bare, by_key.get("bare_work_shared"))
        print()
        check_product(by_key.get("product"), bare, entry_count)
        compare_outputs(by_key.get("product"), [t for t in tools if t.key.startswith("baseline:")])
        print_bare_split(bare)
        return tools, entry_count
    finally:
        shutil.rmtree(work, ignore_errors=True)


def print_summary(results):
    """One row per archive: the product (and the baselines) against both yardsticks."""
    names = [t.key[len("baseline:"):] for t in results[0][1] if t.key.startswith("baseline:")]
    print()
    print("## Summary (medians of per-round ratios; ns per output pixel = wall / (frames x width x height))")
    print()
    print("| archive | frames | size | product s | bare s | product / bare | CPU product / bare "
          "| product / bare .so | %sbare .so / bare | product ns/px | bare ns/px "
          "| product RSS MiB | budget MiB |" % "".join("%s / bare | " % n for n in names))
    print("|---" * (13 + len(names)) + "|")
    for archive, tools, entry_count in results:
        by_key = {t.key: t for t in tools}
        product, bare = by_key.get("product"), by_key.get("bare_work")
        bare_shared = by_key.get("bare_work_shared")
        if not bare or bare.failure or not bare.runs:
            print("| %s | %d | | | bare work failed |%s" % (os.path.basename(archive), entry_count,
                                                            " |" * (9 + len(names))))
            continue
        figures = parse_figures(bare.last_stdout)
        pixels = int(figures["frames"]) * int(figures["width"]) * int(figures["height"])
        budget = int(figures["picture_bytes"]) + 3 * int(figures["frame_row_bytes"]) + 16 * MIB
        bare_wall = median([r[0] for r in bare.runs])
        if product and not product.failure and product.runs:
            wall = median([r[0] for r in product.runs])
            cells = ("%.3f" % wall, ratio_text(per_round_ratio(product, bare)),
                     ratio_text(per_round_ratio(product, bare, 1)), ratio_text(per_round_ratio(product, bare_shared)),
                     "%.1f" % (wall * 1e9 / pixels), "%.1f" % (max(r[2] for r in product.runs) / MIB))
        else:
            cells = (product.failure if product else "not run", "-", "-", "-", "-", "-")
        baseline_cells = "".join("%s | " % ratio_text(per_round_ratio(by_key.get("baseline:" + n), bare))
                                 for n in names)
        print("| %s | %s | %sx%s | %s | %.3f | %s | %s | %s | %s%s | %s | %.1f | %s | %.1f |" % (
            os.path.basename(archive), figures["frames"], figures["width"], figures["height"], cells[0],
            bare_wall, cells[1], cells[2], cells[3], baseline_cells, ratio_text(per_round_ratio(bare_shared, bare)),
            cells[4], bare_wall * 1e9 / pixels, cells[5], budget / MIB))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--product", required=True, help="the zip2apng binary")
    parser.add_argument("--bare-work-dir", required=True,
                        help="the folder of bare_work_jpeg, bare_work_png and their _shared twins")
    parser.add_argument("--yardstick", choices=("auto", "jpeg", "png"), default="auto",
                        help="the bare work for every archive (default: by the first entry's signature)")
    parser.add_argument("--baseline", action="append", default=[], metavar="[NAME=]BINARY",
                        help="another zip2apng binary measured beside the product (repeatable)")
    parser.add_argument("--rounds", type=int, default=5, help="measured rounds (default 5)")
    parser.add_argument("--tools", default=",".join(TOOL_KEYS),
                        help="comma-separated subset of: " + ", ".join(TOOL_KEYS))
    parser.add_argument("--python", default=sys.executable, help="the Python with Pillow for the Pillow row")
    parser.add_argument("archives", nargs="+")
    args = parser.parse_args()
    # A terminated run still removes its scratch folder (the finally blocks run).
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("whole_run.py: GNU time is needed at %s (apt-get install time)" % GNU_TIME)
    wanted = set(args.tools.split(",")) | ({"baseline"} if args.baseline else set())
    args.baselines = []
    for index, given in enumerate(args.baseline):
        name, binary = given.split("=", 1) if "=" in given else ("baseline%s" % (index + 1 if index else ""), given)
        args.baselines.append((name, os.path.abspath(binary)))
    unknown = wanted - set(TOOL_KEYS)
    if unknown or args.rounds < 1:
        parser.error("unknown tools %s" % sorted(unknown) if unknown else "--rounds must be at least 1")
    args.product, args.bare_work_dir = os.path.abspath(args.product), os.path.abspath(args.bare_work_dir)
    results = []
    for archive in args.archives:
        tools, entry_count = bench_archive(args, os.path.abspath(archive), wanted)
        results.append((archive, tools, entry_count))
    if len(results) > 1:
        print_summary(results)


if __name__ == "__main__":
    main()
