"""Headless Chromium driven through the DevTools protocol on a pipe, and a
small HTTP server on 127.0.0.1 for the pages it loads: what the web tests and
the web benchmark share."""
import http.server
import json
import os
import select
import shutil
import subprocess
import tempfile
import threading
import time

TIMEOUT_SECONDS = 60


class Browser:
    """Headless Chromium spoken to over --remote-debugging-pipe: NUL-ended JSON
    messages, commands on its fd 3 and replies and events on its fd 4."""

    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="zip2apng-web-")
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                 f"--user-data-dir={self.profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to start its sandbox as root

        # close_fds would close 3 and 4 after pipes_on_3_and_4 has put them there.
        def pipes_on_3_and_4():
            # Moved above 4 first, so that neither lands on the other's number.
            read_end, write_end = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        self.process = subprocess.Popen([chromium, *flags, "about:blank"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, close_fds=False,
                                        preexec_fn=pipes_on_3_and_4, start_new_session=True)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.pending = b""
        self.next_id = 0
        self.events = []
        self.errors = []  # script errors of the page and its workers
        self.sessions = set()
        target = self.command("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.command("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for method in ("Runtime.enable", "Page.enable", "Log.enable"):
            self.command(method, session=self.session)
        self.command("Target.setAutoAttach", session=self.session, autoAttach=True,
                     waitForDebuggerOnStart=False, flatten=True)

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def receive(self, deadline):
        while b"\0" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise TimeoutError("no answer from Chromium")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise ConnectionError("Chromium closed its pipe")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        message = json.loads(message)
        if "method" in message:
            self.note(message)
        return message

    def note(self, event):
        method, params = event["method"], event.get("params", {})
        if method == "Target.attachedToTarget":
            # A worker: its errors count as the page's.
            session = params["sessionId"]
            self.send("Runtime.enable", session)
        elif method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            self.errors.append(details.get("exception", {}).get("description", details["text"]))
        elif method == "Runtime.consoleAPICalled" and params["type"] == "error":
            self.errors.append(" ".join(str(arg.get("value", arg.get("description"))) for arg in params["args"]))
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            self.errors.append(params["entry"]["text"])
        self.events.append(event)

    def send(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def command(self, method, session=None, **params):
        sent = self.send(method, session, **params)
        deadline = time.monotonic() + TIMEOUT_SECONDS
        while True:
            message = self.receive(deadline)
            if message.get("id") == sent:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]

    def navigate(self, url):
        self.events.clear()
        self.command("Page.navigate", session=self.session, url=url)
        deadline = time.monotonic() + TIMEOUT_SECONDS
        while not any(event["method"] == "Page.loadEventFired" for event in self.events):
            self.receive(deadline)

    def evaluate(self, expression):
        """The value of `expression` in the page, a promise awaited; a thrown
        error raises."""
        result = self.command("Runtime.evaluate", session=self.session, expression=expression,
                              awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise RuntimeError(details.get("exception", {}).get("description", details["text"]))
        return result["result"].get("value")


class Server:
    """Serves the files of `web_dir` and `others` (a path for each name),
    /blank.html, and `fixtures` (bytes for each name, which may be added while
    it serves)."""

    def __init__(self, web_dir, fixtures, others=()):
        files = {f"/{path.name}": path for path in [*web_dir.iterdir(), *others] if path.is_file()}
        kinds = {".mjs": "text/javascript", ".html": "text/html", ".wasm": "application/wasm"}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                if path in fixtures:
                    body, kind = fixtures[path], "application/octet-stream"
                elif path in files:
                    body, kind = files[path].read_bytes(), kinds.get(files[path].suffix, "application/octet-stream")
                elif path == "/blank.html":
                    body, kind = b"<!doctype html><link rel=icon href=\"data:,\"><title>blank</title>", "text/html"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_port}"

    def close(self):
        self.server.shutdown()


def wait_until(condition, what):
    deadline = time.monotonic() + TIMEOUT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited {TIMEOUT_SECONDS} s for {what}")
        time.sleep(0.05)
