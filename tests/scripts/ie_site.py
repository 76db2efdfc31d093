#!/usr/bin/env python3
"""A fixture web site on 127.0.0.1 for the browser host's end-to-end tests.

  ie_site.py FIXTURE_DIR

Serves the files of FIXTURE_DIR. Every POST is answered with a short page and printed as one
JSON line {"path": P, "type": CONTENT_TYPE, "form": {NAME: [VALUES]}}, the body decoded by
urllib's parse_qs. /away?to=HOST answers 302 to this site's login.html under the name HOST, and prints
{"path": P, "redirect": HOST}.
The first line printed is {"port": P}; the server exits when its standard input closes.
"""
import functools
import http.server
import json
import sys
import threading
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/away"):
            to = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("to", ["localhost"])[0]
            print(json.dumps({"path": self.path, "redirect": to}), flush=True)
            self.send_response(302)
            self.send_header("Location", "http://%s:%d/login.html" % (to, self.server.server_address[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        form = urllib.parse.parse_qs(body, keep_blank_values=True)
        print(json.dumps({"path": self.path, "type": self.headers.get("Content-Type", ""), "form": form}),
              flush=True)
        page = b"<html><body><p>Signed in.</p></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
