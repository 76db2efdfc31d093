#!/usr/bin/env python3
"""The stand-in browser host under a private X server, driven as a person would drive it.

  ie_host_check.py IEXPLORE FIXTURE_DIR

Serves FIXTURE_DIR on 127.0.0.1, opens its login.html in IEXPLORE, finds the window by its
X11 class "IEFrame" and the tab by "Frame Tab", types into the page's edits with xdotool, clicks
the form's button and checks that the post data the page sent decodes, with urllib's parse_qs,
to what was typed. Exits 77 (skipped) without xdotool.
"""
import functools
import http.server
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

USER = "alice"
PASSWORD = "p@ss w&rd=1%"


class Handler(http.server.SimpleHTTPRequestHandler):
    posts = []

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        Handler.posts.append((self.path, self.headers.get("Content-Type", ""), self.rfile.read(length)))
        body = b"<html><body><p>Signed in.</p></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    return result.stdout.split()


def wait_for(what, probe, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def type_into(name, text):
    window = wait_for("the edit " + name, lambda: xdotool("search", "--onlyvisible", "--name", "^%s$" % name))[0]
    xdotool("mousemove", "--window", window, "4", "4", "click", "1")
    # Keys go to the window with the input focus: typed before the host's has it, they are lost.
    # The click comes before them, so the edit has the host's focus by the time they arrive.
    wait_for("the host's window to have the focus",
             lambda: set(xdotool("getwindowfocus", "-f")) & set(xdotool("search", "--class", "IEFrame")))
    xdotool("type", "--delay", "30", text)


def main():
    if not shutil.which("xdotool"):
        print("ie_host_check: xdotool is missing; skipped", file=sys.stderr)
        return 77
    iexplore, fixtures = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=fixtures))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/login.html" % server.server_address[1]
    host = subprocess.Popen([iexplore, url])
    try:
        wait_for("the IEFrame window", lambda: xdotool("search", "--class", "IEFrame"))
        wait_for("the Frame Tab window", lambda: xdotool("search", "--class", "Frame Tab"))
        type_into("user", USER)
        type_into("pass", PASSWORD)
        button = wait_for("the button", lambda: xdotool("search", "--onlyvisible", "--name", "^Sign in$"))[0]
        xdotool("mousemove", "--window", button, "4", "4", "click", "1")
        wait_for("the post", lambda: Handler.posts, 10)
        path, content_type, body = Handler.posts[0]
        fields = urllib.parse.parse_qs(body.decode("ascii"), strict_parsing=True)
        expected = {"user": [USER], "pass": [PASSWORD], "token": ["t0k"], "remember": ["on"]}
        if path != "/session?from=home" or content_type != "application/x-www-form-urlencoded" or fields != expected:
            print("unexpected post: %r %r %r" % (path, content_type, fields), file=sys.stderr)
            return 1
        return 0
    finally:
        host.terminate()
        try:
            host.wait(10)
        except subprocess.TimeoutExpired:
            host.kill()
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
