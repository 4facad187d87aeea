#!/usr/bin/python3
"""The WebAssembly module's speed in headless Chromium, against UPNG.js.

Usage: web_bench.py WEB_DIR UPNG_JS PAKO_JS [ARCHIVE] [RUNS]

WEB_DIR is tools/build_web.sh's output; UPNG_JS and PAKO_JS are UPNG.js and
pako's dist/pako.min.js (`npm pack upng-js@2.1.0 pako@2.1.0`, unpacked; the
peer only, never part of the project). ARCHIVE (default demo/demo.zip, 24
frames of 600x600 JPEG) gives the frames: decoded to RGBA here, with Pillow,
so that both encoders take the same bytes. Prints, with the median of RUNS
(default 5) runs each, taken in turn: zip2apng's encode at every level and
UPNG.encode's lossless encoding (cnum 0), with their sizes; convert of the
archive; the .wasm's size, raw and gzipped; and the page's time from
navigation to its first conversion of the archive, dropped as soon as it
has loaded.
"""
import gzip
import io
import json
import shutil
import statistics
import sys
import time
import zipfile
from pathlib import Path

from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "web"))
from cdp_browser import Browser, Server, wait_until  # noqa: E402


def main():
    web_dir, upng, pako = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    archive = Path(sys.argv[4]) if len(sys.argv) > 4 else ROOT / "demo" / "demo.zip"
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    with zipfile.ZipFile(archive) as zip_file:
        names = [name for name in zip_file.namelist() if name.lower().endswith((".jpg", ".jpeg", ".png"))]
        frames = [Image.open(io.BytesIO(zip_file.read(name))).convert("RGBA") for name in names]
    width, height = frames[0].size
    fixtures = {"/frames.rgba": b"".join(frame.tobytes() for frame in frames),
                "/archive.zip": archive.read_bytes()}
    server = Server(web_dir, fixtures, [upng, pako])
    browser = Browser(shutil.which("chromium"))
    try:
        browser.navigate(server.origin + "/blank.html")
        browser.evaluate(
            "(async () => { for (const src of ['/pako.min.js', '/UPNG.js']) {"
            " const script = document.createElement('script'); script.src = src;"
            " await new Promise((loaded, failed) => { script.onload = loaded; script.onerror = failed;"
            " document.head.append(script); }); }"
            " window.zip2apng = await import('/zip2apng.mjs'); await zip2apng.ready();"
            " const all = new Uint8Array(await (await fetch('/frames.rgba')).arrayBuffer());"
            f" const size = {width * height * 4};"
            f" window.frames = Array.from({{ length: {len(frames)} }}, (_, i) => all.slice(i * size, (i + 1) * size));"
            f" window.delays = frames.map(() => 100);"
            " window.archive = new Uint8Array(await (await fetch('/archive.zip')).arrayBuffer()); })()")
        peers = {f"zip2apng encode -O {level}":
                 f"zip2apng.encode(frames, {width}, {height}, delays, {{ level: {level} }})" for level in range(4)}
        peers["UPNG.encode lossless"] = f"UPNG.encode(frames.map((f) => f.buffer), {width}, {height}, 0, delays)"
        peers["zip2apng convert"] = "zip2apng.convert(archive)"
        times = {name: [] for name in peers}
        sizes = {}
        for _ in range(runs):
            for name, call in peers.items():
                found = browser.evaluate(
                    f"(async () => {{ const start = performance.now(); const out = await {call};"
                    " return [performance.now() - start, new Uint8Array(out).length]; })()")
                times[name].append(found[0])
                sizes[name] = found[1]
        print(f"{len(frames)} frames of {width}x{height}, {runs} runs each; median ms (all runs), bytes")
        for name in peers:
            print(f"  {name:24} {statistics.median(times[name]):9.0f}  "
                  f"({' '.join(f'{t:.0f}' for t in times[name])})  {sizes[name]} bytes")
        upng_median = statistics.median(times["UPNG.encode lossless"])
        for level in range(4):
            name = f"zip2apng encode -O {level}"
            print(f"  UPNG.encode / {name}: {upng_median / statistics.median(times[name]):.1f}x time, "
                  f"{sizes[name] / sizes['UPNG.encode lossless']:.3f}x bytes")

        wasm = (web_dir / "zip2apng_wasm.wasm").read_bytes()
        loader = (web_dir / "zip2apng_wasm.mjs").read_bytes() + (web_dir / "zip2apng.mjs").read_bytes()
        print(f"zip2apng_wasm.wasm: {len(wasm)} bytes ({len(gzip.compress(wasm, 9))} gzipped); "
              f"JavaScript: {len(loader)} bytes ({len(gzip.compress(loader, 9))} gzipped)")

        first = []
        for _ in range(runs):
            started = time.monotonic()
            browser.navigate(server.origin + "/index.html")
            loaded = time.monotonic()
            browser.evaluate(
                "(async () => { const transfer = new DataTransfer();"
                " const bytes = await (await fetch('/archive.zip')).arrayBuffer();"
                " transfer.items.add(new File([bytes], 'archive.zip'));"
                " document.getElementById('drop').dispatchEvent("
                "   new DragEvent('drop', { dataTransfer: transfer, bubbles: true })); })()")
            wait_until(lambda: browser.evaluate("document.body.dataset.state") in ("done", "failed"),
                       "the page's conversion")
            first.append(((loaded - started) * 1000, (time.monotonic() - started) * 1000))
        print("page: load event, first conversion done, ms after navigation (median of "
              f"{runs}): {statistics.median(f[0] for f in first):.0f}, "
              f"{statistics.median(f[1] for f in first):.0f}")
        print(json.dumps({"errors": browser.errors}))
    finally:
        browser.close()
        server.close()


if __name__ == "__main__":
    main()
