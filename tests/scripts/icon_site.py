#!/usr/bin/env python3
"""A loopback web site for the icon and update tests.

  icon_site.py --root DIR [--cert C --key K] [--hmac-key KEY] [--delay-ms N]
      Serves the files of DIR by their paths ("/a/b.html" is DIR/a/b.html; a path ending in
      "/" serves its "index.html"). With --hmac-key it is also the icon server: a request
      "/Protected/expiretime=T/SIG/PATH" is answered with DIR/PATH only when T lies ahead and
      SIG is the hex HMAC-SHA256 of "expiretime=T" + PATH under the key, else 403.
      "/redirect/N/PATH" answers 302 to "/redirect/N-1/PATH", and "/redirect/0/PATH" to PATH
      (absolute locations on the same host and port);
      "/to?location=L" answers 302 to L (no Location without L); "/self" answers 302 to itself.
      Each request's path is printed as "GET <path>"; with --delay-ms each answer waits N ms.

It listens on 127.0.0.1 at a port of the system's choice, prints {"port": P} first, and exits
when its standard input closes.
"""
import argparse
import hmac
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    hmac_key = None
    tls = False
    delay_ms = 0

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve_file(self, path):
        local = os.path.normpath(os.path.join(self.root, path.lstrip("/")))
        if path.endswith("/"):
            local = os.path.join(local, "index.html")
        if not local.startswith(os.path.abspath(self.root)) or not os.path.isfile(local):
            self.answer(404, b"not found")
            return
        with open(local, "rb") as f:
            self.answer(200, f.read())

    def do_GET(self):
        say("GET " + self.path)
        if self.delay_ms:
            time.sleep(self.delay_ms / 1000.0)
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path.startswith("/Protected/") and self.hmac_key is not None:
            parts = path.split("/", 4)
            if len(parts) < 5 or not parts[2].startswith("expiretime="):
                self.answer(403)
                return
            # The path keeps its own "/" after the signature's.
            expiry, signature, rest = parts[2], parts[3], parts[4]
            wanted = hmac.new(self.hmac_key.encode(), (expiry + rest).encode(), hashlib.sha256).hexdigest()
            if not hmac.compare_digest(wanted, signature) or int(expiry.split("=")[1]) < time.time():
                self.answer(403)
                return
            self.serve_file(rest.lstrip("/"))
            return
        if path.startswith("/redirect/"):
            _, _, count, rest = path.split("/", 3)
            n = int(count)
            target = "/" + rest if n == 0 else "/redirect/%d/%s" % (n - 1, rest)
            scheme = "https" if self.tls else "http"
            self.answer(302, headers=[("Location", "%s://%s%s" % (scheme, self.headers["Host"], target))])
            return
        if path == "/self":
            scheme = "https" if self.tls else "http"
            self.answer(302, headers=[("Location", "%s://%s/self" % (scheme, self.headers["Host"]))])
            return
        if path == "/to":
            location = urllib.parse.parse_qs(url.query).get("location", [""])[0]
            self.answer(302, headers=[("Location", location)] if location else [])
            return
        self.serve_file(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--hmac-key")
    parser.add_argument("--delay-ms", type=int, default=0)
    args = parser.parse_args()
    Handler.root = os.path.abspath(args.root)
    Handler.hmac_key = args.hmac_key
    Handler.delay_ms = args.delay_ms
    server = Server(("127.0.0.1", 0), Handler)
    Handler.tls = bool(args.cert)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    say(json.dumps({"port": server.server_address[1]}))

    def watch():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
