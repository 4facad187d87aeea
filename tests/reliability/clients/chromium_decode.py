#!/usr/bin/python3
"""Decodes an APNG in headless Chromium with the WebCodecs ImageDecoder.

Usage: chromium_decode.py CHROMIUM IMAGE OUT_DIR

Serves image_decoder_page.html and IMAGE from 127.0.0.1 on a free port, opens
the page in a fresh headless Chromium profile and waits for the page to post
its findings. Prints them as key=value lines (frames, repetition, durations,
width, height, via) and writes every frame's RGBA bytes to OUT_DIR/frameN.rgba,
N counting from 0. Exit status 0 on success, 1 when the
page reported an error or nothing arrived in time.
"""
import base64
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

PAGE = Path(__file__).resolve().parent / "image_decoder_page.html"
TIMEOUT_SECONDS = 60


def main():
    chromium, image, out_dir = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    arrived = threading.Event()
    found = {}
    bodies = {"/": (PAGE.read_bytes(), "text/html"), "/image.apng": (image.read_bytes(), "image/png")}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body, kind = bodies.get(self.path, (None, None))
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            found.update(json.loads(self.rfile.read(length)))
            self.send_response(204)
            self.end_headers()
            arrived.set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="zip2apng-chromium-")
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-quic", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to start its sandbox as root
    browser = subprocess.Popen([chromium, *flags, f"http://127.0.0.1:{server.server_port}/"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        arrived.wait(TIMEOUT_SECONDS)
    finally:
        os.killpg(browser.pid, signal.SIGKILL)
        browser.wait()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    if not arrived.is_set():
        print(f"no result from Chromium within {TIMEOUT_SECONDS} s")
        print(browser.stderr.read().decode(errors="replace")[-2000:])
        return 1
    if "error" in found:
        print("error=" + found["error"])
        return 1
    for key in ("frameCount", "repetitionCount", "width", "height", "via"):
        print(f"{key}={found[key]}")
    print("durations=" + ",".join(str(d) for d in found["durations"]))
    for index, pixels in enumerate(found["frames"]):
        (out_dir / f"frame{index}.rgba").write_bytes(base64.b64decode(pixels))
    return 0


if __name__ == "__main__":
    sys.exit(main())
