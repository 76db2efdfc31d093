#!/usr/bin/env python3
"""Loopback servers for the HTTP client tests.

  http_fixture.py serve [--cert C --key K] [--files DIR]
      An HTTP (or, with a certificate, HTTPS) server:
        /ok                       200 "hello"
        /empty                    200 with no body
        /slow?ms=N                waits N ms, then 200 "late"
        /chain/CODE/N/leaf        redirects with CODE to "../N-1/leaf" until N is 0, then 200
        /loop/a, /loop/b          301 to each other (relative locations)
        /to?code=C&location=L     C with the Location L (no Location when L is absent)
        /files/NAME               the file NAME of DIR
        /hits?path=P              how often P was asked for
  http_fixture.py proxy [--auth USER:PASSWORD]
      A forwarding proxy for absolute-URI requests; it prints each request line and adds
      "Via: lockmere-test-proxy" to each answer. With --auth it asks for Basic credentials.
      A tunnel (CONNECT) prints its request line and is refused with 502 once its credentials
      hold, printing "authorized": the tests have no network to reach.
  http_fixture.py listen
      Prints "accept" for each connection and closes it.
  http_fixture.py alert --cert C --key K --code A --count N
      A TLS server that answers the first N ClientHellos with a fatal alert A, then speaks TLS.
      It prints "accept" for each connection.

Every server listens on 127.0.0.1 at a port of the system's choice, prints {"port": P} as its
first line, and exits when its standard input closes.
"""
import argparse
import base64
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import urllib.request

hits = {}
hits_lock = threading.Lock()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def exit_with_stdin():
    def watch():
        sys.stdin.read()
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = None

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.split("/")
        with hits_lock:
            hits[url.path] = hits.get(url.path, 0) + 1
        if url.path == "/ok":
            self.answer(200, b"hello")
        elif url.path == "/empty":
            self.answer(200)
        elif url.path == "/slow":
            time.sleep(int(query.get("ms", ["1000"])[0]) / 1000)
            self.answer(200, b"late")
        elif len(parts) == 5 and parts[1] == "chain":
            code, left = int(parts[2]), int(parts[3])
            if left == 0:
                self.answer(200, b"end of chain")
            else:
                self.answer(code, headers=[("Location", "../%d/%s" % (left - 1, parts[4]))])
        elif url.path in ("/loop/a", "/loop/b"):
            self.answer(301, headers=[("Location", "b" if url.path.endswith("a") else "a")])
        elif url.path == "/to":
            headers = [("Location", query["location"][0])] if "location" in query else []
            self.answer(int(query.get("code", ["302"])[0]), headers=headers)
        elif len(parts) == 3 and parts[1] == "files" and self.files:
            try:
                with open(os.path.join(self.files, os.path.basename(parts[2])), "rb") as f:
                    self.answer(200, f.read())
            except OSError:
                self.answer(404)
        elif url.path == "/hits":
            with hits_lock:
                count = hits.get(query.get("path", [""])[0], 0)
            self.answer(200, str(count).encode())
        else:
            self.answer(404)


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    auth = None

    def log_message(self, *args):
        pass

    def authorized(self):
        """True when the credentials hold; otherwise asks for them with 407."""
        if self.auth:
            expected = "Basic " + base64.b64encode(self.auth.encode()).decode()
            if self.headers.get("Proxy-Authorization") != expected:
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="test"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return False
        return True

    def do_CONNECT(self):
        say("request " + self.requestline)
        if not self.authorized():
            return
        say("authorized")
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        say("request " + self.requestline)
        if not self.authorized():
            return
        if not self.path.startswith("http://"):
            self.send_response(400)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(self.path, timeout=10) as reply:
                code, body = reply.status, reply.read()
        except urllib.error.HTTPError as error:
            code, body = error.code, error.read()
        self.send_response(code)
        self.send_header("Via", "lockmere-test-proxy")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(args):
    Handler.files = args.files
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    say(json.dumps({"port": server.server_address[1]}))
    server.serve_forever()


def proxy(args):
    ProxyHandler.auth = args.auth
    server = Server(("127.0.0.1", 0), ProxyHandler)
    say(json.dumps({"port": server.server_address[1]}))
    server.serve_forever()


def listen(args):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    say(json.dumps({"port": listener.getsockname()[1]}))
    while True:
        conn, _ = listener.accept()
        say("accept")
        conn.close()


def alert(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    say(json.dumps({"port": listener.getsockname()[1]}))
    accepted = 0
    while True:
        conn, _ = listener.accept()
        accepted += 1
        say("accept")
        try:
            if accepted <= args.count:
                conn.settimeout(5)
                conn.recv(4096)  # the ClientHello
                conn.sendall(bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, args.code]))
                conn.close()
                continue
            tls = context.wrap_socket(conn, server_side=True)
            tls.settimeout(5)
            request = b""
            while b"\r\n\r\n" not in request:
                data = tls.recv(4096)
                if not data:
                    break
                request += data
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")
            tls.close()
        except (OSError, ssl.SSLError):
            conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("role", choices=["serve", "proxy", "listen", "alert"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--files")
    parser.add_argument("--auth")
    parser.add_argument("--code", type=int, default=20)
    parser.add_argument("--count", type=int, default=0)
    args = parser.parse_args()
    exit_with_stdin()
    {"serve": serve, "proxy": proxy, "listen": listen, "alert": alert}[args.role](args)


if __name__ == "__main__":
    main()
