#!/usr/bin/python3
"""Tests the WebAssembly build (tools/build_web.sh) in headless Chromium.

Usage: web_test.py module|page WEB_DIR FRAMES2APNG

Serves WEB_DIR, this folder's decode_apng.mjs and generated archives from
127.0.0.1 on a free port, and drives a fresh headless Chromium through the
DevTools protocol on a pipe. `module` checks zip2apng.mjs: convert gives the
stream the native FRAMES2APNG writes for the same archive and options (its
chunks, the frames' data inflated), which
ImageDecoder decodes to every frame with its delay; encode's frames decode to
their own pixels and delays; bad input rejects with the converter's message.
`page` checks index.html: it loads without a script error, and an archive or
frame files dropped on it convert to FRAMES2APNG's stream. Exit status 0 when
every check passes, 1 when one fails, 77 (skipped) when WEB_DIR holds no build
or Chromium is missing.
"""
import base64
import io
import json
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib
from pathlib import Path

from PIL import Image

from cdp_browser import Browser, Server, wait_until

HERE = Path(__file__).resolve().parent
SKIPPED = 77


# Frames: gradients that differ per frame, some with alpha, so that a frame
# out of place or a wrong pixel shows.
def rgba_frame(index, width, height, with_alpha):
    image = Image.new("RGBA", (width, height))
    image.putdata([((x * 7 + index * 40) % 256, (y * 11 + index * 60) % 256, (x * y + index) % 256,
                    (x * 5 + y * 3 + 20 * index) % 256 if with_alpha else 255)
                   for y in range(height) for x in range(width)])
    return image


def encoded(image, kind):
    out = io.BytesIO()
    if kind == "JPEG":
        image.convert("RGB").save(out, "JPEG", quality=90)
    else:
        image.save(out, kind)
    return out.getvalue()


def archive(entries, compression):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as zip_file:
        for name, data in entries:
            zip_file.writestr(name, data)
    return out.getvalue()


def png_frames(count, width, height, with_alpha):
    return [rgba_frame(i, width, height, with_alpha) for i in range(count)]


class Checks:
    def __init__(self, frames2apng, work):
        self.frames2apng = frames2apng
        self.work = work
        self.failures = []

    def expect(self, condition, text):
        if not condition:
            self.failures.append(text)
            print("FAIL: " + text)

    def native(self, name, data, args, folder_files=None):
        """frames2apng's output, or its message, for `data` (an archive) or
        `folder_files` (a folder of them)."""
        if folder_files is None:
            source = self.work / f"{name}.zip"
            source.write_bytes(data)
        else:
            source = self.work / name
            source.mkdir()
            for file_name, file_data in folder_files:
                (source / file_name).write_bytes(file_data)
        output = self.work / f"{name}.apng"
        run = subprocess.run([self.frames2apng, "-q", "-o", str(output), *args, str(source)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            prefix = f"frames2apng: {source}: "
            message = run.stderr.strip()
            return None, message[len(prefix):] if message.startswith(prefix) else message
        return output.read_bytes(), None


def stream_content(apng):
    """An APNG's chunks with each frame's data inflated: what the writer
    chose, apart from the deflate stream libdeflate made of it. libdeflate's
    low levels make other (equally valid) streams on wasm32 than on x86-64."""
    chunks, at = [], 8
    while at < len(apng):
        (length,) = struct.unpack(">I", apng[at:at + 4])
        kind, data = apng[at + 4:at + 8], apng[at + 8:at + 8 + length]
        if kind == b"IDAT":
            data = zlib.decompress(data)
        elif kind == b"fdAT":
            data = data[:4] + zlib.decompress(data[4:])
        chunks.append((kind, data))
        at += 12 + length
    return apng[:8], chunks


def shown(apng):
    """What a player shows of an APNG: every composed frame's RGBA pixels and
    duration, and the play count (Pillow composes dispose and blend). At the
    optimising levels the writer chooses between ways of writing a frame (blend
    over or source) by their compressed sizes, which rest on libdeflate's
    streams, so wasm32 and x86-64 may choose apart; there the pictures shown
    must agree, and at level 0 the chunks too."""
    image = Image.open(io.BytesIO(apng))
    frames = []
    for index in range(getattr(image, "n_frames", 1)):
        image.seek(index)
        frames.append((image.convert("RGBA").tobytes(), image.info.get("duration")))
    return frames, image.info.get("loop")


def rgba_bytes(image):
    return image.convert("RGBA").tobytes()


def module_checks(browser, server, checks, fixtures):
    browser.navigate(server.origin + "/blank.html")
    run = lambda body: browser.evaluate(
        "(async () => { const zip2apng = await import('/zip2apng.mjs');"
        " const { decodeApng, fromBase64, toBase64 } = await import('/decode_apng.mjs');"
        " const fixture = async (name) => new Uint8Array(await (await fetch(name)).arrayBuffer());"
        f" {body} }})()")

    # convert: the native program's bytes for the same archive and options,
    # and ImageDecoder's frames and delays.
    frames = png_frames(3, 40, 30, with_alpha=True)
    pngs = [(f"f{i}.png", encoded(frame, "PNG")) for i, frame in enumerate(frames)]
    listed = json.dumps([{"file": "f0.png", "delay": 50}, {"file": "f1.png", "delay": 120},
                         {"file": "f2.png", "delay": 1000}])
    opaque = png_frames(2, 24, 16, with_alpha=False)
    mixed = [("b.jpg", encoded(opaque[0], "JPEG")), ("a.png", encoded(opaque[1], "PNG")),
             ("notes.txt", b"not a frame")]
    delays_option = [{"file": "f2.png", "delay": 30}, {"file": "f0.png"}]
    delays_file = checks.work / "delays.json"
    delays_file.write_text(json.dumps(delays_option))
    cases = [
        # name, archive, options, frames2apng's arguments, expected delays (ms), frames to match
        ("own_list_deflated", archive(pngs + [("animation.json", listed)], zipfile.ZIP_DEFLATED), {}, [],
         [50, 120, 1000], [rgba_bytes(frame) for frame in frames]),
        ("no_list_stored", archive(mixed, zipfile.ZIP_STORED),
         {"delay": 70, "loop": 2, "level": 0, "depth": 16}, ["--delay", "70", "--loop", "2", "-O", "0",
                                                             "--depth", "16"], [70, 70], None),
        ("delays_option", archive(pngs + [("animation.json", listed)], zipfile.ZIP_DEFLATED),
         {"delays": delays_option, "delay": 90, "level": 2}, ["--delays", str(delays_file), "--delay", "90", "-O", "2"],
         [30, 90], [rgba_bytes(frames[2]), rgba_bytes(frames[0])]),
    ]
    for name, data, options, args, delays, pixels in cases:
        fixtures[f"/{name}.zip"] = data
        expected, message = checks.native(name, data, args)
        checks.expect(message is None, f"{name}: frames2apng failed: {message}")
        found = run(f"const apng = await zip2apng.convert(await fixture('/{name}.zip'), {json.dumps(options)});"
                    " return { apng: toBase64(apng), ...(await decodeApng(apng)) };")
        converted = base64.b64decode(found["apng"])
        if options.get("level", 2) == 0:
            checks.expect(stream_content(converted) == stream_content(expected),
                          f"{name}: convert's stream differs from frames2apng's")
        checks.expect(shown(converted) == shown(expected),
                      f"{name}: convert's frames differ from frames2apng's")
        checks.expect(found["frameCount"] == len(delays), f"{name}: {found['frameCount']} frames")
        checks.expect(found["durations"] == [1000 * d for d in delays], f"{name}: durations {found['durations']}")
        checks.expect(found["repetitionCount"] == ("Infinity" if options.get("loop", 0) == 0 else "1"),
                      f"{name}: repetition count {found['repetitionCount']}")
        if pixels:
            checks.expect([base64.b64decode(f) for f in found["frames"]] == pixels,
                          f"{name}: decoded pixels differ from the frames'")

    # The progress callback hears every frame.
    progress = run("const seen = []; await zip2apng.convert(await fixture('/own_list_deflated.zip'),"
                   " { onProgress: (done, total) => seen.push([done, total]) }); return seen;")
    checks.expect(progress == [[1, 3], [2, 3], [3, 3]], f"progress: {progress}")

    # encode: RGBA frames, as Uint8Array and ImageData, decode to themselves.
    width, height = 33, 17
    frames = png_frames(3, width, height, with_alpha=True)
    fixtures["/frames.rgba"] = b"".join(rgba_bytes(frame) for frame in frames)
    delays = [40, 250, 65536]
    found = run(f"const all = await fixture('/frames.rgba'); const size = {width * height * 4};"
                " const frames = [0, 1, 2].map((i) => all.slice(i * size, (i + 1) * size));"
                f" frames[1] = new ImageData(new Uint8ClampedArray(frames[1]), {width}, {height});"
                f" const apng = await zip2apng.encode(frames, {width}, {height}, {json.dumps(delays)}, {{ loop: 0 }});"
                " return decodeApng(apng);")
    checks.expect(found["frameCount"] == 3 and (found["width"], found["height"]) == (width, height),
                  f"encode: {found['frameCount']} frames of {found['width']}x{found['height']}")
    checks.expect(found["durations"] == [1000 * d for d in delays], f"encode: durations {found['durations']}")
    checks.expect([base64.b64decode(f) for f in found["frames"]] == [rgba_bytes(f) for f in frames],
                  "encode: decoded pixels differ from the frames'")

    # Failures reject with the converter's message: frames2apng's for the same input.
    broken = bytearray(pngs[1][1])
    broken[40:60] = bytes(20)
    failing = [
        ("not_an_archive", b"these bytes are no ZIP archive", {}, []),
        ("broken_frame", archive([pngs[0], ("f1.png", bytes(broken))], zipfile.ZIP_DEFLATED), {}, []),
        ("no_frames", archive([("notes.txt", b"text")], zipfile.ZIP_STORED), {}, []),
        ("missing_entry", archive(pngs, zipfile.ZIP_STORED), {"delays": [{"file": "gone.png"}]}, None),
    ]
    for name, data, options, args in failing:
        fixtures[f"/{name}.zip"] = data
        message = run(f"try {{ await zip2apng.convert(await fixture('/{name}.zip'), {json.dumps(options)});"
                      " return 'converted'; } catch (error) { return error instanceof Error ? error.message : 'not an Error'; }")
        if args is None:
            (checks.work / f"{name}.json").write_text(json.dumps(options["delays"]))
            args = ["--delays", str(checks.work / f"{name}.json")]
        _, expected = checks.native(name, data, args)
        checks.expect(expected is not None and message == expected,
                      f"{name}: rejected with {message!r}, frames2apng says {expected!r}")
    for body, wanted in [
        ("zip2apng.convert(await fixture('/no_list_stored.zip'), { delays: '[{\"file\": 3}]' })", "delays: "),
        ("zip2apng.encode([new Uint8Array(10)], 2, 2, [100])", "frame 0: 10 bytes"),
        ("zip2apng.encode([new Uint8Array(16)], 2, 2, [])", "delays: "),
        ("zip2apng.convert(await fixture('/no_list_stored.zip'), { level: 4 })", "level: "),
    ]:
        message = run(f"try {{ await {body}; return 'resolved'; }} catch (error) {{ return error.message; }}")
        checks.expect(message.startswith(wanted), f"{body}: rejected with {message!r}")
    # The module still converts after its failures.
    found = run("return toBase64(await zip2apng.convert(await fixture('/own_list_deflated.zip')));")
    again, _ = checks.native("again", fixtures["/own_list_deflated.zip"], [])
    checks.expect(stream_content(base64.b64decode(found)) == stream_content(again), "convert after failures")
    checks.expect(browser.errors == [], f"script errors: {browser.errors}")


def page_checks(browser, server, checks, fixtures):
    browser.navigate(server.origin + "/index.html")
    state = lambda: browser.evaluate("document.body.dataset.state")
    wait_for = lambda wanted: wait_until(lambda: state() in wanted, f"page state {wanted}")
    wait_for({"ready", "failed"})
    status = lambda: browser.evaluate("document.getElementById('status').textContent")
    checks.expect(state() == "ready", f"page: {status()}")
    checks.expect(browser.errors == [], f"page: script errors while loading: {browser.errors}")

    frames = png_frames(4, 30, 20, with_alpha=False)
    files = [(f"frame{i}.png", encoded(frame, "PNG")) for i, frame in enumerate(frames)]
    listed = [{"file": f"frame{i}.png", "delay": 40 * (i + 1)} for i in (3, 1, 0)]
    (checks.work / "page_list.json").write_text(json.dumps(listed))
    drops = [
        ("dropped.zip", [("dropped.zip", archive(files, zipfile.ZIP_DEFLATED))], ["--delay", "100"]),
        ("files", files + [("list.json", json.dumps(listed).encode())],
         ["--delays", str(checks.work / "page_list.json")]),
    ]
    for name, dropped, args in drops:
        for file_name, data in dropped:
            fixtures[f"/{name}/{file_name}"] = data
        if name.endswith(".zip"):
            expected, message = checks.native(name, dropped[0][1], args)
        else:
            expected, message = checks.native(name, None, args, folder_files=files)
        checks.expect(message is None, f"page {name}: frames2apng failed: {message}")
        names = json.dumps([file_name for file_name, _ in dropped])
        browser.evaluate(
            "(async () => { const transfer = new DataTransfer();"
            f" for (const name of {names}) {{"
            f"   const bytes = await (await fetch('/{name}/' + name)).arrayBuffer();"
            "   transfer.items.add(new File([bytes], name)); }"
            " document.getElementById('drop').dispatchEvent("
            "   new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true })); })()")
        wait_for({"done", "failed"})
        checks.expect(state() == "done", f"page {name}: {status()}")
        if state() != "done":
            continue
        found = browser.evaluate(
            "(async () => { const link = document.getElementById('download');"
            " const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());"
            " const { toBase64 } = await import('/decode_apng.mjs');"
            " const preview = document.getElementById('preview'); await preview.decode();"
            " return { apng: toBase64(bytes), name: link.download, shown: preview.naturalWidth,"
            "          sizes: document.getElementById('sizes').textContent }; })()")
        checks.expect(shown(base64.b64decode(found["apng"])) == shown(expected),
                      f"page {name}: the download shows other frames than frames2apng's")
        checks.expect(found["shown"] == 30, f"page {name}: preview {found['shown']} pixels wide")
        checks.expect(found["name"].endswith(".apng") and "KiB" in found["sizes"],
                      f"page {name}: {found['name']}, {found['sizes']!r}")
    checks.expect(browser.errors == [], f"page: script errors: {browser.errors}")


def main():
    which, web_dir, frames2apng = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    if not (web_dir / "zip2apng.mjs").exists():
        print(f"no WebAssembly build in {web_dir} (bash tools/build_web.sh makes it); skipping")
        return SKIPPED
    chromium = shutil.which("chromium")
    if chromium is None:
        print("chromium not found on PATH; skipping")
        return SKIPPED
    fixtures = {}
    server = Server(web_dir, fixtures, [HERE / "decode_apng.mjs"])
    browser = Browser(chromium)
    work = Path(tempfile.mkdtemp(prefix="zip2apng-web-work-"))
    checks = Checks(frames2apng, work)
    try:
        {"module": module_checks, "page": page_checks}[which](browser, server, checks, fixtures)
    finally:
        browser.close()
        server.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{which}: {len(checks.failures)} failed" if checks.failures else f"{which}: every check passed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
